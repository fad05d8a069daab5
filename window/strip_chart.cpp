/*
 * Paints three series of readings from a ReadingHistory against time, redrawing the whole widget
 * on each paint event. paintEvent picks a window of time that ends at the newest reading. It then
 * gathers the value range of every series inside that window and takes round value ticks, time
 * ticks and the span from the scale helpers. Last it draws the grid, the labels and one path per
 * series, clipped to the plot. A NaN value, a gap in the history or a reading older than the
 * window breaks a line. The widget keeps only a reference, so the history must outlive it.
 */
#include "strip_chart.h"

#include "chart_scale.h"
#include "reading_history.h"

#include <QDateTime>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

namespace qv {

namespace {

constexpr int kMargin = 8;
constexpr int kAxisWidth = 56;  // room for the value labels at the left
constexpr int kTimeHeight = 18; // room for the time labels below
constexpr int kTimeLabelWidth = 80;
constexpr int kGridLines = 4;
// A few readings still fill the width, but not less than this.
constexpr std::chrono::seconds kShortestSpan{10};

// One plotted line: its name, the Reading getter it calls through a member-function pointer, and
// its pen colour.
struct Series
{
    const char* name;
    double (Reading::*value)() const;
    QColor colour;
};

// A function-local static built on first use. The range pass and the drawing pass both use it, so
// they see the same series in the same order.
const std::array<Series, 3>& seriesList()
{
    static const std::array<Series, 3> series = {{
        {"UTODV", &Reading::utodvValue, QColor(0x1f, 0x77, 0xb4)},
        {"AD01", &Reading::ad01Value, QColor(0xd6, 0x27, 0x28)},
        {"AD02", &Reading::ad02Value, QColor(0x2c, 0xa0, 0x2c)},
    }};
    return series;
}

// Starts inverted (low = +inf, high = -inf), so the first value included sets both ends; empty()
// stays true while only NaNs have been seen.
struct ValueRange
{
    double low = std::numeric_limits<double>::infinity();
    double high = -std::numeric_limits<double>::infinity();

