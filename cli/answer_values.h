#pragma once

#include "parameter_answer.h"
#include "profile.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace qv::cli {

// settingsFromAnswer() and identificationFromAnswer() live with the write engine
// (parameter_answer.h): the window identifies units too.
using qv::identificationFromAnswer;

// The readings of a status answer, as the window's labels show them; a tag that is not
// there leaves its value empty.
struct Readings
{
    QString address; // the "STC?:" value
    QString utodv;   // "A01:"
    QString ad01;    // "A02:"
    QString ad02;    // "A03:"
};
Readings readingsFromAnswer(const QByteArray& answer);

} // namespace qv::cli
