#pragma once

#include "exchange.h"

#include <gtest/gtest.h>

#include <QByteArray>
#include <QList>

#include <deque>
#include <variant>

namespace qv::test {

// The simulator's parameter answer with its factory settings, and a write's "OK".
inline const QByteArray kFactoryAnswer =
    "STQ:001\r\nMR485B:3,0\r\nDAV:0,04.00,20.00\r\nPA1:000\r\n"
    "PA2:000\r\nAD01:100.0,000.0,004.0\r\nAD02:050.0,000.0,000.0\r\n";
inline const QByteArray kOk = "OK\r\n";
// The frames the engines send to read the settings and to ask the unit's identification,
// as the instrument expects them (written out, not built by the code under test).
inline const QByteArray kReadFrame = "PPPPPP#CHEACK1#";
inline const QByteArray kLinkTestFrame = "PPPPPP#VAR#";

// An exchange for the engines' tests: answers the frames in turn from a script, an answer
// or a failure each, and keeps the frames sent. A frame beyond the script fails the test.
class ScriptedExchange : public Exchange
{
public:
    using Reply = std::variant<QByteArray, ExchangeFailure>;

    void exchange(const CommandFrame& frame, AnswerHandler onAnswer,
                  FailureHandler onFailure) override
    {
        frames.push_back(QByteArray::fromStdString(frame.bytes));
        ASSERT_FALSE(script.empty()) << "a frame beyond the script: " << frame.bytes;
        const Reply reply = script.front();
        script.pop_front();
        if (const auto* answer = std::get_if<QByteArray>(&reply)) {
            onAnswer(*answer);
        } else {
            onFailure(std::get<ExchangeFailure>(reply));
        }
    }
    void abandon() override {}

    std::deque<Reply> script;
    QList<QByteArray> frames;
};

} // namespace qv::test
