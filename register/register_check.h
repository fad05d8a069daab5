#pragma once

#include "register_entry.h"

#include <QByteArray>
#include <QString>

#include <vector>

namespace qv {

// One stored row of the register as verify reads it, and what checking it on its own
// finds: whether its content is an entry, whether it hashes to the row's hash, whether
// the searchable columns are its content. What needs the row before it (the numbers, the
// links of the chain) verify checks in order; these checks are independent of each other,
// so they run on several threads at once.
struct StoredRow
{
    qint64 sequence = 0;
    // The searchable columns, as stored.
    QString timeUtc, operatorName, port, identification, tag, action, result;
    QByteArray content;     // the canonical JSON text, UTF-8
    bool oversized = false; // larger than the register reads: content left empty
    QString previousHash, hash;
};

struct RowCheck
{
    bool read = false;           // the content is an entry
    bool hashMatches = false;    // SHA-256 of the content's previous hash and content is `hash`
    bool columnsMatch = false;   // every searchable column is the content's value
    qint64 contentSequence = 0;  // the entry's number as hashed
    QString contentPreviousHash; // the previous hash as hashed
};

RowCheck checkRow(const StoredRow& row);
// Every row checked, in the rows' order, on up to `threads` threads at once.
std::vector<RowCheck> checkRows(const std::vector<StoredRow>& rows, int threads);
// The entry of each row (its number and hash from the row; an entry whose content cannot
// be read keeps only those and the row's previous hash), read on up to `threads` threads.
std::vector<RegisterEntry> rowEntries(const std::vector<StoredRow>& rows, int threads);

} // namespace qv
