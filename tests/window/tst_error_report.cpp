// The error report: its caption and period rule, the test sink and the real modal box.

#include "error_report.h"
#include "window_harness.h"

#include <QApplication>
#include <QDialog>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>
#include <QTimer>

class ErrorReportTest : public QObject
{
    Q_OBJECT
private slots:
    void captionIsProgramNameWithLowerCaseTail_data();
    void captionIsProgramNameWithLowerCaseTail();
    void periodAddedAfterCharactersSortingAfterPeriod_data();
    void periodAddedAfterCharactersSortingAfterPeriod();
    void sinkReceivesWhatTheBoxWouldShow();
    void realBoxIsModalCriticalWithOk();
    void failuresWhileABoxIsOpenAreNotStacked();
    void boxBelongsToTheWindowThatTakesInput_data();
    void boxBelongsToTheWindowThatTakesInput();
};

void ErrorReportTest::captionIsProgramNameWithLowerCaseTail_data()
{
    QTest::addColumn<QString>("programFileName");
    QTest::addColumn<QString>("caption");
    const auto row = [](const char* sentence, const QString& programFileName,
                        const QString& caption) {
        QTest::newRow(sentence) << programFileName << caption;
    };
    row("the program's own name stays as it is", "qv418k-config", "qv418k-config");
    row("upper case and an extension", "QV418K-CONFIG.EXE", "Qv418k-config");
    row("the first character keeps its case", "QV418K.Config", "Qv418k");
    row("a lower-case first character is not raised", "tool.v2.exe", "tool");
    row("a one-letter name", "q", "q");
    row("mixed case after the first", "qV418K-Config", "qv418k-config");
}

void ErrorReportTest::captionIsProgramNameWithLowerCaseTail()
{
    QFETCH(QString, programFileName);
    QFETCH(QString, caption);
    QCOMPARE(qv::composeErrorReport(programFileName, "Failure").caption, caption);
}

void ErrorReportTest::periodAddedAfterCharactersSortingAfterPeriod_data()
{
    QTest::addColumn<QString>("message");
    QTest::addColumn<QString>("text");
    const auto row = [](const char* sentence, const QString& message, const QString& text) {
        QTest::newRow(sentence) << message << text;
    };
    row("a letter gets a period", "Error opening serial port", "Error opening serial port.");
    row("a trailing blank gets none", "File handle is not a comm handle ",
        "File handle is not a comm handle ");
    row("a period gets no second one", "Stopped.", "Stopped.");
    row("a comma sorts before the period", "a,", "a,");
    row("a hyphen sorts before the period", "a-", "a-");
    row("a slash sorts after the period", "a/", "a/.");
    row("a digit gets a period", "code 7", "code 7.");
    row("a quote sorts before the period", "'x'", "'x'");
    row("an empty message stays empty", "", "");
}

void ErrorReportTest::periodAddedAfterCharactersSortingAfterPeriod()
{
    QFETCH(QString, message);
    QFETCH(QString, text);
    QCOMPARE(qv::composeErrorReport("qv418k-config", message).text, text);
}

void ErrorReportTest::sinkReceivesWhatTheBoxWouldShow()
{
    QStringList seen;
    qv::setErrorReportSink(
        [&](const QString& caption, const QString& text) { seen << caption << text; });
    qv::reportError(nullptr, "Error opening serial port");
    qv::setErrorReportSink({});
    // This test program's file name stands in for the application's.
    QCOMPARE(seen, QStringList({"tst_window_error_report", "Error opening serial port."}));
}

