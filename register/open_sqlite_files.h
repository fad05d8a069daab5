#pragma once

#include <QString>
#include <QtGlobal>

#include <mutex>

namespace qv {

// The SQLite register files this process has open, by device and inode, with how many
// connections each. POSIX record locks belong to a process and a file, not to a
// descriptor: closing any descriptor of a file drops every lock the process holds on it,
// SQLite's included. So a file that a connection here has open must not be opened and
// closed beside SQLite (to read its header, say): its connections would lose their
// locks, and another program closing the register as the last one would checkpoint and
// delete the write-ahead log from under them (their later entries going into a deleted
// file, later opens here reading a new log against the old index). Windows locks belong
// to a handle: there every file is counted as not open here.
struct SqliteFileIdentity
{
    quint64 device = 0;
    quint64 inode = 0;
    bool known = false;
};

// The identity of the file at `path`; not known when there is none (or on Windows).
SqliteFileIdentity sqliteFileIdentity(const QString& path);

// Held while a connection is being opened: no connection of this process opens or
// closes a register file meanwhile, so what isOpenHere() answers stays true.
std::unique_lock<std::mutex> holdOpenSqliteFiles();

// Whether a connection of this process has the file open (ask while holding the lock).
bool isOpenHere(const SqliteFileIdentity& file);
// A connection to the file was opened (while holding the lock) / was closed.
void countOpened(const SqliteFileIdentity& file);
void countClosed(const SqliteFileIdentity& file);

} // namespace qv
