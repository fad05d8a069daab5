// The Commission window: opened from the form, a plan's units on a bench port one after
// another, PASS and FAIL, each unit's change in the register (or nothing sent when it
// cannot be), rows done read from the register across a restart, and the form's fields
// never touched.

#include "commission_window.h"
#include "entry_readings.h"
#include "form_extras.h"
#include "register_store.h"
#include "sim_process.h"
#include "unit_switch.h"
#include "window_harness.h"

#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QFileInfo>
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

QString writePlan(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(kPlan) != kPlan.size()) {
        return {};
    }
    return path;
}

// One test's bench: the plan in a folder of its own, the register beside it, a simulated
// unit and the switch that connects it to the bench port.
struct Bench
{
    QTemporaryDir folder;
    QString planPath = writePlan(folder.filePath("plan.csv"));
    QString registerFile = folder.filePath("register.sqlite");
    SimProcess unit;
    UnitSwitch bench;
    bool isValid() const { return !planPath.isEmpty() && bench.isValid(); }
};

// The register's entries of `tag`, newest first.
QList<qv::RegisterEntry> entriesOf(const QString& registerFile, const QString& tag)
{
    QList<qv::RegisterEntry> entries;
    qv::HistoryFilter filter;
    filter.tag = tag;
    qv::Register::open(registerFile)->history(filter, [&](const qv::RegisterEntry& entry) {
        entries << entry;
        return true;
    });
    return entries;
}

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
    void recordsEachUnitAndReadsRowsDoneFromTheRegister();
    void registerLostWhileWaitingSendsNothing();
    void aReadingGoesIntoTheEntryWhenAsked();
#ifdef QV_HAVE_MODBUS
    void checkOnTheBusDecidesTheRow_data();
    void checkOnTheBusDecidesTheRow();
#endif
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
             qPrintable(window->rowState("LT-2") + " / " +
                        window->findChild<QLabel*>("verdictReason")->text()));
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

