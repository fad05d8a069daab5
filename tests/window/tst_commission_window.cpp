// The Commission window: opened from the form, a plan's units on a bench port one after
// another, PASS and FAIL, rows done kept across a restart, and the form's fields never
// touched.

#include "commission_window.h"
#include "form_extras.h"
#include "sim_process.h"
#include "unit_switch.h"
#include "window_harness.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTest>

namespace {

const QByteArray kPlan =
    "tag,address,baud_rate,parity,output_variable,output_4ma,output_20ma,ad1_urv,ad1_lrv,"
    "ad1_start,ad2_urv,ad2_lrv,ad2_start,ad1_fine_tuning,ad2_fine_tuning\n"
    "LT-1,5,19200,Even,0 AD1,04.00,20.00,250,0,4,50,0,0,000,000\n"
    "LT-2,6,19200,Even,0 AD1,04.00,20.00,400,0,4,50,0,0,000,000\n";

QStringList fieldTexts(QWidget& form)
{
    QStringList texts;
    for (const QLineEdit* edit : form.findChildren<QLineEdit*>()) {
        if (edit->window() == &form) { // the form's own, not the Commission window's
            texts << edit->objectName() + u'=' + edit->text();
        }
    }
    return texts;
}

} // namespace

class CommissionWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void unitsOneAfterAnotherPassAndFail();
};

void CommissionWindowTest::unitsOneAfterAnotherPassAndFail()
{
    QTemporaryDir folder;
    const QString planPath = folder.filePath("plan.csv");
    QFile file(planPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(kPlan);
    file.close();
    SimProcess first;
    SimProcess refusing;
    QVERIFY(refusing.apply("refuse"));
    UnitSwitch bench;
    QVERIFY(bench.isValid());

    WindowHarness harness;
    Tmainform1& form = harness.window();
    const QStringList fieldsBefore = fieldTexts(form);
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    QTest::keyClick(&form, Qt::Key_M, Qt::ControlModifier);
    qv::CommissionWindow* window = form.extras().commission();
    QVERIFY(window);
    QVERIFY(window->isVisible());

    QCOMPARE(window->openPlan(planPath), QString());
    QCOMPARE(window->progress(), QStringLiteral("0 of 2 done"));
    window->setPort(bench.port());
    // The tag typed (or scanned) and Enter; the unit is connected a moment later.
    auto* tag = window->findChild<QLineEdit*>("tagEntry");
    QTest::keyClicks(tag, "lt-1");
    QTest::keyClick(tag, Qt::Key_Return);
    QTRY_COMPARE(window->rowState("LT-1"), QStringLiteral("waiting for the unit"));
    QTest::qWait(400);
    QVERIFY(bench.connectTo(first.address()));
    QTRY_COMPARE_WITH_TIMEOUT(window->verdict(), QStringLiteral("PASS"), 5000);
    QCOMPARE(window->rowState("LT-1"), QStringLiteral("done"));
    QCOMPARE(window->progress(), QStringLiteral("1 of 2 done"));
    QCOMPARE(first.config().value("address"), QStringLiteral("005"));

    // The next row waits until this unit is gone.
    window->startNextRow();
    QCOMPARE(window->rowState("LT-2"), QStringLiteral("to do"));
    bench.unplug();
    QTRY_VERIFY_WITH_TIMEOUT(
        window->findChild<QLabel*>("benchStatus")->text().startsWith("Type or scan"), 3000);
    QVERIFY(bench.connectTo(refusing.address()));
    window->startNextRow();
    QTRY_COMPARE_WITH_TIMEOUT(window->verdict(), QStringLiteral("FAIL"), 5000);
    QVERIFY2(window->rowState("LT-2").contains("the unit refused ad1_urv"),
             qPrintable(window->rowState("LT-2")));
    QCOMPARE(refusing.config().value("address"), QStringLiteral("001")); // sent last: not sent
    QCOMPARE(window->progress(), QStringLiteral("1 of 2 done"));
    window->next();
    bench.unplug();

    // The form's fields never held a unit's values.
    QCOMPARE(fieldTexts(form), fieldsBefore);

    // A restart: the row done stays done; a second window on the plan is refused while one
    // has it open.
    qv::CommissionWindow second;
    QVERIFY(second.openPlan(planPath).contains("already being commissioned"));
    delete window;
    qv::CommissionWindow restarted;
    QCOMPARE(restarted.openPlan(planPath), QString());
    QCOMPARE(restarted.rowState("LT-1"), QStringLiteral("done"));
    QCOMPARE(restarted.rowState("LT-2"), QStringLiteral("to do"));
    QCOMPARE(restarted.progress(), QStringLiteral("1 of 2 done"));
}

QTEST_MAIN(CommissionWindowTest)
#include "tst_commission_window.moc"
