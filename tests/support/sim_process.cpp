/*
 * Runs the simulator binary through QProcess with its stderr passed through, and talks to it line
 * by line on stdout with the "qv418k-sim: " prefix removed. Lines between the address markers are
 * taken as the address to type, stored and skipped. control() writes one command and returns the
 * first other line, and config() parses the reply to show.
 */
#include "sim_process.h"

#include <QDeadlineTimer>

namespace {

const QString kPrefix = QStringLiteral("qv418k-sim: ");
const QString kAddressStart = QStringLiteral("type ");
const QString kAddressEnd = QStringLiteral(" into the COM Port box");
const QString kConfigStart = QStringLiteral("config ");

} // namespace

SimProcess::SimProcess(const QStringList& options)
{
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start(QStringLiteral(QV418K_SIM_PATH), options);
    // When the start fails, no line is read and address() stays empty.
    if (m_process.waitForStarted(3000))
        takeAddress(readLine());
}

SimProcess::~SimProcess()
{
    stop();
}

QString SimProcess::control(const QString& command)
{
    m_process.write((command + '\n').toUtf8());
    m_process.waitForBytesWritten(1000);
    QString reply = readLine();
    // drop announces the new line before its own reply; the RS-485 side's line
    // (--modbus-link) is announced too, at the start and after `modbus drop`.
    while (takeAddress(reply) || reply.startsWith(QLatin1String("modbus link ")))
        reply = readLine();
    return reply;
}

QMap<QString, QString> SimProcess::config()
{
    QMap<QString, QString> values;
    const QString reply = control(QStringLiteral("show"));
    if (!reply.startsWith(kConfigStart))
        return values;
    // A pair without '=' gets an index of -1, so both key and value become the whole pair; a value
    // holding spaces is split apart.
    for (const QString& pair : reply.mid(kConfigStart.size()).split(' ', Qt::SkipEmptyParts)) {
        const qsizetype equals = pair.indexOf('=');
        values.insert(pair.left(equals), pair.mid(equals + 1));
    }
    return values;
}

bool SimProcess::stop()
{
    if (m_process.state() == QProcess::NotRunning)
        return true;
    m_process.terminate();
    if (m_process.waitForFinished(3000))
        return true;
    m_process.kill();
    m_process.waitForFinished(1000);
    return false;
}

QString SimProcess::readLine(int timeoutMs)
{
    const QDeadlineTimer deadline(timeoutMs);
    while (!m_process.canReadLine()) {
        // On timeout a fixed placeholder is returned, which apply() never takes for an "ok" reply.
        if (deadline.hasExpired() || !m_process.waitForReadyRead(deadline.remainingTime()))
            return QStringLiteral("<no line from the simulator>");
    }
    // chopped(1) drops only the final newline character.
    QString line = QString::fromUtf8(m_process.readLine()).chopped(1);
    return line.startsWith(kPrefix) ? line.mid(kPrefix.size()) : line;
}

bool SimProcess::takeAddress(const QString& line)
{
    if (!line.startsWith(kAddressStart) || !line.endsWith(kAddressEnd))
        return false;
    // The text between the markers is kept: "type X into the COM Port box" gives "X".
    m_address =
        line.mid(kAddressStart.size(), line.size() - kAddressStart.size() - kAddressEnd.size());
    return true;
}
