#pragma once

#include <chrono>

namespace qv {

// How long a unit's answer may take before it counts as none, named once for both
// programs. The window waits longer than the command line: its line is shared with the
// operator's own buttons, whose answers settle before queued work goes out.
inline constexpr std::chrono::milliseconds kWindowAnswerTimeout{3000};
// qv418k-cli's --timeout when none is given (read, write, diff, monitor, apply,
// commission); also the time to open the port.
inline constexpr std::chrono::milliseconds kCommandAnswerTimeout{2000};
// A frame sent outside the owner of the line (a form button's) whose answer has not
// settled holds the line this long after its last byte, then counts as unanswered.
inline constexpr std::chrono::milliseconds kForeignAnswerWait{2000};

} // namespace qv