// Who and why go into the register with each unit; without the register's record nothing
// is sent; a restart reads the rows done from the register (not from a file beside the
// plan); a copy of the plan elsewhere starts over, and a unit already right is recorded
// as unchanged.
void CommissionWindowTest::recordsEachUnitAndReadsRowsDoneFromTheRegister()
{
    Bench setUp;
    QVERIFY(setUp.isValid());
    auto& [folder, planPath, registerFile, unit, bench] = setUp;
    qv::Register::open(registerFile)->setRequiresReason(true);
    QVERIFY(bench.connectTo(unit.address()));

    auto window = std::make_unique<qv::CommissionWindow>();
    window->setRegisterLocation(registerFile);
    window->setOperatorName("Ada Example");
    QCOMPARE(window->openPlan(planPath), QString());
    window->setPort(bench.port());

    // The register wants a reason and none is given: nothing goes to the unit.
    window->startTag("LT-1");
    QCOMPARE(window->verdict(), QStringLiteral("FAIL"));
    const QString why = window->findChild<QLabel*>("verdictReason")->text();
    QVERIFY2(why.contains("nothing was sent") && why.contains("requires a reason") &&
                 why.contains("the Reason box"),
             qPrintable(why));
    QCOMPARE(window->rowState("LT-1"), QStringLiteral("to do"));
    QTest::qWait(600);
    QCOMPARE(unit.config().value("address"), QStringLiteral("001"));
    QVERIFY(entriesOf(registerFile, "LT-1").isEmpty());

    window->setReason("loop LT-1 \"new\"; DROP TABLE entries");
    window->startTag("LT-1");
    QTRY_COMPARE_WITH_TIMEOUT(window->verdict(), QStringLiteral("PASS"), 5000);
    QCOMPARE(window->rowState("LT-1"), QStringLiteral("done"));
    QCOMPARE(unit.config().value("address"), QStringLiteral("005"));
    const QList<qv::RegisterEntry> entries = entriesOf(registerFile, "LT-1");
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[1].result, QStringLiteral("started"));
    // Both entries name the unit by its Communication Test answer, asked before the first.
    QCOMPARE(entries[1].identification, QStringLiteral("QV418K-TR SIM V1.0"));
    QCOMPARE(entries[0].identification, QStringLiteral("QV418K-TR SIM V1.0"));
    const qv::RegisterEntry& done = entries[0];
    QCOMPARE(done.result, QStringLiteral("verified"));
    QCOMPARE(done.action, QStringLiteral("commission"));
    QCOMPARE(done.operatorName, QStringLiteral("Ada Example"));
    QCOMPARE(done.reason, QStringLiteral("loop LT-1 \"new\"; DROP TABLE entries"));
    QCOMPARE(done.program, QStringLiteral("qv418k-config"));
    QCOMPARE(done.port, bench.port());
    QCOMPARE(done.plan, QFileInfo(planPath).absoluteFilePath());
    QCOMPARE(done.planHash.size(), 64);
    QVERIFY(done.asFound && done.asLeft);
    QCOMPARE(done.asFound->address, QStringLiteral("001"));
    QCOMPARE(done.asLeft->address, QStringLiteral("005"));
    QCOMPARE(done.asLeft->ad1Urv, QStringLiteral("250.0"));
    window->next();
    window.reset();

    // A restart: the row done comes from the register; nothing is kept beside the plan,
    // and another register knows of no row done.
    QVERIFY(!QFile::exists(planPath + ".done.json"));
    window = std::make_unique<qv::CommissionWindow>();
    window->setRegisterLocation(registerFile);
    QCOMPARE(window->openPlan(planPath), QString());
    QCOMPARE(window->rowState("LT-1"), QStringLiteral("done"));
    QCOMPARE(window->rowState("LT-2"), QStringLiteral("to do"));
    QCOMPARE(window->progress(), QStringLiteral("1 of 2 done"));
    window.reset();
    window = std::make_unique<qv::CommissionWindow>();
    window->setRegisterLocation(folder.filePath("other.sqlite"));
    QCOMPARE(window->openPlan(planPath), QString());
    QCOMPARE(window->progress(), QStringLiteral("0 of 2 done"));
    window.reset();

    // The same plan copied for another batch starts over; the unit already as its row
    // says gets no frame and its entry says "unchanged", which makes the row done.
    QVERIFY(QDir().mkdir(folder.filePath("batch2")));
    const QString copy = writePlan(folder.filePath("batch2/plan.csv"));
    window = std::make_unique<qv::CommissionWindow>();
    window->setRegisterLocation(registerFile);
    window->setReason("second batch");
    QCOMPARE(window->openPlan(copy), QString());
    QCOMPARE(window->rowState("LT-1"), QStringLiteral("to do"));
    window->setPort(bench.port());
    window->startTag("LT-1");
    QTRY_COMPARE_WITH_TIMEOUT(window->verdict(), QStringLiteral("PASS"), 5000);
    QVERIFY(window->findChild<QLabel*>("verdictReason")->text().contains("nothing written"));
    const qv::RegisterEntry unchanged = entriesOf(registerFile, "LT-1").first();
    QCOMPARE(unchanged.result, QStringLiteral("unchanged"));
    QCOMPARE(unchanged.identification, QStringLiteral("QV418K-TR SIM V1.0"));
    QVERIFY(unchanged.frames.isEmpty());
    QCOMPARE(unchanged.plan, QFileInfo(copy).absoluteFilePath());
    QCOMPARE(unchanged.asLeft, unchanged.asFound);
    window.reset();
    window = std::make_unique<qv::CommissionWindow>();
    window->setRegisterLocation(registerFile);
    QCOMPARE(window->openPlan(copy), QString());
    QCOMPARE(window->rowState("LT-1"), QStringLiteral("done"));
}

