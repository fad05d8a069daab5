#pragma once

#include "parameter_answer.h"

namespace qv::cli {

// settingsFromAnswer() and identificationFromAnswer() live with the write engine
// (parameter_answer.h): the window identifies units too.
using qv::identificationFromAnswer;

} // namespace qv::cli
