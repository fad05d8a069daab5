#include "error_report.h"

#include <QApplication>
#include <QCoreApplication>
#include <QFileInfo>
#include <QMessageBox>
#include <QPointer>

#include <optional>
#include <utility>

namespace qv {

namespace {

// Messages whose last character sorts after this one end with an added period.
constexpr QChar kSentenceEnd = u'.';

ErrorReportSink& reportSink()
{
    static ErrorReportSink sink;
    return sink;
}

// The program file's name up to its first period, every character after the first in
// lower case; the first is kept as it stands ("QV418K.Config" gives "Qv418k").
QString applicationTitle(const QString& programFileName)
{
    const QString stem = programFileName.section(u'.', 0, 0);
    return stem.left(1) + stem.mid(1).toLower();
}

QString sentence(const QString& message)
{
    if (!message.isEmpty() && message.back() > kSentenceEnd)
        return message + kSentenceEnd;
    return message;
}

// The window the box belongs to. A modal window (Write Settings over the form) blocks the
// one a failure was raised for: a box owned by the blocked window would hand the focus
// back to it when closed, where no key acts. So the box belongs to the modal window then.
QWidget* owningWindow(QWidget* raisedFor)
{
    QWidget* modal = QApplication::activeModalWidget();
    if (modal == nullptr ||
        (raisedFor != nullptr && (raisedFor->window() == modal || modal->isAncestorOf(raisedFor))))
        return raisedFor;
    return modal;
}

// After a box the focus goes to a window that takes input: the modal window still open,
// if any, else the window the box belonged to.
void returnFocus(QWidget* owner)
{
    QWidget* target = QApplication::activeModalWidget();
    if (target == nullptr && owner != nullptr)
        target = owner->window();
    if (target != nullptr && target->isVisible()) {
        target->raise();
        target->activateWindow();
    }
}

} // namespace

ErrorReport composeErrorReport(const QString& programFileName, const QString& message)
{
    return {applicationTitle(programFileName), sentence(message)};
}

// At most one box is open at a time. The box runs its own event loop, so a failure can be
// raised while it is open (a device server repeating a faulty answer raised a new one
// every 300 ms, each box nested in the last). Such a failure is not stacked: a repeat of
// the open report is dropped, and of the others only the latest waits and is shown once
// the open box is closed. Every report not shown goes to standard error, so none is lost
// without trace.
void reportError(QWidget* parent, const QString& message)
{
    static bool boxOpen = false;
    static QString shownText;
    static std::optional<std::pair<QPointer<QWidget>, QString>> waiting;

    const QString programFileName = QFileInfo(QCoreApplication::applicationFilePath()).fileName();
    const ErrorReport report = composeErrorReport(programFileName, message);
    if (reportSink()) {
        reportSink()(report.caption, report.text);
        return;
    }
    if (boxOpen) {
        if (report.text != shownText) {
            if (waiting)
                qWarning("%s (not shown: a later error replaced it)", qPrintable(waiting->second));
            waiting.emplace(parent, report.text);
        } else {
            qWarning("%s (again, while its report was open)", qPrintable(report.text));
        }
        return;
    }
    boxOpen = true;
    std::optional<std::pair<QPointer<QWidget>, QString>> next{{parent, report.text}};
    while (next) {
        shownText = next->second;
        const QPointer<QWidget> owner = owningWindow(next->first.data());
        {
            QMessageBox box(QMessageBox::Critical, report.caption, shownText, QMessageBox::Ok,
                            owner.data());
            box.exec();
        }
        returnFocus(owner.data());
        next = std::exchange(waiting, std::nullopt);
    }
    shownText.clear();
    boxOpen = false;
}

void setErrorReportSink(ErrorReportSink sink)
{
    reportSink() = std::move(sink);
}

} // namespace qv