// With "Take a reading" ticked, a unit written and read back equal is asked one reading:
// it goes into the unit's result entry (and so its certificate) and the verdict shows it.
// Not ticked, the entry has none.
void CommissionWindowTest::aReadingGoesIntoTheEntryWhenAsked()
{
    Bench setUp;
    QVERIFY(setUp.isValid());
    auto& [folder, planPath, registerFile, unit, bench] = setUp;
    QVERIFY(bench.connectTo(unit.address()));
    qv::CommissionWindow window;
    window.setRegisterLocation(registerFile);
    window.setReason("readings");
    QCOMPARE(window.openPlan(planPath), QString());
    window.setPort(bench.port());
    auto* takeReadings = window.findChild<QCheckBox*>("takeReadings");
    QVERIFY(takeReadings);
    const struct
    {
        const char* tag;
        bool ticked;
    } cases[] = {{"LT-1", true}, {"LT-2", false}};
    for (const auto& each : cases) {
        const QString tag = QString::fromLatin1(each.tag);
        takeReadings->setChecked(each.ticked);
        window.startTag(tag);
        QTRY_COMPARE_WITH_TIMEOUT(window.verdict(), QStringLiteral("PASS"), 5000);
        const QString shown = window.findChild<QLabel*>("verdictReason")->text();
        const qv::RegisterEntry entry = entriesOf(registerFile, tag).value(0);
        QCOMPARE(entry.result, QStringLiteral("verified"));
        if (each.ticked) {
            QStringList names;
            for (const auto& [name, value] : qv::readingValues(entry.readings)) {
                names << name;
                QVERIFY2(!value.isEmpty(), qPrintable(name));
            }
            QCOMPARE(names, (QStringList{"UTODV", "AD01", "AD02"}));
            QVERIFY(qv::readingsTakenAt(entry.readings).has_value());
            QVERIFY2(shown.contains("; readings UTODV "), qPrintable(shown));
        } else {
            QVERIFY(entry.readings.isEmpty());
            QVERIFY2(!shown.contains("reading"), qPrintable(shown));
        }
        window.next();
        QTRY_VERIFY_WITH_TIMEOUT(
            window.findChild<QLabel*>("benchStatus")->text().startsWith("Type or scan"), 3000);
    }
}

// The register was open when the unit was asked for, and is gone when the unit answers:
// its first entry cannot be kept, so no frame goes to the unit, and the window says why.
void CommissionWindowTest::registerLostWhileWaitingSendsNothing()
{
    Bench setUp;
    QVERIFY(setUp.isValid());
    auto& [folder, planPath, registerFile, unit, bench] = setUp;

    qv::CommissionWindow window;
    window.setRegisterLocation(registerFile);
    window.setReason("bench");
    QCOMPARE(window.openPlan(planPath), QString());
    window.setPort(bench.port());
    window.startTag("LT-2");
    QTRY_COMPARE(window.rowState("LT-2"), QStringLiteral("waiting for the unit"));
    for (const QString suffix : {"", "-wal", "-shm"}) {
        QFile::remove(registerFile + suffix);
    }
    QVERIFY(bench.connectTo(unit.address()));
    QTRY_COMPARE_WITH_TIMEOUT(window.verdict(), QStringLiteral("FAIL"), 5000);
    const QString why = window.findChild<QLabel*>("verdictReason")->text();
    QVERIFY2(why.contains("nothing sent") && why.contains("was deleted or replaced"),
             qPrintable(why));
    QVERIFY(window.rowState("LT-2").startsWith("FAIL"));
    QCOMPARE(window.progress(), QStringLiteral("0 of 2 done"));
    QCOMPARE(unit.config().value("address"), QStringLiteral("001"));
    QCOMPARE(unit.config().value("ad1urv"), QStringLiteral("100.0"));
}

