#pragma once

#include "answer_deadlines.h"
#include "exchange.h"
#include "link_exchange.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>

#include <chrono>
#include <functional>

class QTimer;

namespace qv {

class LineClient;
class SerialLink;

// The one owner of a link's line. Everything that talks to the unit beside the form's own
// buttons (Write All, Compare, live polling, the command line, plans and checks) submits
// exchanges through a LineClient; the owner runs them one at a time, in the order
// submitted, and decides when an answer is complete (link_exchange.h says how).
//
// The form's buttons keep their own rule (the settle timer, the pending request); the
// owner only watches them: a queued exchange waits while an answer to a frame sent
// outside the owner is still coming or settling (at most kForeignAnswerWait without a
// byte, since the form has no time-out), and starts when that answer settles. A frame
// sent outside the owner while one of its exchanges awaits an answer takes the line: that
// exchange fails at once as sent (it may have been applied), and the answer that follows
// is never taken for it.
//
// A lost link ends the exchange on the line and every queued one at once, with the
// link's own reason: the one on the line as sent (it may have been applied), the queued
// ones as not sent. The operator's own Close does the same, saying so.
//
// Whatever happens, the next exchange starts from the event loop, never from inside a
// handler or a link signal: by then every frame and byte of that moment has been heard,
// whatever order the link's signals were connected in.
//
// Made right after its link, before anything else connects to the link, so that it hears
// of a loss before a view raises a modal report.
class LineOwner : public QObject
{
    Q_OBJECT
public:
    // An answer not complete within this is no answer (the window's default).
    static constexpr std::chrono::milliseconds kAnswerTimeout = kWindowAnswerTimeout;
    // A frame sent outside the owner whose answer has not settled holds the line this
    // long after its last byte (or the frame), then counts as unanswered.
    static constexpr std::chrono::milliseconds kForeignAnswerWait = qv::kForeignAnswerWait;

    // `sender` hands a frame to the link (LinkExchange::Sender); by default the link's
    // beginCommand and send.
    LineOwner(SerialLink& link, std::chrono::milliseconds timeout, LinkExchange::Sender sender = {},
              QObject* parent = nullptr);
    ~LineOwner() override;

    SerialLink& link() { return m_link; }
    std::chrono::milliseconds timeout() const { return m_exchange->timeout(); }
    // A write's answer is taken when it has settled (see LinkExchange::setWritesSettle).
    void setWritesSettle(bool settle) { m_exchange->setWritesSettle(settle); }
    // Every answer settles on the link before the next frame goes, as the window's
    // operator sees it: its receive view shows the answer whole, and the form's settle
    // handler has dealt with it under its own pending request.
    void setAnswersSettle(bool settle) { m_answersSettle = settle; }

    // An exchange of a client is on the line or waiting, or a client holds the line.
    bool isBusy() const;
    // An answer is still coming or settling: to a frame sent outside the owner, or (with
    // setAnswersSettle) to any frame.
    bool answerPending() const;

signals:
    // The owner has nothing to do any more (no exchange, no holder).
    void idle();
    // The link was lost, or closed by the operator. Emitted as the link reports it, after
    // the exchanges have ended and before anyone connected to the link later hears of it
    // (the window's modal report of a loss among them), whenever its receiver connected.
    void lineLost(const QString& message);
    void lineClosed();
    // A frame of a client's exchange has gone out on the link (views show it).
    void frameSent(const qv::CommandFrame& frame);

private:
    friend class LineClient;

    struct Pending
    {
        LineClient* client;
        CommandFrame frame;
        Exchange::AnswerHandler onAnswer;
        Exchange::FailureHandler onFailure;
        std::function<void()> granted; // a claim when set (no frame)
    };

    void submit(Pending pending);
    void withdraw(LineClient* client);
    void release(LineClient* client);
    // startNext from the event loop, once however often asked.
    void scheduleNext();
    void startNext();
    void run(Pending pending);
    void finished();
    void onFrameSent();
    void onBytes();

    SerialLink& m_link;
    LinkExchange* m_exchange;
    QTimer* m_recheck; // a queued exchange waiting for an answer to settle
    QList<Pending> m_queue;
    // An exchange is on the line; its client, or null once withdrawn (its answer is
    // still awaited, and then dropped, so that it is not taken for the next one).
    bool m_onLine = false;
    LineClient* m_running = nullptr;
    LineClient* m_holder = nullptr; // the client holding the line, if any
    bool m_nextScheduled = false;
    bool m_sending = false; // a frame of ours is being handed over
    CommandFrame m_sendingFrame;
    bool m_answersSettle = false;
    bool m_lastFrameForeign = false;
    bool m_foreignSettled = true;
    bool m_foreignAnswered = false; // bytes came after the last foreign frame
    QElapsedTimer m_sinceForeign;   // the last foreign frame, or a byte after it
    QElapsedTimer m_sinceBytes;
};

// One user of a line: its exchanges queue behind those of the others. Holding the line
// (claim) keeps everybody else's exchanges waiting until release, for work that must not
// be interleaved (writing a unit's settings and reading them back).
class LineClient : public Exchange
{
public:
    // `sender`, when given, hands this client's frames to the link instead of the
    // owner's (live polling's frame goes with its own pending request, as the form's
    // button sends it, so that its answer goes into the form's fields).
    explicit LineClient(LineOwner& owner, LinkExchange::Sender sender = {})
        : m_owner(&owner), m_sender(std::move(sender))
    {
    }
    ~LineClient() override;
    LineClient(const LineClient&) = delete;
    LineClient& operator=(const LineClient&) = delete;

    // Queued; reports exactly once through one of the handlers (unless withdrawn).
    void exchange(const CommandFrame& frame, AnswerHandler onAnswer,
                  FailureHandler onFailure) override;
    // This client's exchanges, queued or on the line, end without a report. One on the
    // line still holds the line until its answer has come or its time is up.
    void abandon() override;
    // Waits its turn, then holds the line and calls `granted`. While held, only this
    // client's exchanges go out. Returns false when this client already holds or waits.
    bool claim(std::function<void()> granted);
    // Gives the line up, and abandons what this client still has queued or on the line.
    void release();
    bool holdsOrWaits() const { return m_claimed; }

    LineOwner& owner() { return *m_owner; }

private:
    friend class LineOwner;

    // Guarded: a client may outlive its owner while the window that holds both goes away.
    QPointer<LineOwner> m_owner;
    LinkExchange::Sender m_sender;
    bool m_claimed = false;
};

} // namespace qv
