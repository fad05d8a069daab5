#include "safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifdef Q_OS_WIN
#include <QRegularExpression>
#else
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qv {

FileError::FileError(const QString& path, const QString& reason)
    : std::runtime_error(
          (QDir::toNativeSeparators(path) + QStringLiteral(": ") + reason).toStdString()),
      m_path(path), m_reason(reason)
{
}

namespace {

QString sizeLimitReason(qint64 maxBytes)
{
    return QStringLiteral("too large (over %1 bytes)").arg(maxBytes);
}

#ifdef Q_OS_WIN

// Names Windows maps to devices in every folder ("NUL", "COM3.txt", "\\.\COM3").
bool isWindowsDeviceName(const QString& path)
{
    static const QRegularExpression reserved(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9]|conin\\$|conout\\$)(\\..*)?$"),
        QRegularExpression::CaseInsensitiveOption);
    return path.startsWith(QStringLiteral("\\\\.\\")) || path.startsWith(QStringLiteral("//./")) ||
           reserved.match(QFileInfo(path).fileName().trimmed()).hasMatch();
}

// Why an existing entry is not a regular file; empty when it is one or does not exist.
QString notRegularReason(const QString& path)
{
    if (isWindowsDeviceName(path))
        return QStringLiteral("is a device, not a regular file");
    const QFileInfo info(path);
    if (!info.exists())
        return {};
    if (info.isDir())
        return QStringLiteral("is a folder, not a regular file");
    if (!info.isFile())
        return QStringLiteral("is not a regular file");
    return {};
}

#else

QString systemReason(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// What a non-regular file is, for the refusal; empty for a regular file.
QString kindReason(mode_t mode)
{
    if (S_ISREG(mode))
        return {};
    if (S_ISDIR(mode))
        return QStringLiteral("is a folder, not a regular file");
    if (S_ISFIFO(mode))
        return QStringLiteral("is a FIFO (named pipe), not a regular file");
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return QStringLiteral("is a device, not a regular file");
    if (S_ISSOCK(mode))
        return QStringLiteral("is a socket, not a regular file");
    return QStringLiteral("is not a regular file");
}

// Why an existing entry (symbolic links followed) is not a regular file; empty when it
// is one or does not exist.
QString notRegularReason(const QString& path)
{
    struct stat info = {};
    if (::stat(QFile::encodeName(path).constData(), &info) != 0)
        return errno == ENOENT ? QString() : systemReason(errno);
    return kindReason(info.st_mode);
}

// Closes a descriptor when it goes out of scope.
struct Descriptor
{
    int fd = -1;
    ~Descriptor()
    {
        if (fd >= 0)
            ::close(fd);
    }
};

#endif

} // namespace

