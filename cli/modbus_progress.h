#pragma once

#include "modbus_scan.h"

#include <QString>

namespace qv::cli {

// "42 s", "3:05": a scan's time, rounded up to whole seconds.
QString duration(qv::modbus::Micros time);

bool stderrIsTerminal();

// A scan's progress on stderr: a bar with the time left, rewritten in place, on a
// terminal; otherwise a plain line each time the scan moves to another line setting.
class ScanProgressView
{
public:
    explicit ScanProgressView(bool terminal) : m_terminal(terminal) {}

    void show(const qv::modbus::ScanProgress& p);
    // Clears the bar before a line of its own goes out.
    void clear();

private:
    bool m_terminal;
    bool m_barShown = false;
    qv::modbus::LineSetting m_lastLine{0, qv::modbus::Parity::None};
};

} // namespace qv::cli
