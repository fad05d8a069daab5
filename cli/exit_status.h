#pragma once

namespace qv::cli {

// The program's exit statuses; stable, documented in --help and the manual page.
enum class ExitStatus : int {
    Done = 0,
    Differs = 1,            // the instrument's settings differ from the profile
    UsageError = 2,         // bad arguments or a profile that cannot be sent; nothing was sent
    PortError = 3,          // the port could not be opened, or was lost
    NoAnswer = 4,           // no complete answer within the time-out
    Changed = 5,            // apply, commission: settings written and read back equal
    MayHaveBeenApplied = 6, // apply, commission: a frame went unanswered; the unit may hold it
    RegisterError = 7,      // the register could not be opened or written (see --no-register)
    Interrupted = 130,      // Ctrl+C during a write (128 + SIGINT, as shells report it)
};

inline int exitCode(ExitStatus status)
{
    return static_cast<int>(status);
}

} // namespace qv::cli
