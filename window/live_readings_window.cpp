/*
 * Builds the Live Readings window around a poller, a reading history and a strip chart drawn from
 * that history. Each reading from the poller goes into the history, the three value labels and the
 * chart. A missed poll, a pause, a close or a stop marks a gap in the history, so the chart does
 * not join readings across it. The interval box sets the poller's interval, and Export CSV writes
 * the history as it stands.
 */
#include "live_readings_window.h"

#include "bring_to_front.h"
#include "error_report.h"
#include "file_chooser.h"
#include "live_poller.h"
#include "readings_csv.h"
#include "safe_file.h"
#include "strip_chart.h"

#include <QCloseEvent>
#include <QDoubleSpinBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTime>
#include <QVBoxLayout>

#include <cmath>

namespace qv {

namespace {

constexpr double kIntervalStepSeconds = 0.5;
// Readings this many intervals apart, or more, have a gap between them.
constexpr int kLateReadings = 3;
// The three arrays share indices 0 to 2, in the order takeReading reads utodv, ad01 and ad02. A
// series' name, label and colour must stay at the same index.
const char* const kSeriesNames[3] = {"UTODV", "AD01", "AD02"};
const char* const kValueObjectNames[3] = {"utodvValue", "ad01Value", "ad02Value"};
const char* const kSeriesColours[3] = {"#1f77b4", "#d62728", "#2ca02c"};

double seconds(std::chrono::milliseconds interval)
{
    return double(interval.count()) / 1000.0;
}

// The readings of the whole span at the shortest interval, plus one.
std::size_t historyCapacity(std::chrono::milliseconds span)
{
    // Sized for the fastest polling, so the whole span fits at any allowed interval. If the
    // shortest interval were 0.5 s, a 60 s span would get 121 places.
    return std::size_t(span / LiveReadingsWindow::kShortestInterval) + 1;
}

} // namespace

LiveReadingsWindow::LiveReadingsWindow(LineOwner& owner, QWidget* parent,
                                       std::chrono::milliseconds historySpan)
    : QWidget(parent, Qt::Window), m_history(historySpan, historyCapacity(historySpan)),
      m_poller(new LivePoller(owner, this))
{
    setObjectName(QStringLiteral("LiveReadings"));
    setWindowTitle(tr("Live Readings"));
    buildControls();
    // The poller is given its interval directly. The box's valueChanged is connected only after
    // its starting value is set, so applyInterval does not set the first interval.
    m_poller->setInterval(kDefaultInterval);
    connect(m_poller, &LivePoller::readingTaken, this, &LiveReadingsWindow::takeReading);
    connect(m_poller, &LivePoller::pollMissed, this, &LiveReadingsWindow::showMissed);
    connect(m_poller, &LivePoller::stopped, this, &LiveReadingsWindow::showStopped);
}

LiveReadingsWindow::~LiveReadingsWindow() = default;

void LiveReadingsWindow::buildControls()
{
    m_chart = new StripChart(m_history, this);

    auto* values = new QHBoxLayout;
    for (int i = 0; i < 3; ++i) {
        auto* name =
            new QLabel(QStringLiteral("<b style=\"color:%1\">%2:</b>")
                           .arg(QLatin1String(kSeriesColours[i]), QLatin1String(kSeriesNames[i])),
                       this);
        m_values[i] = new QLabel(QStringLiteral("-"), this);
        m_values[i]->setObjectName(QLatin1String(kValueObjectNames[i]));
        m_values[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
        values->addWidget(name);
        values->addWidget(m_values[i]);
        values->addSpacing(16);
    }
    values->addStretch();

    m_interval = new QDoubleSpinBox(this);
    m_interval->setObjectName(QStringLiteral("intervalBox"));
    m_interval->setRange(seconds(kShortestInterval), seconds(kLongestInterval));
    m_interval->setSingleStep(kIntervalStepSeconds);
    m_interval->setDecimals(1);
    m_interval->setSuffix(tr(" s"));
    m_interval->setValue(seconds(kDefaultInterval));
    connect(m_interval, &QDoubleSpinBox::valueChanged, this, &LiveReadingsWindow::applyInterval);

    m_pause = new QPushButton(tr("Pause"), this);
    m_pause->setObjectName(QStringLiteral("pauseButton"));
    connect(m_pause, &QPushButton::clicked, this, &LiveReadingsWindow::togglePause);
    auto* exportButton = new QPushButton(tr("Export CSV..."), this);
    exportButton->setObjectName(QStringLiteral("exportButton"));
    connect(exportButton, &QPushButton::clicked, this, &LiveReadingsWindow::exportCsv);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(tr("Interval:"), this));
    controls->addWidget(m_interval);
    controls->addWidget(m_pause);
    controls->addStretch();
    controls->addWidget(exportButton);

    m_status = new QLabel(this);
    m_status->setObjectName(QStringLiteral("statusLabel"));
    // A long reason (a device server's own words) wraps instead of running off the edge.
    m_status->setWordWrap(true);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_chart, 1);
    layout->addLayout(values);
    layout->addLayout(controls);
    layout->addWidget(m_status);
}

