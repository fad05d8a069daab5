#pragma once

#include "reading.h"

#include <chrono>
#include <cstddef>
#include <deque>

namespace qv {

// The readings of the last `span`, oldest first. Memory stays bounded however long
// readings come: a reading older than `span` before the newest one goes, and so does
// the oldest one whenever `capacity` would be exceeded (a clock set back, or readings
// faster than the live window's shortest interval).
//
// Readings come in runs: a gap (polling paused or stopped, a port lost, polls held or
// missed) ends one, and the next reading starts another. A gap is only a mark on the
// reading after it, never a reading of its own, so the readings stay exactly those taken.
class ReadingHistory
{
public:
    ReadingHistory(std::chrono::milliseconds span, std::size_t capacity);

    void add(Reading reading);
    // The next reading added starts a new run.
    void markGap() { m_gapPending = true; }
    void clear()
    {
        m_readings.clear();
        m_afterGap.clear();
    }

    const std::deque<Reading>& readings() const { return m_readings; }
    // The reading at `index` came after a gap (the oldest kept reading never does).
    bool followsGap(std::size_t index) const { return index > 0 && m_afterGap[index]; }
    std::chrono::milliseconds span() const { return m_span; }
    std::size_t capacity() const { return m_capacity; }

private:
    std::chrono::milliseconds m_span;
    std::size_t m_capacity;
    std::deque<Reading> m_readings;
    std::deque<bool> m_afterGap; // beside m_readings, one each
    bool m_gapPending = false;
};

} // namespace qv
