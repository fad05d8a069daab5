#include "register_check.h"

#include "register_entry.h"

#include <algorithm>
#include <future>

namespace qv {

RowCheck checkRow(const StoredRow& row)
{
    RowCheck check;
    RegisterEntry entry;
    if (row.oversized || !entryFromContent(row.content, entry)) {
        return check;
    }
    check.read = true;
    check.contentSequence = entry.sequence;
    check.contentPreviousHash = entry.previousHash;
    check.hashMatches = chainHash(entry.previousHash, row.content) == row.hash;
    check.columnsMatch = row.timeUtc == storedTime(entry.time) &&
                         row.operatorName == entry.operatorName && row.port == entry.port &&
                         row.identification == entry.identification && row.tag == entry.tag &&
                         row.action == entry.action && row.result == entry.result;
    return check;
}

std::vector<RowCheck> checkRows(const std::vector<StoredRow>& rows, int threads)
{
    std::vector<RowCheck> checks(rows.size());
    const auto checkRange = [&rows, &checks](size_t from, size_t to) {
        for (size_t i = from; i < to; ++i) {
            checks[i] = checkRow(rows[i]);
        }
    };
    // A thread costs more than a few rows' check: small pages stay on this one.
    constexpr size_t kRowsPerThread = 64;
    const size_t parts =
        std::clamp<size_t>(rows.size() / kRowsPerThread, 1, size_t(std::max(threads, 1)));
    const size_t each = (rows.size() + parts - 1) / parts;
    std::vector<std::future<void>> others;
    for (size_t part = 1; part < parts; ++part) {
        others.push_back(std::async(std::launch::async, checkRange, part * each,
                                    std::min(rows.size(), (part + 1) * each)));
    }
    checkRange(0, std::min(rows.size(), each));
    for (std::future<void>& other : others) {
        other.get();
    }
    return checks;
}

} // namespace qv
