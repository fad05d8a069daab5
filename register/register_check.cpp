/*
 * Checks stored register rows each on its own, apart from their neighbours. checkRow parses a
 * row's content, hashes it again and compares the searchable columns with the parsed values.
 * rowEntries turns rows into entries for reading. Both batch functions fill a vector sized to the
 * rows beforehand, and each index is written by one worker only, so the results keep the rows'
 * order without a lock.
 */
#include "register_check.h"

#include "register_entry.h"

#include <algorithm>
#include <future>

namespace qv {

RowCheck checkRow(const StoredRow& row)
{
    RowCheck check;
    RegisterEntry entry;
    // An oversized or unparsable row returns with every flag still false.
    if (row.oversized || !entryFromContent(row.content, entry)) {
        return check;
    }
    check.read = true;
    check.contentSequence = entry.sequence;
    check.contentPreviousHash = entry.previousHash;
    // The hash is taken over the previous hash written inside the content, not over the row's
    // previous_hash column; verify compares both with the chain separately.
    check.hashMatches = chainHash(entry.previousHash, row.content) == row.hash;
    // The time is compared as text, so storedTime of the parsed time must give back exactly the
    // column's text.
    check.columnsMatch = row.timeUtc == storedTime(entry.time) &&
                         row.operatorName == entry.operatorName && row.port == entry.port &&
                         row.identification == entry.identification && row.tag == entry.tag &&
                         row.action == entry.action && row.result == entry.result;
    return check;
}

namespace {

// Runs `work(i)` for every i below `count`, in parts on up to `threads` threads at once.
template <typename Work> void inParts(size_t count, int threads, const Work& work)
{
    const auto range = [&work](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            work(i);
        }
    };
    // A thread costs more than a few rows' work: small pages stay on this one.
    constexpr size_t kRowsPerThread = 64;
    // For example, 1000 rows on 8 threads gives 1000/64 = 15, clamped to 8 parts of 125 rows each.
    // 100 rows gives 1 part, run here alone. With 0 rows there is 1 part of 0, and nothing runs. A
    // thread count of zero or below counts as 1.
    const size_t parts =
        std::clamp<size_t>(count / kRowsPerThread, 1, size_t(std::max(threads, 1)));
    const size_t each = (count + parts - 1) / parts;
    std::vector<std::future<void>> others;
    for (size_t part = 1; part < parts; ++part) {
        others.push_back(
            std::async(std::launch::async, range, part * each, std::min(count, (part + 1) * each)));
    }
    // The calling thread takes the first range itself. get() waits for every other part and
    // rethrows any exception thrown by its work.
    range(0, std::min(count, each));
    for (std::future<void>& other : others) {
        other.get();
    }
}

} // namespace

std::vector<RowCheck> checkRows(const std::vector<StoredRow>& rows, int threads)
{
    std::vector<RowCheck> checks(rows.size());
    inParts(rows.size(), threads, [&](size_t i) { checks[i] = checkRow(rows[i]); });
    return checks;
}

std::vector<RegisterEntry> rowEntries(const std::vector<StoredRow>& rows, int threads)
{
    std::vector<RegisterEntry> entries(rows.size());
    inParts(rows.size(), threads, [&](size_t i) {
        const StoredRow& row = rows[i];
        RegisterEntry& entry = entries[i];
        const bool read = !row.oversized && entryFromContent(row.content, entry);
        if (!read) {
            // entryFromContent may have filled fields before it failed, so the entry is cleared
            // first.
            entry = RegisterEntry{};
            entry.previousHash = row.previousHash;
        }
        // The number and hash always come from the row's columns, whatever the content says.
        entry.sequence = row.sequence;
        entry.hash = row.hash;
    });
    return entries;
}

} // namespace qv
