/*
 * Keeps one unit's record in a folder in two forms: a JSON file written whole through replaceFile,
 * and one line appended to records.csv. recordJson builds the JSON object. recordsCsvHeader and
 * recordsCsvLine build the CSV columns from settingsTable in the same order. appendLine adds the
 * line under an exclusive lock on Unix and through QFile elsewhere. recordFolderProblem checks the
 * folder before any unit is asked, and keepRecord writes the JSON file first and appends the CSV
 * line only after it.
 */
#include "unit_record.h"

#include "cli_output.h"
#include "file_name.h"
#include "safe_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QRegularExpression>

#ifdef Q_OS_UNIX
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace qv::cli {

namespace {

// One name shared by the folder check and the append, so both look at the same file.
const QString kRecordsCsv = QStringLiteral("records.csv");

// An absent identification or read-back is written as JSON null, so each key is present in every
// file. The result object starts as a copy of resultDetails; "result" and "detail" are then
// inserted over it, so the record's own two fields win over same-named keys there.
QByteArray recordJson(const UnitRecord& record)
{
    QJsonObject object;
    object.insert("format", "qv418k-record");
    object.insert("version", 1);
    object.insert("time", record.time.toUTC().toString(Qt::ISODateWithMs));
    object.insert("port", record.port);
    object.insert("identification", record.identification.isEmpty()
                                        ? QJsonValue()
                                        : QJsonValue(record.identification));
    QJsonObject result = record.resultDetails;
    result.insert("result", record.result);
    result.insert("detail", record.detail);
    object.insert("result", result);
    if (record.readBack) {
        // The profile as a profile file holds it: read_at, read_from, identification and
        // the settings.
        object.insert("read_back",
                      QJsonDocument::fromJson(serializeProfile(*record.readBack)).object());
    } else {
        object.insert("read_back", QJsonValue());
    }
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

#ifdef Q_OS_UNIX
// Appends `line` to the regular file at `path` (made when missing, its header written
// first when empty) in one write under an exclusive lock.
QString appendLine(const QString& path, const QByteArray& header, const QByteArray& line)
{
    // The path as file-system bytes, for the POSIX calls below.
    const QByteArray name = QFile::encodeName(path);
    // O_NONBLOCK: a FIFO put in its place must not hang the open; O_NOFOLLOW: a link is
    // not followed to somewhere else.
    const int fd =
        ::open(name.constData(),
               O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    // No descriptor was made, so the errno text is returned without a close.
    if (fd < 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    // Every early return after a successful open goes through this, so the descriptor is closed on
    // each failing path.
    const auto fail = [fd](const QString& reason) {
        ::close(fd);
        return reason;
    };
    struct stat info
    {
    };
    // Opening with O_NONBLOCK succeeds on a FIFO or device too; the type check after the open
    // refuses those.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
        return fail(QStringLiteral("not a regular file"));
    }
    // Blocks until another command holding the lock on this file has finished its own append.
    if (::flock(fd, LOCK_EX) != 0) {
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    QByteArray bytes = line;
    // The size is read only once the lock is held, so when two commands create the file together
    // only the first to lock writes the header. This st_size is also the length a torn write is
    // cut back to.
    if (::fstat(fd, &info) == 0 && info.st_size == 0) {
        bytes.prepend(header);
    }
    qsizetype written = 0;
    // A single write may take fewer bytes than asked, so it is repeated from where it stopped; an
    // interrupted call is simply retried.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            // A write that takes no bytes sets no errno, so it is reported as a full disk.
            const QString reason = QString::fromLocal8Bit(std::strerror(n < 0 ? errno : ENOSPC));
            // A torn line is taken back, so the next record starts on a line of its own.
            if (written > 0) {
                (void)::ftruncate(fd, info.st_size);
            }
            return fail(reason);
        }
        written += n;
    }
    // The line is flushed to disk before success is reported.
    if (::fsync(fd) != 0) {
        return fail(QString::fromLocal8Bit(std::strerror(errno)));
    }
    if (::close(fd) != 0) {
        return QString::fromLocal8Bit(std::strerror(errno));
    }
    return {};
}
#else
// Elsewhere the same steps go through QFile: refuse an existing path that is no file, open for
// append, put the header first when the file is empty, and flush.
QString appendLine(const QString& path, const QByteArray& header, const QByteArray& line)
{
    QFile file(path);
    if (file.exists() && !QFileInfo(path).isFile()) {
        return QStringLiteral("not a regular file");
    }
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append)) {
        return file.errorString();
    }
    const QByteArray bytes = file.size() == 0 ? header + line : line;
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        return file.errorString();
    }
    return {};
}
#endif

} // namespace