QByteArray readRegularFile(const QString& path, qint64 maxBytes)
{
#ifdef Q_OS_WIN
    if (const QString reason = notRegularReason(path); !reason.isEmpty())
        throw FileError(path, reason);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    if (file.size() > maxBytes)
        throw FileError(path, sizeLimitReason(maxBytes));
    const QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        throw FileError(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
#else
    // Opened without blocking, so a FIFO with no writer cannot hang the open; what it is
    // is then asked of the descriptor itself, not of the name, which may have changed.
    Descriptor file{::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC)};
    if (file.fd < 0)
        throw FileError(path, QStringLiteral("cannot be read (%1)").arg(systemReason(errno)));
    struct stat info = {};
    if (::fstat(file.fd, &info) != 0)
        throw FileError(path, QStringLiteral("cannot be read (%1)").arg(systemReason(errno)));
    if (const QString reason = kindReason(info.st_mode); !reason.isEmpty())
        throw FileError(path, reason);
    if (info.st_size > maxBytes)
        throw FileError(path, sizeLimitReason(maxBytes));
    // A file that grows while it is read still stops at the limit.
    QByteArray bytes;
    char buffer[16384];
    while (bytes.size() <= maxBytes) {
        const ssize_t got = ::read(file.fd, buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileError(path, QStringLiteral("cannot be read (%1)").arg(systemReason(errno)));
        if (got == 0)
            break;
        bytes.append(buffer, got);
    }
#endif
    if (bytes.size() > maxBytes)
        throw FileError(path, sizeLimitReason(maxBytes));
    return bytes;
}

QByteArray readFileStart(const QString& path, qint64 bytes)
{
    if (const QString reason = notRegularReason(path); !reason.isEmpty())
        throw FileError(path, reason);
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw FileError(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    const QByteArray start = file.read(bytes);
    if (file.error() != QFileDevice::NoError)
        throw FileError(path, QStringLiteral("cannot be read (%1)").arg(file.errorString()));
    return start;
}

QString replaceProblem(const QString& path)
{
    if (path.isEmpty())
        return QStringLiteral("no file name");
    if (const QString reason = notRegularReason(path); !reason.isEmpty())
        return reason + QStringLiteral("; only a regular file is replaced");
    const QFileInfo folder(QFileInfo(path).absolutePath());
    if (!folder.isDir())
        return QStringLiteral("its folder %1 does not exist")
            .arg(QDir::toNativeSeparators(folder.filePath()));
    if (!folder.isWritable())
        return QStringLiteral("its folder %1 is not writable")
            .arg(QDir::toNativeSeparators(folder.filePath()));
    return {};
}

void replaceFile(const QString& path, const QByteArray& bytes)
{
    FileReplacement file(path);
    file.write(bytes);
    file.commit();
}

FileReplacement::FileReplacement(const QString& path) : m_path(path)
{
    if (const QString reason = replaceProblem(path); !reason.isEmpty())
        throw FileError(path, reason);
    m_file = std::make_unique<QSaveFile>(path);
    // Unbuffered: with Qt's buffer, an error at the final flush (ENOSPC) is lost and
    // commit() still renames a truncated file over the old one. Each write is checked.
    if (!m_file->open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        fail(QStringLiteral("cannot be written (%1)").arg(m_file->errorString()));
}

FileReplacement::~FileReplacement()
{
    if (m_file && m_file->isOpen())
        m_file->cancelWriting(); // removes the temporary file; the target stays as it was
}

void FileReplacement::fail(const QString& reason)
{
    if (m_failure.isEmpty())
        m_failure = reason;
    if (m_file && m_file->isOpen())
        m_file->cancelWriting();
    throw FileError(m_path, reason);
}

void FileReplacement::write(const QByteArray& bytes)
{
    if (!m_failure.isEmpty())
        throw FileError(m_path, m_failure);
    qint64 done = 0;
    while (done < bytes.size()) {
        const qint64 wrote = m_file->write(bytes.constData() + done, bytes.size() - done);
        if (wrote <= 0)
            fail(QStringLiteral("cannot be written (%1); the earlier file, if any, is unchanged")
                     .arg(m_file->errorString()));
        done += wrote;
    }
}

void FileReplacement::commit()
{
    if (!m_failure.isEmpty())
        throw FileError(m_path, m_failure);
#ifndef Q_OS_WIN
    // Qt ignores a failing sync; a disk that fills up while the data goes out says so here.
    if (::fsync(m_file->handle()) != 0 && errno != EINVAL && errno != EROFS)
        fail(QStringLiteral("cannot be written (%1); the earlier file, if any, is unchanged")
                 .arg(systemReason(errno)));
#endif
    // The target may have been swapped for something else since the start.
    if (const QString reason = notRegularReason(m_path); !reason.isEmpty())
        fail(reason + QStringLiteral("; only a regular file is replaced"));
    if (!m_file->commit()) {
        const QString reason = m_file->errorString();
        m_file.reset();
        m_failure = QStringLiteral("cannot be written (%1); the earlier file, if any, is unchanged")
                        .arg(reason);
        throw FileError(m_path, m_failure);
    }
    m_file.reset();
}

} // namespace qv