#ifdef QV_HAVE_MODBUS
void CommissionWindowTest::checkOnTheBusDecidesTheRow_data()
{
    QTest::addColumn<bool>("inPlan");        // the row's modbus_port, else the window's field
    QTest::addColumn<QString>("busCommand"); // the simulated unit's RS-485 side
    QTest::addColumn<QString>("verdict");
    QTest::addColumn<QString>("rowState");
    QTest::addColumn<QString>("registerWords");

    // Written from 001 at 9600 None to 007 at 19200 Even: the check must ask at the new
    // settings to find the unit.
    QTest::newRow("row's adapter, answers")
        << true << QString() << "PASS"
        << "done"
        << "MODBUS check passed: address 7 answered at 19200 8E1";
    QTest::newRow("window's adapter, silent")
        << false << "modbus silent"
        << "FAIL"
        << "FAIL: changed and verified, but the MODBUS "
           "check FAILED: no answer from address 7"
        << "MODBUS check FAILED: no answer from address 7 at 19200 8E1";
}

// A unit written and verified is checked on its RS-485 bus at the settings it now holds;
// silent there, it fails with the check's words and advice, its row stays to do, and its
// register entry carries the check beside the write's own result.
void CommissionWindowTest::checkOnTheBusDecidesTheRow()
{
    QFETCH(bool, inPlan);
    QFETCH(QString, busCommand);
    QFETCH(QString, verdict);
    QFETCH(QString, rowState);
    QFETCH(QString, registerWords);

    QTemporaryDir folder;
    const QString bus = folder.filePath("bus");
    SimProcess unit({"--modbus-link", bus});
    QVERIFY(unit.isRunning());
    if (!busCommand.isEmpty()) {
        QVERIFY(unit.apply(busCommand));
    }
    const QString planPath = folder.filePath("plan.csv");
    QFile file(planPath);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("tag,modbus_port,address,baud_rate,parity,output_variable,output_4ma,output_20ma,"
               "ad1_urv,ad1_lrv,ad1_start,ad2_urv,ad2_lrv,ad2_start,ad1_fine_tuning,"
               "ad2_fine_tuning\n"
               "LT-7," +
               (inPlan ? bus.toUtf8() : QByteArray()) +
               ",7,19200,Even,0 AD1,04.00,20.00,250,0,4,50,0,0,000,000\n");
    file.close();
    const QString registerFile = folder.filePath("register.sqlite");
    UnitSwitch bench;
    QVERIFY(bench.isValid());
    QVERIFY(bench.connectTo(unit.address()));

    qv::CommissionWindow window;
    window.setRegisterLocation(registerFile);
    window.setReason("bench");
    QCOMPARE(window.openPlan(planPath), QString());
    window.setPort(bench.port());
    QVERIFY(window.findChild<QLineEdit*>("modbusPort"));
    window.setModbusPort(inPlan ? QString() : bus);
    window.startTag("LT-7");
    QTRY_COMPARE_WITH_TIMEOUT(window.verdict(), verdict, 8000);
    const QString reason = window.findChild<QLabel*>("verdictReason")->text();
    QVERIFY2(window.rowState("LT-7").startsWith(rowState), qPrintable(window.rowState("LT-7")));
    QVERIFY2(reason.contains(registerWords.section(": ", 1)), qPrintable(reason));
    // A failure says what to try; the unit keeps what it took either way.
    QCOMPARE(reason.contains("; try: "), verdict == "FAIL");
    QCOMPARE(window.progress(),
             verdict == "PASS" ? QStringLiteral("1 of 1 done") : QStringLiteral("0 of 1 done"));
    QCOMPARE(unit.config().value("address"), QStringLiteral("007"));

    const QList<qv::RegisterEntry> entries = entriesOf(registerFile, "LT-7");
    QCOMPARE(entries.size(), 2);
    QCOMPARE(entries[0].result, QStringLiteral("verified"));
    QVERIFY2(entries[0].resultDetail.contains(registerWords), qPrintable(entries[0].resultDetail));
    window.next();
}
#endif

QTEST_MAIN(CommissionWindowTest)
#include "tst_commission_window.moc"
