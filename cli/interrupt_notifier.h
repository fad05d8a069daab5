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

// Ctrl+C or Ctrl+Break that comes while no InterruptNotifier exists (in the program's
// first moments, or during a read) ends the program at once with the interrupted status
// (130), as SIGINT does on Unix; Windows' own default would end it with another status
// (Wine's with 0, as if all had gone well). Called first thing in main; on Unix nothing.
void exitOnUnhandledInterrupt();

} // namespace qv::cli
