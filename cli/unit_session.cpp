#include "unit_session.h"

#include "link_exchange.h"
#include "serial_link.h"

#include <QTimer>

#include <utility>

namespace qv::cli {

UnitSession::UnitSession(const QString& port, std::chrono::milliseconds timeout, QObject* parent)
    : QObject(parent), m_port(port), m_timeout(timeout), m_link(new SerialLink(this)),
      m_exchange(new LinkExchange(*m_link, timeout, {}, this)), m_openDeadline(new QTimer(this))
{
    m_openDeadline->setSingleShot(true);
    connect(m_openDeadline, &QTimer::timeout, this, [this] {
        if (m_opening) {
            fail(ExitStatus::PortError,
                 QStringLiteral("not opened within %1 ms").arg(m_timeout.count()));
        }
    });
    connect(m_link, &SerialLink::opened, this, [this] {
        if (m_opening) {
            m_opening = false;
            m_openDeadline->stop();
            const auto handler = std::exchange(m_onOpen, nullptr);
            handler();
        }
    });
    connect(m_link, &SerialLink::openFailed, this, [this](const QString& message) {
        if (m_opening) {
            fail(ExitStatus::PortError, message);
        }
    });
    connect(m_link, &SerialLink::connectionLost, this, [this](const QString& message) {
        if (m_opening) {
            fail(ExitStatus::PortError, message);
        }
    });
}

UnitSession::~UnitSession() = default;

bool UnitSession::isBusy() const
{
    return m_opening || m_exchange->isBusy();
}

Exchange& UnitSession::exchanger()
{
    return *m_exchange;
}

void UnitSession::open(std::function<void()> then)
{
    m_onOpen = std::move(then);
    m_opening = true;
    m_openDeadline->start(m_timeout);
    m_link->open(m_port);
}

void UnitSession::exchange(const CommandFrame& frame, AnswerHandler then)
{
    m_exchange->exchange(frame, std::move(then), [this](const ExchangeFailure& failure) {
        fail(failure.kind == ExchangeFailure::Kind::NoAnswer ? ExitStatus::NoAnswer
                                                             : ExitStatus::PortError,
             failure.message);
    });
}

void UnitSession::close()
{
    m_opening = false;
    m_openDeadline->stop();
    m_exchange->abandon();
    m_link->close();
}

void UnitSession::fail(ExitStatus status, const QString& message)
{
    close();
    if (m_onFailure) {
        m_onFailure(status, message);
    }
}

} // namespace qv::cli
