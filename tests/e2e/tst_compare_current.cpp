// Compare with Unit against the simulated instrument: a comparison says which port it read
// and when, and holds only until something is written to the unit or the port goes; from
// then on it writes and copies nothing until the unit is read again.

#include "compare_window.h"
#include "e2e_steps.h"
#include "form_extras.h"
#include "sim_process.h"
#include "unit_actions.h"
#include "window_operator.h"
#include "write_all_dialog.h"

#include <QApplication>
#include <QPushButton>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTest>

#include <memory>

namespace {

constexpr int kWriteMs = 20000;

// What the operator does after the unit was read.
enum class After {
    WriteDiffering,
    WriteAll,
    FormSetButton,
    ClosePort,
    OpenAnotherPort,
    RealTimeData,
    ReadParameters,
};

} // namespace

Q_DECLARE_METATYPE(After)

class TestCompareCurrent : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void namesThePortAndTheTimeOfTheRead();
    void comparisonHoldsOnlyUntilTheUnitOrThePortChanges_data();
    void comparisonHoldsOnlyUntilTheUnitOrThePortChanges();
    void readAgainMakesItCurrent();

private:
    qv::UnitActions& actions() { return m_operator->window().extras().unitActions(); }
    // Reads the unit into the fields, changes two of them and compares with the unit.
    qv::CompareWindow* compareWithDifferences();
    bool waitForWriteDialog();

    std::unique_ptr<SimProcess> m_sim;
    std::unique_ptr<WindowOperator> m_operator;
};

void TestCompareCurrent::init()
{
    m_sim = std::make_unique<SimProcess>();
    QVERIFY(m_sim->isRunning());
    m_operator = std::make_unique<WindowOperator>();
    QVERIFY(m_operator->open(m_sim->address()));
    QApplication::setActiveWindow(&m_operator->window());
    QVERIFY(QTest::qWaitForWindowActive(&m_operator->window()));
}

void TestCompareCurrent::cleanup()
{
    m_operator.reset();
    if (m_sim)
        QVERIFY(m_sim->stop());
    m_sim.reset();
}

qv::CompareWindow* TestCompareCurrent::compareWithDifferences()
{
    if (!readParametersMatchesInstrument(*m_operator, *m_sim))
        return nullptr;
    m_operator->retype("Station", "17"); // the unit's 001
    m_operator->retype("AD1H", "120.5"); // the unit's 100.0
    actions().compareWithUnit();
    qv::CompareWindow* compare = actions().compareWindow();
    if (compare == nullptr ||
        !QTest::qWaitFor([&] { return compare->writeButton()->isEnabled(); }, 5000))
        return nullptr;
    return compare;
}

bool TestCompareCurrent::waitForWriteDialog()
{
    qv::WriteAllDialog* dialog = actions().writeDialog();
    if (dialog == nullptr)
        return false;
    return QTest::qWaitFor([dialog] { return !dialog->isRunning(); }, kWriteMs);
}

void TestCompareCurrent::namesThePortAndTheTimeOfTheRead()
{
    qv::CompareWindow* compare = compareWithDifferences();
    QVERIFY(compare != nullptr);
    const QRegularExpression named(QStringLiteral("\\(unit on %1, read at \\d\\d:\\d\\d:\\d\\d\\)$")
                                       .arg(QRegularExpression::escape(m_sim->address())));
    QVERIFY2(named.match(compare->statusText()).hasMatch(), qPrintable(compare->statusText()));
    QVERIFY(compare->isCurrentUnitComparison());
    QCOMPARE(compare->againButton()->text(), QStringLiteral("Read Again"));
}

void TestCompareCurrent::comparisonHoldsOnlyUntilTheUnitOrThePortChanges_data()
{
    QTest::addColumn<After>("after");
    QTest::addColumn<bool>("current");
    QTest::newRow("Write Differing Settings") << After::WriteDiffering << false;
    QTest::newRow("Write All") << After::WriteAll << false;
    QTest::newRow("the form's Set button") << After::FormSetButton << false;
    QTest::newRow("the port closed") << After::ClosePort << false;
    QTest::newRow("another port opened") << After::OpenAnotherPort << false;
    QTest::newRow("Real-Time Data (a query)") << After::RealTimeData << true;
    QTest::newRow("Read Parameters (a query)") << After::ReadParameters << true;
}

