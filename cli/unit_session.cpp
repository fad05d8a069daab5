/*
 * Drives one port for a command: open starts the SerialLink under a deadline, and exchange and
 * identify send frames through a LineClient built over a LineOwner. connectLink makes those two
 * objects and the link's signal handlers on first use, after any trace has connected, so the trace
 * records the signals in the order they happened. Failures while opening, and failures of exchange
 * and identify, go through fail, which closes the port and calls the failure handler; open's
 * callback runs when the link reports "opened".
 */
#include "unit_session.h"

#include "answer_values.h"
#include "line_owner.h"
#include "serial_link.h"

#include <QTimer>

#include <utility>

namespace qv::cli {

namespace {

// A grace period after --timeout for a device server's own diagnosis to come first.
constexpr std::chrono::milliseconds kOpenGrace{1000};

} // namespace

// The deadline fails the session only while an open is still pending; a timer shot after "opened"
// or close does nothing. With a 3000 ms time-out it fires at 4000 ms: "not opened within 4000 ms".
UnitSession::UnitSession(const QString& port, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_port(port), m_timeout(timeout), m_link(new SerialLink(this)),
      m_openDeadline(new QTimer(this))
{
    m_openDeadline->setSingleShot(true);
    connect(m_openDeadline, &QTimer::timeout, this, [this] {
        if (m_opening) {
            fail(ExitStatus::PortError,
                 QStringLiteral("not opened within %1 ms").arg((m_timeout + kOpenGrace).count()));
        }
    });
}

// The two fixed phrasings are tried before the plain "PORT: " prefix. For port COM3, "COM3: access
// denied" becomes "access denied"; a report matching none is returned unchanged.
QString UnitSession::withoutPort(const QString& report) const
{
    const QString lost = QStringLiteral("Connection to %1 lost: ").arg(m_port);
    if (report.startsWith(lost)) {
        return QStringLiteral("connection lost: ") + report.mid(lost.size());
    }
    const QString telnet = QStringLiteral("The server at %1 speaks Telnet: type ").arg(m_port);
    if (report.startsWith(telnet)) {
        return QStringLiteral("the server speaks Telnet: use ") + report.mid(telnet.size());
    }
    const QString named = m_port + QStringLiteral(": ");
    if (report.startsWith(named)) {
        return report.mid(named.size());
    }
    return report;
}

// Connected at the first open, after anyone watching the link (a traffic trace), so
// what they record comes in the order it happened: "opened" before the first frame, an
// answer before the frame sent on its receipt.
void UnitSession::connectLink()
{
    // Called by open, exchange and exchanger; this guard makes it build everything once.
    if (m_owner != nullptr) {
        return;
    }
    m_owner = new LineOwner(*m_link, m_timeout, {}, this);
    m_client = std::make_unique<LineClient>(*m_owner);
    connect(m_link, &SerialLink::opened, this, [this] {
        if (m_opening) {
            m_opening = false;
            m_openDeadline->stop();
            // The handler is taken out before it runs, so a second "opened" cannot run it again
            // and a new open from inside it keeps its own callback.
            const auto handler = std::exchange(m_onOpen, nullptr);
            handler();
        }
    });
    // After the open has succeeded these reports do not reach fail through this handler.
    connect(m_link, &SerialLink::openFailed, this, [this](const OpenFailure& failure) {
        if (m_opening) {
            fail(ExitStatus::PortError, withoutPort(failure.detail));
        }
    });
    connect(m_link, &SerialLink::connectionLost, this, [this](const QString& message) {
        if (m_opening) {
            fail(ExitStatus::PortError, withoutPort(message));
        }
    });
}

UnitSession::~UnitSession() = default;

bool UnitSession::isBusy() const
{
    return m_opening || (m_owner != nullptr && m_owner->isBusy());
}

Exchange& UnitSession::exchanger()
{
    connectLink();
    return *m_client;
}

void UnitSession::open(std::function<void()> then)
{
    connectLink();
    m_onOpen = std::move(then);
    m_opening = true;
    // A device server's open reports its own diagnosis at the time-out; this deadline is
    // only the last resort.
    m_link->setOpenTimeout(m_timeout);
    m_openDeadline->start(m_timeout + kOpenGrace);
    m_link->open(m_port);
}

void UnitSession::exchange(const CommandFrame& frame, AnswerHandler then)
{
    connectLink();
    // The client's failure kind picks the status: NoAnswer stays NoAnswer, any other kind becomes
    // PortError.
    m_client->exchange(frame, std::move(then), [this](const ExchangeFailure& failure) {
        fail(failure.kind == ExchangeFailure::Kind::NoAnswer ? ExitStatus::NoAnswer
                                                             : ExitStatus::PortError,
             withoutPort(failure.message));
    });
}

void UnitSession::identify(std::function<void(const QString& identification)> then)
{
    exchange(buildCommand(Command::LinkTest, {}), [this, then](const QByteArray& answer) {
        QString problem;
        if (const std::optional<QString> identification =
                identificationFromAnswer(answer, &problem)) {
            then(*identification);
        } else {
            fail(ExitStatus::NoAnswer, problem);
        }
    });
}

// Clearing m_opening and stopping the deadline makes a late "opened" or deadline shot do nothing;
// the client is abandoned only if it has been made.
void UnitSession::close()
{
    m_opening = false;
    m_openDeadline->stop();
    if (m_client != nullptr) {
        m_client->abandon();
    }
    m_link->close();
}

// The port is closed before the handler runs, and with no handler set the failure only closes it.
void UnitSession::fail(ExitStatus status, const QString& message)
{
    close();
    if (m_onFailure) {
        m_onFailure(status, message);
    }
}

} // namespace qv::cli
