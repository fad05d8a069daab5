#pragma once

#include <QString>

namespace qv::cli {

// Open files are the limit on how many units one run talks to at once: every unit holds
// its port (a terminal or a socket) while it is worked on, and Qt's lock file for a
// moment while a terminal opens. A desktop's default soft limit is 1024.

// Raises the soft limit on open files to the hard one (what the system lets this
// process have without privileges). Called once at start.
void raiseOpenFileLimit();

// How many units may be worked on at once with the descriptors still free (two each,
// after a reserve for the program's own files); at least 1. The rest wait their turn.
int unitsAtOnce();

} // namespace qv::cli
