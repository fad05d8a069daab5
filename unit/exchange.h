#pragma once

#include "command_builder.h"

#include <QByteArray>
#include <QString>

#include <functional>

namespace qv {

// Why an exchange (a frame and its answer) ended without an answer.
struct ExchangeFailure
{
    enum class Kind {
        NotOpen,  // the port was not open (or was lost before): nothing was sent
        Lost,     // the connection went away
        NoAnswer, // no complete answer within the time-out
        Closed,   // the operator closed the port
    };
    Kind kind;
    // The frame had been handed to the port: the unit may have acted on it.
    bool sent;
    QString message; // one line, for the operator
};

// One frame at a time to one unit, and its answer. Each exchange reports exactly once,
// through one of its two handlers, unless it is abandoned. The command-line tool drives
// its own link through it; the window drives the form's link, so the form's send and
// receive views show each frame and answer as the buttons do.
class Exchange
{
public:
    using AnswerHandler = std::function<void(const QByteArray& answer)>;
    using FailureHandler = std::function<void(const ExchangeFailure& failure)>;

    virtual ~Exchange() = default;

    virtual void exchange(const CommandFrame& frame, AnswerHandler onAnswer,
                          FailureHandler onFailure) = 0;
    // The exchange under way, if any, ends without a report.
    virtual void abandon() = 0;
};

} // namespace qv