    void include(double value)
    {
        if (std::isnan(value))
            return;
        low = std::min(low, value);
        high = std::max(high, value);
    }
    bool empty() const { return low > high; }
};

} // namespace

StripChart::StripChart(const ReadingHistory& history, QWidget* parent)
    : QWidget(parent), m_history(history)
{
    setObjectName(QStringLiteral("stripChart"));
    // Each paint first fills the whole rect with the base colour, so Qt may skip clearing the
    // background.
    setAttribute(Qt::WA_OpaquePaintEvent);
}

void StripChart::setVisibleSpan(std::chrono::seconds span)
{
    m_visibleSpan = span;
    update();
}

QSize StripChart::sizeHint() const
{
    return {560, 260};
}

QSize StripChart::minimumSizeHint() const
{
    return {240, 120};
}

void StripChart::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette().base());
    const QRect plot =
        rect().adjusted(kMargin + kAxisWidth, kMargin, -kMargin, -(kMargin + kTimeHeight));
    painter.setPen(palette().color(QPalette::Mid));
    painter.drawRect(plot);

    const auto& readings = m_history.readings();
    // Only the frame is drawn when there are no readings or no room to plot.
    if (readings.empty() || plot.width() < 2 || plot.height() < 2)
        return;
    // The time axis ends at the newest reading (not at "now": a stopped chart shows when
    // its last reading was taken) and spans the readings until they fill the width.
    const auto newest = readings.back().time;
    const std::chrono::milliseconds span = chartSpan(
        std::chrono::duration_cast<std::chrono::milliseconds>(newest - readings.front().time),
        std::chrono::duration_cast<std::chrono::milliseconds>(m_visibleSpan), kShortestSpan);
    const auto oldest = newest - span;

    ValueRange values;
    for (const Reading& reading : readings) {
        if (reading.time < oldest)
            continue;
        for (const Series& series : seriesList())
            values.include((reading.*series.value)());
    }
    // When every visible value is NaN there is no range to scale to, so only the frame is drawn.
    if (values.empty())
        return;
    const ValueTicks axis = roundValueTicks(values.low, values.high, kGridLines);

    // xOf maps oldest to plot.left() and newest to left()+width(); yOf maps axis.low to bottom()
    // and axis.high to top(). Example: span 60000 ms, a reading 15000 ms after oldest, plot 400
    // wide with left 64: x = 64 + 15000/60000·400 = 164.
    const double spanMs = double(span.count());
    const auto xOf = [&](std::chrono::system_clock::time_point time) {
        const double ms =
            double(std::chrono::duration_cast<std::chrono::milliseconds>(time - oldest).count());
        return plot.left() + ms / spanMs * plot.width();
    };
    const auto yOf = [&](double value) {
        return plot.bottom() - (value - axis.low) / (axis.high - axis.low) * plot.height();
    };

    // Value grid at round values with their labels; clock times at round seconds below.
    const QColor text = palette().color(QPalette::Text);
    for (double value : axis.values) {
        const int y = int(std::lround(yOf(value)));
        painter.setPen(QPen(palette().color(QPalette::Midlight), 0, Qt::DotLine));
        painter.drawLine(plot.left(), y, plot.right(), y);
        painter.setPen(text);
        // Each label sits in a box 16 pixels high centred on its grid line, right-aligned four
        // pixels short of the plot's left edge.
        painter.drawText(QRect(kMargin, y - 8, kAxisWidth - 4, 16),
                         Qt::AlignRight | Qt::AlignVCenter,
                         QString::number(value, 'f', axis.decimals));
    }
    const std::chrono::seconds step = timeTickStep(span);
    const QString format =
        step < std::chrono::minutes(1) ? QStringLiteral("HH:mm:ss") : QStringLiteral("HH:mm");
    for (const auto tick : timeTicks(oldest, newest, step)) {
        const int x = int(std::lround(xOf(tick)));
        painter.setPen(QPen(palette().color(QPalette::Midlight), 0, Qt::DotLine));
        painter.drawLine(x, plot.top(), x, plot.bottom());
        painter.setPen(text);
        const QString label =
            QDateTime::fromMSecsSinceEpoch(
                std::chrono::duration_cast<std::chrono::milliseconds>(tick.time_since_epoch())
                    .count())
                .toString(format);
        // A label at either end is moved inside the chart rather than cut at its edge.
        QRect box(x - kTimeLabelWidth / 2, plot.bottom() + 2, kTimeLabelWidth, kTimeHeight);
        // The right edge is clamped first, then the left, so a box wider than the widget ends
        // flush with the widget's left side.
        box.moveRight(std::min(box.right(), rect().right()));
        box.moveLeft(std::max(box.left(), rect().left()));
        painter.drawText(box, Qt::AlignHCenter | Qt::AlignTop, label);
    }

    painter.setRenderHint(QPainter::Antialiasing);
    // Clipping to the plot keeps every series line inside the frame.
    painter.setClipRect(plot);
    for (const Series& series : seriesList()) {
        QPainterPath path;
        bool drawing = false;
        for (std::size_t i = 0; i < readings.size(); ++i) {
            const Reading& reading = readings[i];
            const double value = (reading.*series.value)();
            if (reading.time < oldest || std::isnan(value)) {
                drawing = false; // a gap where there is no number
                continue;
            }
            if (m_history.followsGap(i))
                drawing = false; // nothing was read in between: no line across

            const QPointF point(xOf(reading.time), yOf(value));
            // moveTo starts a new run and lineTo extends it, so one drawPath call draws all of a
            // series' runs with their gaps.
            if (drawing)
                path.lineTo(point);
            else
                path.moveTo(point);
            drawing = true;
        }
        painter.setPen(QPen(series.colour, 1.5));
        painter.drawPath(path);
    }
}

} // namespace qv
