#pragma once

#include "command_builder.h"
#include "exit_status.h"

#include <QByteArray>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace qv {
class Exchange;
class LineClient;
class LineOwner;
class SerialLink;
} // namespace qv

namespace qv::cli {

// One instrument on one port, driven through the serial link: opens the port and runs
// one exchange (a frame and its answer) at a time, as a client of the link's owner of the
// line below both programs (line_owner.h; link_exchange.h says when an answer counts as
// taken). Each step reports its
// outcome once, through its callback or through the failure handler, which ends the
// session. An answer not taken within the time-out fails the session with NoAnswer.
// Nothing here throws.
class UnitSession : public QObject
{
    Q_OBJECT
public:
    using FailureHandler = std::function<void(ExitStatus, const QString& message)>;
    using AnswerHandler = std::function<void(const QByteArray& answer)>;

    UnitSession(const QString& port, std::chrono::milliseconds timeout, QObject* parent = nullptr);
    ~UnitSession() override;

    const QString& port() const { return m_port; }
    // The link the session talks through, for a traffic trace.
    SerialLink& link() { return *m_link; }
    // An open or an exchange is under way.
    bool isBusy() const;
    // The handler's message does not name the port: the caller puts it in front.
    void setFailureHandler(FailureHandler handler) { m_onFailure = std::move(handler); }

    // The link's reports name the port; the tool's lines name it once, in front, so it
    // is taken out ("Connection to PORT lost: x" becomes "connection lost: x").
    QString withoutPort(const QString& report) const;

    void open(std::function<void()> then);
    void exchange(const CommandFrame& frame, AnswerHandler then);
    // The Communication Test: `then` gets the unit's identification; an answer that is no
    // identification fails the session with NoAnswer, saying why.
    void identify(std::function<void(const QString& identification)> then);
    void close();

    // The open port's exchanges, for the write engine (which reports its own failures).
    Exchange& exchanger();

private:
    void fail(ExitStatus status, const QString& message);
    void connectLink();

    QString m_port;
    std::chrono::milliseconds m_timeout;
    SerialLink* m_link;
    LineOwner* m_owner = nullptr; // made at the first open
    std::unique_ptr<LineClient> m_client;

    QTimer* m_openDeadline;
    bool m_opening = false;
    FailureHandler m_onFailure;
    std::function<void()> m_onOpen;
};

} // namespace qv::cli
