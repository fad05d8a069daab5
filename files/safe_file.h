#pragma once

#include <QByteArray>
#include <QString>

#include <memory>
#include <stdexcept>

class QSaveFile;

namespace qv {

// The one place where the programs read and write files. Files come from strangers and
// disks fill up: only regular files are read (a FIFO, a device or a folder is refused at
// once, before anything can block on it), reads have a size limit, and a file is only
// ever replaced whole: the new bytes go to a temporary file beside it, every write, flush
// and sync error is reported, and only then is it renamed over the target, so a failure
// leaves any earlier file as it was. Only a regular file (or nothing) is ever replaced.
// "-" for standard input or output is the caller's business, not handled here.

// Why a file cannot be read or written. what() is one line: "<path>: <reason>".
class FileError : public std::runtime_error
{
public:
    FileError(const QString& path, const QString& reason);

    QString path() const { return m_path; }
    QString reason() const { return m_reason; }

private:
    QString m_path, m_reason;
};

// The whole content of the regular file at `path`. Throws FileError at once for anything
// that is not a regular file (naming what it is), for a file larger than `maxBytes`, and
// for any error opening or reading it.
QByteArray readRegularFile(const QString& path, qint64 maxBytes);

// At most the first `bytes` bytes of the regular file at `path` (a database's header, to
// tell what it is before handing it to a library). Throws FileError as readRegularFile.
QByteArray readFileStart(const QString& path, qint64 bytes);

// Why the file at `path` could not be replaced, checked without touching it: it is not a
// regular file, its folder does not exist or is not writable. Empty when nothing speaks
// against it (writing may still fail, e.g. on a full disk). Lets a caller refuse before
// doing work whose result would be lost.
QString replaceProblem(const QString& path);

// Replaces the file at `path` with `bytes` atomically. Throws FileError (the earlier file
// untouched) when replaceProblem() has a reason or when any write, flush or commit fails.
void replaceFile(const QString& path, const QByteArray& bytes);

// A replacement written piece by piece (records, logs): nothing appears at `path` until
// commit(); destroying it uncommitted discards what was written and leaves the earlier
// file as it was. Every call that fails throws FileError, and after a failure commit()
// throws too, so a lost piece never ends in a file that looks complete.
class FileReplacement
{
public:
    // Throws FileError when replaceProblem() has a reason or the temporary file cannot be
    // made.
    explicit FileReplacement(const QString& path);
    ~FileReplacement();
    FileReplacement(const FileReplacement&) = delete;
    FileReplacement& operator=(const FileReplacement&) = delete;

    QString path() const { return m_path; }
    void write(const QByteArray& bytes);
    // Writes out everything, syncs it and renames it over the target.
    void commit();

private:
    [[noreturn]] void fail(const QString& reason);

    QString m_path;
    std::unique_ptr<QSaveFile> m_file;
    QString m_failure; // the first failure; commit() refuses after one
};

} // namespace qv