void LiveReadingsWindow::showAndStart()
{
    bringToFront(*this);
    // A paused window is only raised; polling resumes with the Resume button.
    if (!m_paused)
        start();
}

bool LiveReadingsWindow::isPolling() const
{
    return m_poller->isRunning();
}

void LiveReadingsWindow::closeEvent(QCloseEvent* event)
{
    m_paused = false; // opened again, it starts again
    m_poller->stop();
    // The gap keeps the chart from joining the last reading before the close to the first one
    // after reopening.
    m_history.markGap();
    m_pause->setText(tr("Resume"));
    m_status->setText(tr("Stopped: the window was closed."));
    event->accept();
}

void LiveReadingsWindow::start()
{
    m_paused = false;
    m_pause->setText(tr("Pause"));
    m_status->setText(tr("Running: Real-Time Data every %1 s.").arg(m_interval->value()));
    m_poller->start();
}

void LiveReadingsWindow::pause()
{
    m_paused = true;
    m_poller->stop();
    m_history.markGap();
    m_pause->setText(tr("Resume"));
    m_status->setText(tr("Paused."));
}

void LiveReadingsWindow::togglePause()
{
    // Goes by whether the poller is running, not by m_paused, so after a stop for a lost or closed
    // port the button starts polling again.
    if (m_poller->isRunning())
        pause();
    else
        start();
}

void LiveReadingsWindow::showStopped(const QString& why)
{
    m_history.markGap();
    m_pause->setText(tr("Resume"));
    m_status->setText(why);
}

// A reading later than kLateReadings intervals after the one before (polls held while
// settings were written, a busy line) follows a gap: the readings in between were never
// taken, and a line drawn across would show values nobody read.
void LiveReadingsWindow::takeReading(const Reading& reading)
{
    const auto& readings = m_history.readings();
    // Example: at a 1 s interval, a reading 3.5 s after the previous one exceeds 3 s and starts a
    // new line; one exactly 3 s after it does not, since the test is strict.
    if (!readings.empty() &&
        reading.time - readings.back().time > kLateReadings * m_poller->interval())
        m_history.markGap();
    m_history.add(reading);
    const std::string* texts[3] = {&reading.utodv, &reading.ad01, &reading.ad02};
    // Each byte of a value is taken as one Latin-1 character, so any byte shows as some character.
    for (int i = 0; i < 3; ++i)
        m_values[i]->setText(QString::fromLatin1(texts[i]->data(), qsizetype(texts[i]->size())));
    m_status->setText(tr("Running: last reading at %1.")
                          .arg(QTime::currentTime().toString(QStringLiteral("HH:mm:ss"))));
    m_chart->update();
}

void LiveReadingsWindow::showMissed(const QString& why)
{
    m_history.markGap();
    m_status->setText(tr("Running: %1.").arg(why));
}

// The box counts in half seconds; a typed value in between is taken to the millisecond.
void LiveReadingsWindow::applyInterval(double value)
{
    // Rounding, not truncating: 1.3 * 1000 can come out just under 1300 in floating point, and
    // lround still gives 1300 ms.
    m_poller->setInterval(std::chrono::milliseconds(std::lround(value * 1000)));
}

void LiveReadingsWindow::exportCsv()
{
    // With no readings, the operator gets an error rather than a file holding only the header.
    if (m_history.readings().empty()) {
        reportError(this, tr("There are no readings to export yet: start Live Readings with "
                             "the port open, and export once readings have arrived"));
        return;
    }
    const QString path = chooseFile(this, FileChoice::Save, tr("Export CSV"),
                                    tr("CSV files (*.csv)"), {}, QStringLiteral("csv"));
    // An empty path means the dialog was cancelled: nothing is written and the status is
    // unchanged.
    if (path.isEmpty())
        return;
    // The whole file is built in memory, the header and then one row per reading in history order,
    // and written in one replaceFile call.
    std::string text = readingsCsvHeader();
    for (const Reading& reading : m_history.readings())
        text += readingsCsvRow(reading);
    try {
        replaceFile(path, QByteArray::fromStdString(text));
    } catch (const FileError& error) {
        // On a FileError the status keeps its earlier text, since the return skips the exported
        // message.
        reportError(this, tr("Cannot write %1: %2").arg(path, error.reason()));
        return;
    }
    m_status->setText(tr("Exported %1 readings to %2.").arg(m_history.readings().size()).arg(path));
}

} // namespace qv
