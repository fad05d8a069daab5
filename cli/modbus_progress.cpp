/*
 * Formats a MODBUS scan's time and shows its progress on stderr. On a terminal, ScanProgressView
 * rewrites one bar in place by starting each write with a carriage return. Elsewhere it prints a
 * plain line only when the scan reaches another line setting. show() records that a bar is on
 * screen, and clear() erases it only then, so a found unit's line starts at the left margin and
 * nothing is written when no bar was drawn.
 */
#include "modbus_progress.h"

#include "console.h"

#include <cstdio>

#ifdef Q_OS_UNIX
#include <unistd.h>
#endif

namespace qv::cli {

using namespace qv::modbus;

namespace {

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

} // namespace

// Asked again on every call. Anywhere but Unix it is always false, so a scan there prints plain
// lines instead of a bar.
bool stderrIsTerminal()
{
#ifdef Q_OS_UNIX
    return ::isatty(STDERR_FILENO) == 1;
#else
    return false;
#endif
}

QString duration(Micros time)
{
    // Rounds up to whole seconds: 1 µs gives "1 s", 59,000,001 µs gives 60 s and so "1:00", and
    // 185 s gives "3:05".
    const long long seconds = (time.count() + 999'999) / 1'000'000;
    return seconds >= 60 ? QStringLiteral("%1:%2")
                               .arg(seconds / 60)
                               .arg(seconds % 60, 2, 10, QLatin1Char('0'))
                         : QStringLiteral("%1 s").arg(seconds);
}

void ScanProgressView::show(const ScanProgress& p)
{
    if (!m_terminal) {
        // Progress at the same line setting stays silent in plain mode. A new setting prints, and
        // so does the first probe (done == 1), even if its setting happens to equal the initial
        // {0, None}.
        if (!(p.line == m_lastLine) || p.done == 1) {
            m_lastLine = p.line;
            printError(QStringLiteral("scanning at %1 (%2 of %3 probes done, %4 left at most)")
                           .arg(text(describe(p.line)))
                           .arg(p.done - 1)
                           .arg(p.total)
                           .arg(duration(p.left)));
        }
        return;
    }
    constexpr int kWidth = 30;
    // With a total of zero the bar is drawn full instead of dividing by zero. For example, done 10
    // of 40 gives 30 * 10 / 40 = 7 filled characters, since the integer division drops the half.
    const int filled = p.total ? int(kWidth * p.done / p.total) : kWidth;
    const QString bar = QString(filled, u'#') + QString(kWidth - filled, u'.');
    // The leading carriage return makes each call overwrite the last bar. The address is padded to
    // three characters so the line keeps its width as addresses change.
    const QString line = QStringLiteral("\r[%1] %2/%3 %4 address %5, %6 left ")
                             .arg(bar)
                             .arg(p.done)
                             .arg(p.total)
                             .arg(text(describe(p.line)))
                             .arg(p.address, 3)
                             .arg(duration(p.left));
    std::fputs(line.toUtf8().constData(), stderr);
    std::fflush(stderr);
    m_barShown = true;
}

void ScanProgressView::clear()
{
    if (m_barShown) {
        // The carriage return goes back to the line's start, and the escape sequence erases to the
        // end of the line, leaving the cursor where the next printed line should begin.
        std::fputs("\r\033[K", stderr);
        std::fflush(stderr);
        m_barShown = false;
    }
}

} // namespace qv::cli
