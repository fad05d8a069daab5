#pragma once

#include <QObject>

class QSocketNotifier;

namespace qv::cli {

// Turns SIGINT and SIGTERM (on Windows: Ctrl+C and Ctrl+Break) into a Qt signal on the event loop,
// so Ctrl+C ends a command between two of its steps instead of in the middle of one. One instance
// at a time.
class InterruptNotifier : public QObject
{
    Q_OBJECT
public:
    explicit InterruptNotifier(QObject* parent = nullptr);
    ~InterruptNotifier() override;

    bool isInterrupted() const { return m_interrupted; }

signals:
    void interrupted();

private:
    // Invoked by name from the console's own thread on Windows.
    Q_INVOKABLE void onReadable();

    QSocketNotifier* m_notifier = nullptr;
    bool m_interrupted = false;
};

} // namespace qv::cli
