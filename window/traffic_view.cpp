/*
 * Records a serial link's traffic into a log and shows that log in a window made on first use.
 * TrafficView owns the TrafficLog and the TrafficRecorder, and its action calls show().
 * TrafficWindow reads both through const references and counts each recorded signal. A single-shot
 * timer then appends only the entries the window has not shown yet, and the whole text is rebuilt
 * when the log has moved past what was shown.
 */
#include "traffic_view.h"

#include "bring_to_front.h"
#include "error_report.h"
#include "file_chooser.h"
#include "safe_file.h"

#include <QAction>
#include <QFontDatabase>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>

namespace qv {

TrafficView::TrafficView(SerialLink& link, QWidget& form)
    : QObject(&form), m_form(form), m_recorder(link)
{
    // m_recorder is declared after m_log, so it is destroyed first and never outlives the log it
    // writes into.
    m_recorder.setLog(&m_log);
    m_action = new QAction(tr("Traffic..."), this);
    m_action->setObjectName(QStringLiteral("actionTraffic"));
    m_action->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_T));
    m_action->setShortcutContext(Qt::WindowShortcut);
    form.addAction(m_action);
    connect(m_action, &QAction::triggered, this, &TrafficView::show);
}

void TrafficView::show()
{
    // Made on first use with the form as parent, so it is deleted with the form; later calls only
    // raise it.
    if (m_window == nullptr)
        m_window = new TrafficWindow(m_log, m_recorder, &m_form);
    bringToFront(*m_window);
}

QString shownTrafficLine(const TrafficEntry& entry, qsizetype limit)
{
    QByteArray line = formatTrafficLine(entry);
    line.chop(1); // the newline
    // The data starts after the last tab. With no tab, lastIndexOf gives -1, dataStart becomes 0
    // and the whole line counts as data.
    const qsizetype dataStart = line.lastIndexOf('\t') + 1;
    // Example: limit 600 and a data part of 900 characters: the first 600 are kept, followed by
    // the byte count of entry.data, not the number of characters shown.
    if (line.size() - dataStart > limit) {
        line.truncate(dataStart + limit);
        line.append(QByteArray(" ... (") + QByteArray::number(entry.data.size()) + " bytes)");
    }
    return QString::fromLatin1(line);
}

TrafficWindow::TrafficWindow(const TrafficLog& log, const TrafficRecorder& recorder,
                             QWidget* parent)
    : QWidget(parent, Qt::Window), m_log(log), m_recorder(recorder),
      m_view(new QPlainTextEdit(this)), m_count(new QLabel(this)), m_refreshTimer(new QTimer(this))
{
    setObjectName(QStringLiteral("Traffic"));
    setWindowTitle(tr("Traffic"));
    resize(720, 420);

    m_view->setObjectName(QStringLiteral("trafficView"));
    m_view->setAccessibleName(tr("Traffic"));
    m_view->setReadOnly(true);
    m_view->setLineWrapMode(QPlainTextEdit::NoWrap);
    // The view drops its oldest lines beyond the log's capacity, so it never holds more than the
    // log keeps.
    m_view->setMaximumBlockCount(int(log.capacity()));
    m_view->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
    // A tab stop every nine digit widths keeps the tab-separated fields in columns.
    m_view->setTabStopDistance(m_view->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 9);

    auto* save = new QPushButton(tr("Save Log..."), this);
    save->setObjectName(QStringLiteral("saveLogButton"));
    connect(save, &QPushButton::clicked, this, &TrafficWindow::saveLog);
    m_count->setObjectName(QStringLiteral("trafficCount"));

    auto* buttons = new QHBoxLayout;
    buttons->addWidget(m_count);
    buttons->addStretch();
    buttons->addWidget(save);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Time (ms since start), port, direction (> sent, < received, "
                                    "* port event), bytes (\\xHH for unprintable ones):"),
                                 this));
    layout->addWidget(m_view, 1);
    layout->addLayout(buttons);

    m_refreshTimer->setInterval(kRefreshMs);
    m_refreshTimer->setSingleShot(true);
    connect(m_refreshTimer, &QTimer::timeout, this, &TrafficWindow::refresh);
    connect(&recorder, &TrafficRecorder::recorded, this, &TrafficWindow::entryRecorded);
    // The count starts at every entry ever recorded, dropped ones included, so m_recorded -
    // m_shown is the number of entries newer than the view.
    m_recorded = log.size() + log.dropped();
}

// Only counts: the view catches up when the refresh timer runs.
void TrafficWindow::entryRecorded()
{
    ++m_recorded;
    // A hidden window only counts; showEvent rebuilds from the log, so no entry is missed.
    if (isVisible() && !m_refreshTimer->isActive())
        m_refreshTimer->start();
}

void TrafficWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    rebuild();
}

void TrafficWindow::hideEvent(QHideEvent* event)
{
    QWidget::hideEvent(event);
    m_refreshTimer->stop();
}

// Appends the entries recorded since the last refresh that the log still holds.
void TrafficWindow::refresh()
{
    const qint64 fresh = m_recorded - m_shown;
    if (fresh <= 0)
        return;
    // When at least as many entries arrived as the log holds, the whole log is new to the view, so
    // the text is rebuilt. Otherwise only the tail is appended. Example: log size 10000 and fresh
    // 120 append entries 9880 to 9999.
    if (fresh >= m_log.size()) {
        rebuild();
        return;
    }
    QStringList lines;
    lines.reserve(fresh);
    for (qsizetype i = m_log.size() - fresh; i < m_log.size(); ++i)
        lines.append(shownTrafficLine(m_log.at(i), kShownDataLimit));
    QScrollBar* bar = m_view->verticalScrollBar();
    // The view scrolls on only if it was already at the bottom, so an operator reading older lines
    // is not moved.
    const bool atEnd = bar->value() == bar->maximum();
    m_view->appendPlainText(lines.join(QLatin1Char('\n')));
    if (atEnd)
        bar->setValue(bar->maximum());
    m_shown = m_recorded;
    showCount();
}

void TrafficWindow::rebuild()
{
    QStringList lines;
    lines.reserve(m_log.size());
    for (qsizetype i = 0; i < m_log.size(); ++i)
        lines.append(shownTrafficLine(m_log.at(i), kShownDataLimit));
    m_view->setPlainText(lines.join(QLatin1Char('\n')));
    m_view->verticalScrollBar()->setValue(m_view->verticalScrollBar()->maximum());
    m_shown = m_recorded;
    showCount();
}

void TrafficWindow::showCount()
{
    // %n selects the translated plural form for the entry count.
    if (m_log.dropped() == 0)
        m_count->setText(tr("%n entries", nullptr, int(m_log.size())));
    else
        m_count->setText(tr("The last %1 entries (%2 older ones dropped)")
                             .arg(m_log.size())
                             .arg(m_log.dropped()));
}

QString TrafficWindow::shownText() const
{
    return m_view->toPlainText();
}

// Writes the whole log; an earlier file of that name is replaced only once the new one
// is complete.
void TrafficWindow::saveLog()
{
    const QString path = chooseFile(this, FileChoice::Save, tr("Save Log"),
                                    tr("Traffic logs (*.log);;All files (*)"));
    if (path.isEmpty())
        return;
    try {
        // The file gets the full text of every entry, not the shortened lines the view shows; only
        // a FileError is reported here.
        replaceFile(path, m_log.toText(m_recorder.started()));
    } catch (const FileError& failure) {
        reportError(this, tr("The log was not saved: %1").arg(QString::fromUtf8(failure.what())));
    }
}

} // namespace qv
