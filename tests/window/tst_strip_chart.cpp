// The strip chart drawn for real: a short run of readings spans the width instead of a
// sliver of it, and a long one keeps the last five minutes.

#include "reading_history.h"
#include "strip_chart.h"

#include <QImage>
#include <QTest>

using namespace std::chrono_literals;

namespace {

const QRgb kUtodvColour = qRgb(0x1f, 0x77, 0xb4);

// The leftmost and rightmost columns holding the UTODV line's colour.
std::pair<int, int> utodvColumns(const QImage& image)
{
    int left = image.width();
    int right = -1;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixel(x, y) == kUtodvColour) {
                left = std::min(left, x);
                right = std::max(right, x);
            }
        }
    }
    return {left, right};
}

qv::Reading readingAt(std::chrono::system_clock::time_point time, double value)
{
    qv::Reading reading;
    reading.time = time;
    reading.utodv = QByteArray::number(value, 'f', 2).toStdString();
    reading.ad01 = "1.00";
    reading.ad02 = "2.00";
    return reading;
}

} // namespace

class StripChartTest : public QObject
{
    Q_OBJECT
private slots:
    void readingsSpanTheWidth_data();
    void readingsSpanTheWidth();
    void noLineAcrossAGap();
    void timeLabelsStayInside();
};

void StripChartTest::readingsSpanTheWidth_data()
{
    QTest::addColumn<int>("seconds");
    QTest::addColumn<double>("drawnShare"); // of the chart's width, at least
    QTest::newRow("20 s of readings fill the width") << 20 << 0.8;
    QTest::newRow("an hour shows the last five minutes across the width") << 3600 << 0.8;
}

void StripChartTest::readingsSpanTheWidth()
{
    QFETCH(int, seconds);
    QFETCH(double, drawnShare);
    qv::ReadingHistory history(2h, 20000);
    const auto start = std::chrono::system_clock::now() - std::chrono::seconds(seconds);
    for (int s = 0; s <= seconds; ++s)
        history.add(readingAt(start + std::chrono::seconds(s), 10 + (s % 7)));
    qv::StripChart chart(history);
    chart.resize(600, 260);
    const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto [left, right] = utodvColumns(image);
    QVERIFY2(right > left, "the UTODV line is not drawn");
    QVERIFY2(right - left >= drawnShare * (image.width() - 80),
             qPrintable(
                 QString("drawn from x=%1 to x=%2 of %3").arg(left).arg(right).arg(image.width())));
}

// 40 s of readings with nothing read from 15 s to 25 s: the line stops at 15 s and starts
// again at 25 s; before, a straight line across the gap read as readings nobody took.
void StripChartTest::noLineAcrossAGap()
{
    qv::ReadingHistory history(2h, 20000);
    const auto start = std::chrono::system_clock::now() - 40s;
    for (int s = 0; s <= 40; ++s) {
        if (s > 15 && s < 25)
            continue;
        if (s == 25)
            history.markGap();
        history.add(readingAt(start + std::chrono::seconds(s), 10 + (s % 3)));
    }
    qv::StripChart chart(history);
    chart.resize(600, 260);
    const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const auto [left, right] = utodvColumns(image);
    QVERIFY2(right > left, "the UTODV line is not drawn");
    // The columns of 16 s to 24 s, well inside the gap.
    const double perSecond = double(right - left) / 40.0;
    int drawnInGap = 0;
    for (int x = int(left + 16 * perSecond); x <= int(left + 24 * perSecond); ++x) {
        for (int y = 0; y < image.height(); ++y)
            drawnInGap += image.pixel(x, y) == kUtodvColour ? 1 : 0;
    }
    QCOMPARE(drawnInGap, 0);
}

// The newest reading on a round ten seconds puts a time label at the right end of the
// plot: drawn centred there, half of it ran off the chart.
void StripChartTest::timeLabelsStayInside()
{
    qv::ReadingHistory history(2h, 20000);
    const auto now = std::chrono::system_clock::now();
    const auto newest = std::chrono::floor<std::chrono::minutes>(now) - 1min;
    for (int s = 60; s >= 0; --s)
        history.add(readingAt(newest - std::chrono::seconds(s), 10 + (s % 3)));
    qv::StripChart chart(history);
    chart.resize(600, 260);
    const QImage image = chart.grab().toImage().convertToFormat(QImage::Format_RGB32);
    const QRgb background = chart.palette().base().color().rgb();
    // The right margin beside the time labels (the plot's frame ends 8 pixels from the edge).
    int inked = 0;
    for (int y = image.height() - 20; y < image.height(); ++y) {
        for (int x = image.width() - 7; x < image.width(); ++x)
            inked += image.pixel(x, y) != background ? 1 : 0;
    }
    QCOMPARE(inked, 0);
}

QTEST_MAIN(StripChartTest)
#include "tst_strip_chart.moc"
