#include "serial_port_adapter.h"

#include <QFileInfo>
#include <QMetaEnum>

#ifdef Q_OS_UNIX
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <fcntl.h>
#include <sys/resource.h>
#endif

namespace qv {

namespace {

const QString kErrorOpeningPort = QStringLiteral("Error opening serial port");

// "too many open files (this process may have 1024)" when no descriptor is left to open
// anything with, else empty.
QString descriptorShortage()
{
    const int probe = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (probe >= 0) {
        ::close(probe);
        return {};
    }
    if (errno == ENFILE) {
        return QStringLiteral("too many open files in the system");
    }
    if (errno != EMFILE) {
        return {};
    }
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    return QStringLiteral("too many open files (this process may have %1)")
        .arg(static_cast<qulonglong>(limit.rlim_cur));
}

// The trailing blank is part of the message.
const QString kNotCommHandle = QStringLiteral("File handle is not a comm handle ");

// The path Qt opens for a port name: names without a leading "/", "./" or "../" live
// in /dev.
QString systemLocation(const QString& portName)
{
#ifdef Q_OS_UNIX
    if (!portName.startsWith(QLatin1Char('/')) && !portName.startsWith(QLatin1String("./")) &&
        !portName.startsWith(QLatin1String("../")))
        return QStringLiteral("/dev/") + portName;
#endif
    return portName;
}

// The device itself behind a path (symbolic links, "./", "..", /dev/serial/by-id/...
// followed), so that any two names of one device take the same lock. A path that does
// not exist stays as it is, for the open to fail on.
QString deviceItself(const QString& portName)
{
#ifdef Q_OS_UNIX
    const QString canonical = QFileInfo(systemLocation(portName)).canonicalFilePath();
    if (!canonical.isEmpty())
        return canonical;
#endif
    return portName;
}

enum class PathKind { Missing, SerialCandidate, NotSerial };

// What the path names: nothing, a character device, or something else (a regular file,
// a directory, a FIFO).
PathKind pathKind(const QString& path)
{
#ifdef Q_OS_UNIX
    struct stat info
    {
    };
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT || errno == ENOTDIR ? PathKind::Missing : PathKind::SerialCandidate;
    return S_ISCHR(info.st_mode) ? PathKind::SerialCandidate : PathKind::NotSerial;
#else
    Q_UNUSED(path);
    return PathKind::SerialCandidate;
#endif
}

// Whether this user may read and write the path (the device's permissions, not a lock).
bool mayReadWrite(const QString& path)
{
#ifdef Q_OS_UNIX
    return ::access(QFile::encodeName(path).constData(), R_OK | W_OK) == 0;
#else
    Q_UNUSED(path);
    return true;
#endif
}

QString lowerFirst(QString text)
{
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// A terminal whose other end went away (a closed pty master, an unplugged USB adapter)
// is hung up: reads return end-of-file and Qt's error text is a stale errno.
bool isHungUp(qintptr handle)
{
#ifdef Q_OS_UNIX
    pollfd probe{static_cast<int>(handle), POLLIN, 0};
    return ::poll(&probe, 1, 0) > 0 && (probe.revents & POLLHUP) != 0;
#else
    Q_UNUSED(handle);
    return false;
#endif
}

} // namespace

SerialPortAdapter::SerialPortAdapter(QObject* parent)
    : PortAdapter(parent), m_port(new QSerialPort(this))
{
    m_port->setObjectName(QStringLiteral("Comm1"));
    connect(m_port, &QSerialPort::readyRead, this, &SerialPortAdapter::dataArrived);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialPortAdapter::onErrorOccurred);
}

void SerialPortAdapter::open(const PortTarget& target)
{
    close();
    m_typedName = target.typed;
    if (target.device.isEmpty()) {
        emit openFailed(OpenFailure{kErrorOpeningPort, QStringLiteral("no port name given")});
        return;
    }
    m_port->setPortName(deviceItself(target.device));
    applyLineSettings();
    if (!m_port->open(QIODevice::ReadWrite)) {
        emit openFailed(openFailure(m_port->error()));
        return;
    }
    assertModemLines();
    // Qt does not purge what the driver collected before the open; stale bytes would
    // otherwise arrive as the first chunk.
    m_port->clear(QSerialPort::AllDirections);
    m_connected = true;
    emit opened();
}

void SerialPortAdapter::close()
{
    m_connected = false;
    if (!m_port->isOpen())
        return;
    m_port->clear(QSerialPort::AllDirections);
    m_port->close();
}

bool SerialPortAdapter::isOpen() const
{
    return m_connected;
}

bool SerialPortAdapter::write(const QByteArray& bytes)
{
    return m_connected && m_port->write(bytes) == bytes.size();
}

QByteArray SerialPortAdapter::readAll()
{
    return m_port->readAll();
}

// Applied by Qt when the port opens.
void SerialPortAdapter::applyLineSettings()
{
    m_port->setBaudRate(QSerialPort::Baud9600);
    m_port->setDataBits(QSerialPort::Data8);
    m_port->setParity(QSerialPort::NoParity);
    m_port->setStopBits(QSerialPort::OneStop);
    m_port->setFlowControl(QSerialPort::NoFlowControl);
}

// DTR and RTS are asserted where the device has them. A pseudo-terminal has none and
// refuses with UnsupportedOperationError; the port works all the same.
void SerialPortAdapter::assertModemLines()
{
    m_port->setDataTerminalReady(true);
    m_port->setRequestToSend(true);
}

// Debian's Qt 6.4 reports a device that went away as ReadError over and over, with the
// port still open. Any real error while connected closes the port once and is reported
// once; errors after that (NotOpenError from the close itself) are ignored.
void SerialPortAdapter::onErrorOccurred(QSerialPort::SerialPortError error)
{
    if (!m_connected || error == QSerialPort::NoError ||
        error == QSerialPort::UnsupportedOperationError)
        return;
    const QString message =
        QStringLiteral("Connection to %1 lost: %2").arg(m_typedName, lossCause(error));
    m_connected = false;
    // Bytes that came in before the loss are still handed on.
    if (m_port->bytesAvailable() > 0)
        emit dataArrived();
    if (m_port->isOpen())
        m_port->close();
    emit connectionLost(message);
}

// The window reports a local port's failure with its own fixed texts only; the detail
// names the port, the system's reason and, when it differs from the name typed, the
// path tried.
OpenFailure SerialPortAdapter::openFailure(QSerialPort::SerialPortError error) const
{
    const QString path = systemLocation(m_port->portName());
    QString cause;
    QString message = kErrorOpeningPort;
    const PathKind kind = pathKind(path);
    if (kind == PathKind::Missing || error == QSerialPort::DeviceNotFoundError) {
        cause = QStringLiteral("no such device");
    } else if (kind == PathKind::NotSerial || error == QSerialPort::UnsupportedOperationError) {
        // Qt's terminal set-up fails with "Inappropriate ioctl" on a character device that
        // is no terminal (/dev/null).
        cause = QStringLiteral("not a serial device");
        message = kNotCommHandle;
    } else if (!mayReadWrite(path)) {
        cause = QStringLiteral("permission denied (add yourself to the dialout group: "
                               "sudo usermod -aG dialout $USER, then log in again)");
    } else if (const QString shortage = descriptorShortage(); !shortage.isEmpty()) {
        // Qt reports a lock file it could not open as the port being in use.
        cause = shortage;
    } else if (error == QSerialPort::PermissionError) {
        // Qt's lock file, or the exclusive mode another program set on the terminal.
        cause = QStringLiteral("in use by another program");
    } else {
        cause = lowerFirst(m_port->errorString());
    }
    if (path != m_typedName)
        cause += QStringLiteral(" (tried %1)").arg(path);
    return OpenFailure{message, QStringLiteral("%1: %2").arg(m_typedName, cause)};
}

QString SerialPortAdapter::lossCause(QSerialPort::SerialPortError error) const
{
    if (isHungUp(m_port->handle()))
        return QStringLiteral("Device hung up");
    const QString text = m_port->errorString();
    if (!text.isEmpty() && text != QLatin1String("Unknown error"))
        return text;
    return QString::fromLatin1(
        QMetaEnum::fromType<QSerialPort::SerialPortError>().valueToKey(error));
}

} // namespace qv