// Checks in order: the folder exists, it is a folder, records.csv in it is absent or a regular
// file, then asks replaceProblem about a record.json path there.
QString recordFolderProblem(const QString& folder)
{
    const QFileInfo info(folder);
    if (!info.exists()) {
        return QStringLiteral("no such folder");
    }
    if (!info.isDir()) {
        return QStringLiteral("not a folder");
    }
    const QFileInfo csv(QDir(folder).filePath(kRecordsCsv));
    // QFileInfo follows links, so a dangling link does not "exist"; isSymLink catches it. A link
    // to a regular file passes exists and isFile but is still refused by isSymLink.
    if ((csv.exists() || csv.isSymLink()) && (!csv.isFile() || csv.isSymLink())) {
        return kRecordsCsv + QStringLiteral(" in it is not a regular file");
    }
    return replaceProblem(QDir(folder).filePath(QStringLiteral("record.json")));
}

QByteArray recordsCsvHeader()
{
    // Columns: time, port, identification, result, one per settings table entry, then detail;
    // recordsCsvLine must keep this order.
    QStringList fields = {"time", "port", "identification", "result"};
    for (const Setting& field : settingsTable()) {
        fields << QString::fromLatin1(field.key);
    }
    fields << "detail";
    return fields.join(u',').toUtf8() + "\r\n";
}

QByteArray recordsCsvLine(const UnitRecord& record)
{
    // The ISO time holds only digits, '-', ':', 'T', '.' and 'Z', so it goes in without csvField.
    QStringList fields = {record.time.toUTC().toString(Qt::ISODateWithMs), csvField(record.port),
                          csvField(record.identification), csvField(record.result)};
    for (const Setting& field : settingsTable()) {
        // Without a read-back each setting column is left empty but present, so every line has as
        // many fields as the header; field.member picks the setting out of the profile's settings.
        fields << (record.readBack ? csvField((*record.readBack).settings.*field.member)
                                   : QString());
    }
    fields << csvField(record.detail);
    return fields.join(u',').toUtf8() + "\r\n";
}

// The JSON name is the stamp, then the port's file name. If that name is taken (a link counting
// even when dangling), the port gets "-2", "-3" and so on until a free name is found; for port
// COM3 this tries COM3, then COM3-2, then COM3-3.
QString keepRecord(const QString& folder, const UnitRecord& record)
{
    const QDir dir(folder);
    // The time stamp, then the port's name as --output-dir makes it: made from the port
    // alone, so its leading "/" stays a "_" of its own ("..._/dev/pts/3" would run into
    // one "_" with the stamp's and lose it).
    const QString stamp = record.time.toUTC().toString(QStringLiteral("yyyyMMdd'T'HHmmss'Z'_"));
    const QString json = QStringLiteral(".json");
    QString file = dir.filePath(stamp + fileNameFor(record.port, json));
    for (int n = 2; QFileInfo::exists(file) || QFileInfo(file).isSymLink(); ++n) {
        file = dir.filePath(stamp +
                            fileNameFor(QStringLiteral("%1-%2").arg(record.port).arg(n), json));
    }
    try {
        // A failed JSON write returns at once, so no CSV line is appended for a record whose file
        // was not written.
        replaceFile(file, recordJson(record));
    } catch (const FileError& error) {
        return QString::fromStdString(error.what());
    }
    const QString csv = dir.filePath(kRecordsCsv);
    if (const QString problem = appendLine(csv, recordsCsvHeader(), recordsCsvLine(record));
        !problem.isEmpty()) {
        // CSV problems are prefixed with the file's native path; JSON errors come back as
        // FileError's own text.
        return QDir::toNativeSeparators(csv) + QStringLiteral(": ") + problem;
    }
    return {};
}

} // namespace qv::cli