// The old values must neither be copied into the fields nor written back: an operator who
// trusted them would undo what was just written, or write to another unit.
void TestCompareCurrent::comparisonHoldsOnlyUntilTheUnitOrThePortChanges()
{
    QFETCH(After, after);
    QFETCH(bool, current);
    qv::CompareWindow* compare = compareWithDifferences();
    QVERIFY(compare != nullptr);

    std::unique_ptr<SimProcess> other;
    switch (after) {
    case After::WriteDiffering:
        QTest::mouseClick(compare->writeButton(), Qt::LeftButton);
        QVERIFY(waitForWriteDialog());
        QVERIFY2(actions().writeDialog()->statusText().startsWith("Written and verified"),
                 qPrintable(actions().writeDialog()->statusText()));
        break;
    case After::WriteAll:
        actions().writeAll();
        QVERIFY(waitForWriteDialog());
        break;
    case After::FormSetButton:
        m_operator->click("Button4");
        QTRY_COMPARE(m_sim->config().value("address"), QStringLiteral("017"));
        break;
    case After::ClosePort:
        m_operator->click("Button10");
        QTRY_VERIFY(!m_operator->window().PortOpen());
        break;
    case After::OpenAnotherPort:
        m_operator->click("Button10");
        QTRY_VERIFY(!m_operator->window().PortOpen());
        other = std::make_unique<SimProcess>();
        QVERIFY(m_operator->open(other->address()));
        break;
    case After::RealTimeData:
        m_operator->click("Button124");
        QTest::qWait(500);
        break;
    case After::ReadParameters:
        m_operator->click("Button32");
        QTest::qWait(500);
        break;
    }

    QCOMPARE(compare->isCurrentUnitComparison(), current);
    QCOMPARE(compare->writeButton()->isEnabled(), current && after != After::WriteDiffering);
    QCOMPARE(compare->copyButton()->isEnabled(), current);
    QCOMPARE(compare->statusText().startsWith("Out of date: "), !current);
    if (current)
        return;
    QVERIFY(compare->againButton()->isEnabled());

    // Pressed anyway (a shortcut, a click that was on its way): nothing is sent or copied.
    QSignalSpy frames(&m_operator->window().link(), &qv::SerialLink::frameSent);
    const QString station = m_operator->shown("Station");
    compare->writeDiffering();
    compare->copyUnitValues();
    QTest::qWait(300);
    QCOMPARE(frames.count(), 0);
    QCOMPARE(m_operator->shown("Station"), station);
    if (other)
        QVERIFY(other->stop());
}

void TestCompareCurrent::readAgainMakesItCurrent()
{
    qv::CompareWindow* compare = compareWithDifferences();
    QVERIFY(compare != nullptr);
    m_operator->click("Button4"); // the address goes to the unit
    QTRY_VERIFY(!compare->isCurrentUnitComparison());
    QTest::mouseClick(compare->againButton(), Qt::LeftButton);
    QTRY_VERIFY_WITH_TIMEOUT(compare->isCurrentUnitComparison(), 5000);
    // The unit now holds the address; only the range still differs.
    QVERIFY2(compare->statusText().startsWith("1 setting(s) differ"),
             qPrintable(compare->statusText()));
    QVERIFY(compare->copyButton()->isEnabled());
    QTest::mouseClick(compare->copyButton(), Qt::LeftButton);
    QCOMPARE(m_operator->shown("AD1H"), QStringLiteral("100.0"));
    QCOMPARE(m_operator->shown("Station"), QStringLiteral("017"));
}

QTEST_MAIN(TestCompareCurrent)
#include "tst_compare_current.moc"