void ErrorReportTest::realBoxIsModalCriticalWithOk()
{
    QMessageBox::Icon icon = QMessageBox::NoIcon;
    QString caption, text;
    bool modal = false;
    QMessageBox::StandardButtons buttons;
    // Looks for the box while it is open, then answers it with OK.
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        QMessageBox* box = nullptr;
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<QMessageBox*>(widget);
                candidate && candidate->isVisible())
                box = candidate;
        }
        if (!box)
            return;
        answer.stop();
        modal = box->isModal() && QApplication::activeModalWidget() == box;
        icon = box->icon();
        caption = box->windowTitle();
        text = box->text();
        buttons = box->standardButtons();
        box->button(QMessageBox::Ok)->click();
    });
    answer.start(20);
    // Returns only once the box has been closed.
    qv::reportError(nullptr, "Error opening serial port");
    QVERIFY(modal);
    QCOMPARE(icon, QMessageBox::Critical);
    QCOMPARE(caption, QString("tst_window_error_report"));
    QCOMPARE(text, QString("Error opening serial port."));
    QCOMPARE(buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

// Failures raised from the open box's event loop (a device server repeating a faulty
// answer): never a second box over the first; a repeat of the open text is dropped, of
// the others the latest is shown after the open box closes. Before, each nested a box.
void ErrorReportTest::failuresWhileABoxIsOpenAreNotStacked()
{
    const auto openBoxes = visibleMessageBoxes;
    qsizetype most = 0;
    QStringList shown;
    // Raises failures while the first box is open, then answers each box it finds.
    int ticks = 0;
    QTimer operatorAndPeer;
    connect(&operatorAndPeer, &QTimer::timeout, this, [&] {
        ++ticks;
        const QList<QMessageBox*> boxes = openBoxes();
        most = std::max(most, boxes.size());
        if (ticks == 2)
            qv::reportError(nullptr, "MR485B:x");
        if (ticks == 3)
            qv::reportError(nullptr, "second failure");
        if (ticks == 4)
            qv::reportError(nullptr, "third failure");
        if (ticks == 5)
            qv::reportError(nullptr, "MR485B:x");
        if (ticks >= 6 && !boxes.isEmpty()) {
            shown << boxes.last()->text();
            boxes.last()->button(QMessageBox::Ok)->click();
        }
    });
    operatorAndPeer.start(20);
    // A timer's slot that opens a nested box blocks that timer; this one ends such a run.
    QTimer rescue;
    connect(&rescue, &QTimer::timeout, this, [&] {
        most = std::max(most, openBoxes().size());
        for (QMessageBox* box : openBoxes())
            box->button(QMessageBox::Ok)->click();
    });
    rescue.start(5000);
    qv::reportError(nullptr, "MR485B:x");
    operatorAndPeer.stop();
    rescue.stop();
    QCOMPARE(most, 1);
    QCOMPARE(shown, QStringList({"MR485B:x.", "third failure."}));
    QVERIFY(openBoxes().isEmpty());
}

void ErrorReportTest::boxBelongsToTheWindowThatTakesInput_data()
{
    QTest::addColumn<bool>("dialogOpen");
    QTest::addColumn<bool>("raisedByTheDialog");
    QTest::newRow("the form alone") << false << false;
    QTest::newRow("raised for the form while a dialog holds it") << true << false;
    QTest::newRow("raised by the dialog's own work") << true << true;
}

// A failure the form reports while a window-modal dialog (Write Settings) holds it: a box
// owned by the form gave the focus back to the form when closed, where Escape, Return and
// Alt+F4 do nothing while the dialog is up.
void ErrorReportTest::boxBelongsToTheWindowThatTakesInput()
{
    QFETCH(bool, dialogOpen);
    QFETCH(bool, raisedByTheDialog);
    WindowHarness harness;
    qv::setErrorReportSink({}); // the real box
    Tmainform1& form = harness.window();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QDialog dialog(&form);
    dialog.setWindowModality(Qt::WindowModal);
    if (dialogOpen) {
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
    }
    QWidget* const expectedOwner = dialogOpen ? static_cast<QWidget*>(&dialog) : &form;

    QWidget* owner = nullptr;
    QTimer answer;
    connect(&answer, &QTimer::timeout, this, [&] {
        const QList<QMessageBox*> boxes = visibleMessageBoxes();
        if (boxes.isEmpty())
            return;
        answer.stop();
        owner = boxes.first()->parentWidget();
        QTest::keyClick(boxes.first(), Qt::Key_Return);
    });
    answer.start(20);
    qv::reportError(raisedByTheDialog ? static_cast<QWidget*>(&dialog) : &form,
                    "Connection to /dev/ttyUSB0 lost");
    QCOMPARE(owner, expectedOwner);
    QTRY_COMPARE(QApplication::activeWindow(), expectedOwner);
    QVERIFY(visibleMessageBoxes().isEmpty());
}

QTEST_MAIN(ErrorReportTest)
#include "tst_error_report.moc"
