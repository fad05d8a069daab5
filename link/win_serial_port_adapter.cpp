#include "win_serial_port_adapter.h"

#include <QMetaObject>

#include <windows.h>

#include <pthread.h>

#include <chrono>
#include <optional>

namespace qv {

namespace {

const QString kErrorOpeningPort = QStringLiteral("Error opening serial port");
// The trailing blank is part of the message.
const QString kNotCommHandle = QStringLiteral("File handle is not a comm handle ");

// A write is given this long, plus the time its bytes take on the line, before it counts
// as failed: with no flow control a port sends at its own pace, so only a broken port
// reaches it.
constexpr DWORD kWriteGraceMs = 2000;
constexpr DWORD kWriteMsPerByte = 2; // a byte takes 1.04 ms at 9600 baud, 8N1
constexpr DWORD kReadChunk = 4096;

// A device that goes away while open does not always make reads fail: they may come back
// empty, as if no byte had come. Two signs tell it apart from a quiet line:
// - the port's status can no longer be read (ClearCommError fails): asked after empty
//   reads, at most every kStatusProbeInterval. Under Wine a hung-up pseudo-terminal
//   does this ("not ready"), its empty reads burning the processor meanwhile;
// - reads no longer wait: a read with nothing to deliver waits kReadWaitMs for a first
//   byte, and one that comes back empty in well under that did not wait at all. Once
//   reads have waited as asked, empty reads that return at once for kGoneAfter mean the
//   device is gone. (A driver that never waits from the start is only slowed down,
//   never declared lost: it is odd, not gone.)
constexpr auto kStatusProbeInterval = std::chrono::milliseconds(100);
constexpr auto kReadReturnedAtOnce =
    std::chrono::milliseconds(WinSerialPortAdapter::kReadWaitMs) / 2;
constexpr auto kGoneAfter = std::chrono::milliseconds(250);

// The system's text as part of a sentence: "file not found" for "File not found.".
QString systemReason(DWORD code)
{
    QString text = windowsErrorText(code);
    if (text.endsWith(QLatin1Char('.')))
        text.chop(1);
    if (!text.isEmpty())
        text[0] = text[0].toLower();
    return text;
}

// What the operator can do about an open failure, for the common causes.
QString openHint(DWORD code)
{
    switch (code) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
        return QStringLiteral(
            "; the Device Manager or `qv418k-cli ports` shows the ports there are");
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
        return QStringLiteral("; the port is in use by another program");
    default:
        return {};
    }
}

bool isMissingOrBusy(DWORD code)
{
    return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND ||
           code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION;
}

} // namespace

QString windowsErrorText(unsigned long code)
{
    wchar_t* text = nullptr;
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
        nullptr, code, 0, reinterpret_cast<LPWSTR>(&text), 0, nullptr);
    QString result;
    if (length > 0 && text != nullptr)
        result = QString::fromWCharArray(text, int(length)).trimmed();
    if (text != nullptr)
        LocalFree(text);
    if (result.isEmpty())
        result = QStringLiteral("error %1").arg(code);
    return result;
}

QString windowsDevicePath(const QString& portName)
{
    if (portName.startsWith(QLatin1String("\\\\")))
        return portName;
    return QStringLiteral("\\\\.\\") + portName;
}

struct WinSerialPortAdapter::Shared
{
    HANDLE port = INVALID_HANDLE_VALUE;
    std::atomic<bool> stop{false};
    // Set while a batch notice is on its way to the adapter's thread, so that one notice
    // covers every batch that arrives meanwhile.
    std::atomic<bool> noticePending{false};
    QMutex mutex;
    QByteArray received; // guarded by mutex
    QByteArray toSend;   // guarded by mutex
};

WinSerialPortAdapter::WinSerialPortAdapter(QObject* parent) : PortAdapter(parent)
{
    setObjectName(QStringLiteral("Comm1"));
}

WinSerialPortAdapter::~WinSerialPortAdapter()
{
    stopIo();
}

