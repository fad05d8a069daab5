// The real window against a device server that floods the line with printable bytes as
// fast as the connection takes them (a hostile peer on a thread of its own), through
// socket:// and rfc2217://: the flood rate the link takes in, how long a click on a
// button takes to act (posted as a real mouse press and release, so it waits its turn
// in the event queue like the operator's), and the memory peak.
//
//   bench_window_flood

#include "bench_table.h"
#include "error_report.h"
#include "hostile_peer.h"
#include "mainform1.h"
#include "window_driver.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QMouseEvent>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

constexpr int kFloodMs = 2000;
constexpr int kClicks = 10;
constexpr double kTargetMs = 200;

// VmHWM of this process in MiB.
double peakMiB()
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return NAN;
    for (const QByteArray& line : status.readAll().split('\n')) {
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').first().toDouble() / 1024.0;
    }
    return NAN;
}

// Posts a left click on the button and runs the event loop until its clicked() has been
// handled; the time from posting to that, in ms (or -1 after 60 s).
double clickToAct(QPushButton* button)
{
    QElapsedTimer clock;
    double acted = -1;
    const auto connection = QObject::connect(button, &QPushButton::clicked,
                                             [&] { acted = double(clock.nsecsElapsed()) / 1e6; });
    const QPointF centre = QRectF(button->rect()).center();
    const QPointF global = button->mapToGlobal(centre);
    clock.start();
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonPress, centre, global,
                                                Qt::LeftButton, Qt::LeftButton, Qt::NoModifier));
    QCoreApplication::postEvent(button,
                                new QMouseEvent(QEvent::MouseButtonRelease, centre, global,
                                                Qt::LeftButton, Qt::NoButton, Qt::NoModifier));
    (void)QTest::qWaitFor([&] { return acted >= 0; }, 60000);
    QObject::disconnect(connection);
    return acted;
}

struct Figures
{
    double megabytesPerSecond = 0;
    double redrawsPerSecond = 0;
    std::vector<double> clearMs; // "Clear Buffer" during the flood
    double closeMs = -1;
    double floodWaitMs = -1; // how long a 2000 ms timer took to fire during the flood
};

Figures floodRun(const QString& scheme, const std::string& greeting)
{
    HostilePeer peer(
        {greeting,
         std::string("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz\r\n"),
         std::chrono::milliseconds(0), true, std::chrono::milliseconds(120000)});
    Tmainform1 window;
    window.show();
    (void)QTest::qWaitForWindowExposed(&window);
    Figures figures;
    window.setPortName(scheme + QStringLiteral("127.0.0.1:%1").arg(peer.port()));
    QTest::mouseClick(window.findChild<QPushButton*>(QStringLiteral("Button10")), Qt::LeftButton);
    if (!QTest::qWaitFor([&window] { return window.PortOpen(); }, 10000)) {
        std::fprintf(stderr, "could not open %s\n", qPrintable(scheme));
        return figures;
    }
    qint64 received = 0;
    int redraws = 0;
    QObject::connect(&window.link(), &qv::SerialLink::chunkReceived,
                     [&](const QByteArray& chunk, const QByteArray&) { received += chunk.size(); });
    QObject::connect(window.findChild<QPlainTextEdit*>(QStringLiteral("Memo8")),
                     &QPlainTextEdit::textChanged, [&] { ++redraws; });
    QElapsedTimer clock;
    clock.start();
    runEventLoopFor(kFloodMs);
    figures.floodWaitMs = double(clock.nsecsElapsed()) / 1e6;
    figures.redrawsPerSecond = double(redraws) / (double(clock.nsecsElapsed()) / 1e9);
    auto* clear = window.findChild<QPushButton*>(QStringLiteral("Button58"));
    for (int i = 0; i < kClicks; ++i) {
        figures.clearMs.push_back(clickToAct(clear));
        runEventLoopFor(100);
    }
    const double seconds = double(clock.nsecsElapsed()) / 1e9;
    figures.megabytesPerSecond = double(received) / 1e6 / seconds;
    figures.closeMs = clickToAct(window.findChild<QPushButton*>(QStringLiteral("Button10")));
    if (window.PortOpen())
        figures.closeMs = -1;
    std::printf("# %s: %.1f MB in %.1f s, %d redraws, peer sent %.1f MB\n", qPrintable(scheme),
                double(received) / 1e6, seconds, redraws, double(peer.sent()) / 1e6);
    peer.stop();
    return figures;
}

void printFigures(const char* kind, const Figures& figures)
{
    const std::string name = std::string(" during a printable flood through ") + kind;
    // A posted click is handled ahead of the socket's notifications, so it acts fast even
    // while the loop is swamped; the timers show how swamped it is.
    bench::printRow("A 2000 ms timer" + name + " fired after (ms)",
                    bench::fixed(figures.floodWaitMs, 0), "2000", "-", "< 2200",
                    bench::yesNo(figures.floodWaitMs >= 0 && figures.floodWaitMs < 2200));
    bench::printRow("Flood rate taken in" + name + " (MB/s)",
                    bench::fixed(figures.megabytesPerSecond, 1), "-", "-", "for the record", "-");
    // Ten a second by the redraw interval, and one at each settle expiry (every 200 ms).
    bench::printRow("Receive view redraws" + name + " (per s, first 2 s)",
                    bench::fixed(figures.redrawsPerSecond, 1), "-", "-", "<= 15",
                    bench::yesNo(figures.redrawsPerSecond <= 15));
    const double clearMedian = bench::median(figures.clearMs);
    const double clearMax = figures.clearMs.empty()
                                ? -1
                                : *std::max_element(figures.clearMs.begin(), figures.clearMs.end());
    bench::printRow("Clear Buffer click to act" + name + " (ms, median / max of " +
                        std::to_string(kClicks) + ")",
                    bench::fixed(clearMedian, 1) + " / " + bench::fixed(clearMax, 1), "-", "-",
                    "< 200", bench::yesNo(clearMax >= 0 && clearMax < kTargetMs));
    bench::printRow("Close click to act" + name + " (ms)", bench::fixed(figures.closeMs, 1), "-",
                    "-", "< 200",
                    bench::yesNo(figures.closeMs >= 0 && figures.closeMs < kTargetMs));
}

} // namespace

int main(int argc, char* argv[])
{
    QApplication application(argc, argv);
    // A lost connection is not expected; if one comes, its report must not wait for a click.
    qv::setErrorReportSink([](const QString&, const QString& text) {
        std::fprintf(stderr, "error report: %s\n", qPrintable(text));
    });
    const Figures raw = floodRun(QStringLiteral("socket://"), {});
    const Figures telnet = floodRun(QStringLiteral("rfc2217://"), HostilePeer::rfc2217Ready());
    printFigures("socket://", raw);
    printFigures("rfc2217://", telnet);
    bench::printRow("Memory peak of the window after both floods (VmHWM, MiB)",
                    bench::fixed(peakMiB(), 1), "-", "-", "for the record", "-");
    return 0;
}
