#include "ser2net_process.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTest>

namespace {

// How long run polls /proc/net/tcp after the process has started before it gives up.
constexpr int kListenTimeoutMs = 5000;
// The state of a listening socket in /proc/net/tcp.
const QString kListenState = QStringLiteral("0A");

} // namespace

QString Ser2netProcess::binary()
{
    // PATH is searched first. If that fails, the sbin folders are tried, since they are often
    // missing from a user's PATH.
    const QString found = QStandardPaths::findExecutable(QStringLiteral("ser2net"));
    if (!found.isEmpty())
        return found;
    return QStandardPaths::findExecutable(QStringLiteral("ser2net"),
                                          {QStringLiteral("/usr/sbin"), QStringLiteral("/sbin")});
}

quint16 Ser2netProcess::freePort()
{
    QTcpServer server;
    // Listening without a port lets the system pick one. The server closes when it goes out of
    // scope, so the returned port is left unused for the caller.
    server.listen(QHostAddress::LocalHost);
    return server.serverPort();
}

Ser2netProcess::~Ser2netProcess()
{
    stop();
}

bool Ser2netProcess::start(Mode mode, quint16 port, const QString& device, const QString& line)
{
    m_mode = mode;
    m_port = port;
    m_tls = false;
    // Rfc2217 mode layers telnet with RFC 2217 over TCP. Raw mode is plain TCP.
    const QString accepter =
        mode == Mode::Raw ? QStringLiteral("tcp") : QStringLiteral("telnet(rfc2217),tcp");
    return run(accepter, port, device, line, {});
}

bool Ser2netProcess::startTls(Mode mode, quint16 port, const QString& device, const QString& line,
                              const Tls& tls)
{
    m_mode = mode;
    m_port = port;
    m_tls = true;
    // clientauth is added only when an auth folder is given. For example, authDir "/x" gives
    // "ssl(key=K,cert=C,clientauth)" and a trailing options block naming /x.
    QString ssl = QStringLiteral("ssl(key=%1,cert=%2%3)")
                      .arg(tls.key, tls.certificate,
                           tls.authDir.isEmpty() ? QString() : QStringLiteral(",clientauth"));
    const QString tcp = tls.noDelay ? QStringLiteral(",tcp(nodelay)") : QStringLiteral(",tcp");
    const QString accepter =
        mode == Mode::Raw ? ssl + tcp : QStringLiteral("telnet(rfc2217),") + ssl + tcp;
    const QString options = tls.authDir.isEmpty()
                                ? QString()
                                : QStringLiteral("  options:\n    authdir: %1\n").arg(tls.authDir);
    return run(accepter, port, device, line, options);
}

bool Ser2netProcess::run(const QString& accepter, quint16 port, const QString& device,
                         const QString& line, const QString& options)
{
    // The options text is appended after the connector line. Its two-space indent keeps it inside
    // the same connection mapping.
    const QString config = QStringLiteral("connection: &qv418k\n"
                                          "  accepter: %1,127.0.0.1,%2\n"
                                          "  connector: serialdev,%3,%4,local\n")
                               .arg(accepter)
                               .arg(port)
                               .arg(device, line) +
                           options;
    const QString configPath = m_folder.filePath(QStringLiteral("ser2net.yaml"));
    QFile file(configPath);
    // Any failure to open or write the file stops the start before ser2net is launched.
    if (!file.open(QIODevice::WriteOnly) || file.write(config.toUtf8()) != config.size()) {
        qWarning("cannot write %s", qPrintable(configPath));
        return false;
    }
    file.close();
    // -n: stay in the foreground, -u: no UUCP lock files, -P: a pid file of our own.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(binary(),
                    {QStringLiteral("-n"), QStringLiteral("-u"), QStringLiteral("-c"), configPath,
                     QStringLiteral("-P"), m_folder.filePath(QStringLiteral("ser2net.pid"))});
    if (!m_process.waitForStarted(3000)) {
        qWarning("ser2net did not start: %s", qPrintable(m_process.errorString()));
        return false;
    }
    // The wait is for the listening socket itself, not just the process start, because a client
    // connecting earlier would be refused.
    if (!QTest::qWaitFor([this] { return isListening(); }, kListenTimeoutMs)) {
        qWarning("ser2net does not listen on 127.0.0.1:%u", port);
        return false;
    }
    return true;
}

void Ser2netProcess::stop()
{
    // Returns at once when nothing is running, so the destructor can call it after stop or kill.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // SIGTERM gets three seconds. After that SIGKILL gets one more second to take effect.
    m_process.terminate();
    if (!m_process.waitForFinished(3000)) {
        m_process.kill();
        m_process.waitForFinished(1000);
    }
}

void Ser2netProcess::kill()
{
    m_process.kill();
    m_process.waitForFinished(3000);
}

QString Ser2netProcess::address() const
{
    const QString scheme =
        m_mode == Mode::Raw ? QStringLiteral("socket") : QStringLiteral("rfc2217");
    return QStringLiteral("%1%2://127.0.0.1:%3")
        .arg(scheme, m_tls ? QStringLiteral("+tls") : QString())
        .arg(m_port);
}

// Read from the kernel's socket table rather than by connecting, which would make
// ser2net open the device.
bool Ser2netProcess::isListening() const
{
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    // The port appears in four upper-case hex digits, for example 5000 as "1388", to match how the
    // table writes local addresses.
    const QString local =
        QStringLiteral("0100007F:%1").arg(m_port, 4, 16, QLatin1Char('0')).toUpper();
    const QString any =
        QStringLiteral("00000000:%1").arg(m_port, 4, 16, QLatin1Char('0')).toUpper();
    for (const QByteArray& row : table.readAll().split('\n')) {
        // simplified collapses the leading and repeated spaces, so fields[1] is the local address
        // and fields[3] the socket state. The header row and blank rows fail the field-count or
        // address checks.
        const QStringList fields = QString::fromLatin1(row).simplified().split(' ');
        if (fields.size() > 3 && (fields[1] == local || fields[1] == any) &&
            fields[3] == kListenState)
            return true;
    }
    return false;
}