void WinSerialPortAdapter::open(const PortTarget& target)
{
    close();
    m_typedName = target.typed;
    if (target.device.isEmpty()) {
        reportOpenFailure(kErrorOpeningPort, QStringLiteral("no port name given"));
        return;
    }
    const QString path = windowsDevicePath(target.device);
    HANDLE port = CreateFileW(reinterpret_cast<LPCWSTR>(path.utf16()), GENERIC_READ | GENERIC_WRITE,
                              0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (port == INVALID_HANDLE_VALUE) {
        const DWORD code = GetLastError();
        reportOpenFailure(
            isMissingOrBusy(code)
                ? kErrorOpeningPort
                : QStringLiteral("Cannot open %1: %2").arg(m_typedName, windowsErrorText(code)),
            tried(path, systemReason(code)) + openHint(code));
        return;
    }

    DCB line{};
    line.DCBlength = sizeof line;
    if (!GetCommState(port, &line)) {
        const DWORD code = GetLastError();
        CloseHandle(port);
        reportOpenFailure(kNotCommHandle,
                          tried(path, QStringLiteral("not a serial port: ") + systemReason(code)));
        return;
    }
    line.BaudRate = CBR_9600;
    line.ByteSize = 8;
    line.Parity = NOPARITY;
    line.StopBits = ONESTOPBIT;
    line.fBinary = TRUE;
    line.fParity = FALSE;
    line.fOutxCtsFlow = FALSE;
    line.fOutxDsrFlow = FALSE;
    line.fDtrControl = DTR_CONTROL_ENABLE;
    line.fDsrSensitivity = FALSE;
    line.fTXContinueOnXoff = TRUE;
    line.fOutX = FALSE;
    line.fInX = FALSE;
    line.fErrorChar = FALSE;
    line.fNull = FALSE;
    line.fRtsControl = RTS_CONTROL_ENABLE;
    line.fAbortOnError = FALSE;

    // A read returns at once with what has arrived, or waits up to kReadWaitMs for a first
    // byte and then returns, empty-handed or not.
    COMMTIMEOUTS timeouts{};
    timeouts.ReadIntervalTimeout = MAXDWORD;
    timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
    timeouts.ReadTotalTimeoutConstant = kReadWaitMs;
    timeouts.WriteTotalTimeoutMultiplier = kWriteMsPerByte;
    timeouts.WriteTotalTimeoutConstant = kWriteGraceMs;
    if (!SetCommState(port, &line) || !SetCommTimeouts(port, &timeouts)) {
        const DWORD code = GetLastError();
        CloseHandle(port);
        reportOpenFailure(
            QStringLiteral("Cannot open %1: %2").arg(m_typedName, windowsErrorText(code)),
            tried(path, QStringLiteral("cannot set 9600 8N1: ") + systemReason(code)));
        return;
    }
    // Bytes the driver collected before the open would otherwise arrive as the first chunk.
    PurgeComm(port, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);

    ++m_generation;
    m_shared = std::make_shared<Shared>();
    m_shared->port = port;
    m_io = std::thread(&WinSerialPortAdapter::ioLoop, this, m_shared, m_generation);
    m_connected = true;
    emit opened();
}

void WinSerialPortAdapter::close()
{
    m_connected = false;
    stopIo();
}

bool WinSerialPortAdapter::isOpen() const
{
    return m_connected;
}

bool WinSerialPortAdapter::write(const QByteArray& bytes)
{
    if (!m_connected || !m_shared)
        return false;
    QMutexLocker lock(&m_shared->mutex);
    m_shared->toSend.append(bytes);
    return true;
}

QByteArray WinSerialPortAdapter::readAll()
{
    if (!m_shared)
        return {};
    QMutexLocker lock(&m_shared->mutex);
    QByteArray bytes;
    bytes.swap(m_shared->received);
    return bytes;
}

// The I/O thread: sends what is queued, then reads for at most kReadWaitMs, until told to
// stop or the port fails. It never touches the adapter's members, only `shared`, and
// reaches the adapter through queued calls, which Qt drops once the adapter is gone.
void WinSerialPortAdapter::ioLoop(std::shared_ptr<Shared> shared, quint64 generation)
{
    auto fail = [&](const QString& cause) {
        if (shared->stop)
            return; // a close interrupted the call: no failure to report
        QMetaObject::invokeMethod(
            this, [this, generation, cause] { onIoFailed(generation, cause); },
            Qt::QueuedConnection);
    };

    using Clock = std::chrono::steady_clock;
    bool readsHaveWaited = false;
    std::optional<Clock::time_point> emptyAtOnceSince;
    Clock::time_point statusProbedAt = Clock::now();

    char buffer[kReadChunk];
    while (!shared->stop) {
        QByteArray out;
        {
            QMutexLocker lock(&shared->mutex);
            out.swap(shared->toSend);
        }
        if (!out.isEmpty()) {
            DWORD written = 0;
            if (!WriteFile(shared->port, out.constData(), DWORD(out.size()), &written, nullptr)) {
                fail(windowsErrorText(GetLastError()));
                return;
            }
            if (written != DWORD(out.size())) {
                fail(QStringLiteral("a write did not complete (%1 of %2 bytes sent)")
                         .arg(written)
                         .arg(out.size()));
                return;
            }
        }
        DWORD got = 0;
        const Clock::time_point readStart = Clock::now();
        if (!ReadFile(shared->port, buffer, kReadChunk, &got, nullptr)) {
            fail(windowsErrorText(GetLastError()));
            return;
        }
        if (got == 0) {
            const Clock::time_point now = Clock::now();
            if (now - statusProbedAt >= kStatusProbeInterval) {
                statusProbedAt = now;
                DWORD errors = 0;
                COMSTAT status{};
                if (!ClearCommError(shared->port, &errors, &status)) {
                    fail(windowsErrorText(GetLastError()));
                    return;
                }
            }
            if (now - readStart >= kReadReturnedAtOnce) {
                readsHaveWaited = true;
                emptyAtOnceSince.reset();
                continue;
            }
            if (!emptyAtOnceSince)
                emptyAtOnceSince = now;
            else if (readsHaveWaited && now - *emptyAtOnceSince >= kGoneAfter) {
                fail(QStringLiteral("Device gone: its reads end at once with nothing (was the "
                                    "adapter unplugged?)"));
                return;
            }
            // Never spin: an empty read that did not wait is made to take its time here.
            Sleep(kReadWaitMs);
            continue;
        }
        emptyAtOnceSince.reset();
        {
            QMutexLocker lock(&shared->mutex);
            shared->received.append(buffer, qsizetype(got));
        }
        if (!shared->noticePending.exchange(true)) {
            QMetaObject::invokeMethod(
                this, [this, generation] { onBytesQueued(generation); }, Qt::QueuedConnection);
        }
    }
}

void WinSerialPortAdapter::onBytesQueued(quint64 generation)
{
    if (generation != m_generation || !m_shared)
        return;
    m_shared->noticePending = false;
    emit dataArrived();
}

// A failed read or write while open: the port is closed once and the loss reported once.
void WinSerialPortAdapter::onIoFailed(quint64 generation, const QString& cause)
{
    if (generation != m_generation || !m_connected)
        return;
    m_connected = false;
    bool bytesLeft = false;
    {
        QMutexLocker lock(&m_shared->mutex);
        bytesLeft = !m_shared->received.isEmpty();
    }
    // Bytes that came in before the loss are still handed on.
    if (bytesLeft)
        emit dataArrived();
    stopIo();
    emit connectionLost(QStringLiteral("Connection to %1 lost: %2").arg(m_typedName, cause));
}

// "COM5: file not found (tried \\.\COM5)": the port as typed, what went wrong, and the
// device path opened when it differs from what was typed.
QString WinSerialPortAdapter::tried(const QString& path, const QString& cause) const
{
    QString detail = m_typedName + QStringLiteral(": ") + cause;
    if (path != m_typedName)
        detail += QStringLiteral(" (tried %1)").arg(path);
    return detail;
}

// The one place an open failure is reported: the form's message, and the detail (the
// name tried and the system's reason) for the traffic log and qv418k-cli.
void WinSerialPortAdapter::reportOpenFailure(const QString& message, const QString& detail)
{
    emit openFailed(OpenFailure{message, detail});
}

// Stops the I/O thread (a read or write in progress is cancelled), then closes the port,
// discarding what was queued either way. Harmless when nothing is open.
void WinSerialPortAdapter::stopIo()
{
    if (!m_shared)
        return;
    m_shared->stop = true;
    if (m_io.joinable()) {
        CancelSynchronousIo(pthread_gethandle(m_io.native_handle()));
        m_io.join();
    }
    PurgeComm(m_shared->port, PURGE_RXCLEAR | PURGE_TXCLEAR | PURGE_RXABORT | PURGE_TXABORT);
    CloseHandle(m_shared->port);
    m_shared.reset();
    ++m_generation; // notices still on their way belong to the closed connection
}

} // namespace qv
