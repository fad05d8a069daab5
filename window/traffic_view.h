#pragma once

#include "traffic_log.h"

#include <QObject>
#include <QWidget>

class QAction;
class QLabel;
class QPlainTextEdit;
class QTimer;

namespace qv {

class SerialLink;
class TrafficWindow;

// Records the link's traffic from the start (a log of the last 10,000 entries) and offers
// "Traffic...", which shows it in a window of its own made the first time it is wanted.
class TrafficView : public QObject
{
    Q_OBJECT
public:
    // The action is added to `form`, so its shortcut works anywhere in the form's window.
    TrafficView(SerialLink& link, QWidget& form);

    QAction* action() const { return m_action; }
    const TrafficLog& log() const { return m_log; }
    const TrafficRecorder& recorder() const { return m_recorder; }

    void show();
    // The window once it has been opened; null before.
    TrafficWindow* window() const { return m_window; }

private:
    QWidget& m_form;
    TrafficLog m_log;
    TrafficRecorder m_recorder;
    QAction* m_action;
    TrafficWindow* m_window = nullptr;
};

// "Traffic": every entry of the log as a line (time in ms since start, port, direction,
// bytes with hex for the unprintable ones), newest last, and "Save Log...". New entries
// are shown in batches a few times a second, so a flood of bytes never holds up the
// event loop.
class TrafficWindow : public QWidget
{
    Q_OBJECT
public:
    static constexpr int kRefreshMs = 150;
    // A line in the view shows at most this many characters of its data; the saved log
    // holds every byte.
    static constexpr qsizetype kShownDataLimit = 600;

    TrafficWindow(const TrafficLog& log, const TrafficRecorder& recorder,
                  QWidget* parent = nullptr);

    // The lines shown, as the operator sees them.
    QString shownText() const;
    void saveLog();

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void entryRecorded();
    void refresh();
    void rebuild();
    void showCount();

    const TrafficLog& m_log;
    const TrafficRecorder& m_recorder;
    QPlainTextEdit* m_view;
    QLabel* m_count;
    QTimer* m_refreshTimer;
    // Entries ever recorded, and how many of them the view has been given.
    qint64 m_recorded = 0;
    qint64 m_shown = 0;
};

// The line the Traffic window shows for an entry: the log's line, its data cut at `limit`
// characters with a note of how many bytes the entry holds.
QString shownTrafficLine(const TrafficEntry& entry, qsizetype limit);

} // namespace qv
