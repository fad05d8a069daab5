#pragma once

#include <QString>

class Tmainform1;

namespace qv {

// The form's 14 configuration fields to and from a profile file (the format qv418k-cli
// reads and writes). Neither sends anything to the instrument.

// Writes what the fields hold to a file the operator chooses, atomically. When a field
// holds what a profile cannot (an empty range value, a list with no item selected, ...),
// every such field is named by its label in one error report, before any file is asked
// for, and nothing is written. The name offered holds the address and the date; ".json"
// is added to a name given without a suffix.
void saveSettingsAs(Tmainform1& form);

// Asks for a profile file and fills the fields from it. A file that does not load is
// reported, naming every key and value at fault, and no field changes.
void loadSettings(Tmainform1& form);
// The same for a file already named (the command line).
void loadSettingsFrom(Tmainform1& form, const QString& path);

} // namespace qv
