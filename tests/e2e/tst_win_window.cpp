// The window on Windows (under Wine): the COM port named by QV_TEST_COM_PORT, whose far
// end is a fresh simulator (scripts/windows-e2e.sh maps it), opened from the COM Port box;
// Read Parameters fills every field. Without QV_TEST_COM_PORT only the error caption rule
// for the .exe name is checked.
#include "error_report.h"
#include "port_combo_box.h"
#include "window_operator.h"

#include <QScreen>
#include <QTest>

namespace {

constexpr int kAnswerTimeoutMs = 5000;

} // namespace

class WinWindowTest : public QObject
{
    Q_OBJECT
private slots:
    void errorCaptionOfTheExe();
    void readParametersFillsEveryField();
    void comItemsShowTheAdaptersFoundThere();
    void windowStandsWithinTheScreen();
};

void WinWindowTest::errorCaptionOfTheExe()
{
    QCOMPARE(qv::composeErrorReport("qv418k-config.exe", "Error opening serial port").caption,
             QString("qv418k-config"));
}

void WinWindowTest::readParametersFillsEveryField()
{
    const QString port = qEnvironmentVariable("QV_TEST_COM_PORT");
    if (port.isEmpty())
        QSKIP("QV_TEST_COM_PORT names no COM port mapped to the simulator");
    WindowOperator op;
    QVERIFY(op.open(port));
    op.click("Button32");
    QCOMPARE(op.shown("discomm"), QString("PPPPPP#CHEACK1#"));
    // A fresh simulator's factory settings: address 1, 9600 baud (index 3), no parity,
    // output on AD1 from 4 to 20 mA, no fine-tuning, AD1 0..100 from 4, AD2 0..50 from 0.
    const QString expected = "address=001 baud=3 parity=0 variable=0 ma4=04.00 ma20=20.00 "
                             "pz1=000 pz2=000 ad1urv=100.0 ad1lrv=000.0 ad1start=004.0 "
                             "ad2urv=050.0 ad2lrv=000.0 ad2start=000.0";
    QTRY_COMPARE_WITH_TIMEOUT(parameterLine(op.parameters()), expected, kAnswerTimeoutMs);
    QCOMPARE(op.takeReports(), QStringList());
}

// Two USB adapters at COM3 and COM12 (Windows names them so, in any case): the items
// "COM3" and "COM12" keep their text and show which adapter is which; COM21 follows the
// items.
void WinWindowTest::comItemsShowTheAdaptersFoundThere()
{
    const auto adapter = [](const QString& name, const QString& serial, quint16 product) {
        qv::FoundPort port;
        port.name = name;
        port.description = "USB Serial Port";
        port.manufacturer = "FTDI";
        port.serialNumber = serial;
        port.vendorId = 0x0403;
        port.productId = product;
        return port;
    };
    WindowOperator op;
    auto* box = op.control<PortComboBox>("SPREALCOM");
    QVERIFY(box);
    box->setPortSource([&] {
        return QList<qv::FoundPort>{adapter("com3", "A10K3XYZ", 0x6001),
                                    adapter("COM12", "B20K4ABC", 0x6015),
                                    adapter("COM21", "", 0x6001)};
    });
    box->showPopup();
    QCOMPARE(box->count(), 20);
    const auto row = [box](int index, int role) {
        return box->model()->index(index, 0).data(role).toString();
    };
    QCOMPARE(row(2, Qt::EditRole), QString("COM3"));
    QCOMPARE(row(2, Qt::DisplayRole),
             QString("COM3  \u2014  USB Serial Port, FTDI, serial A10K3XYZ, USB 0403:6001"));
    QCOMPARE(row(11, Qt::EditRole), QString("COM12"));
    QCOMPARE(row(11, Qt::ToolTipRole),
             QString("USB Serial Port, FTDI, serial B20K4ABC, USB 0403:6015"));
    QCOMPARE(row(3, Qt::DisplayRole), QString("COM4"));
    QCOMPARE(row(19, Qt::EditRole), QString("COM21"));
    box->hidePopup();
    QCOMPARE(box->currentText(), QString("COM1"));
}

// Wine's offscreen screen (800 x 800) is too small for the form's (331, 273): the window
// moves just enough to fit.
void WinWindowTest::windowStandsWithinTheScreen()
{
    WindowOperator op;
    Tmainform1& window = op.window();
    QVERIFY(QTest::qWaitForWindowExposed(&window));
    QTRY_COMPARE(window.frameGeometry().size(), QSize(628, 541));
    const QRect available = window.screen()->availableGeometry();
    QCOMPARE(available, QRect(0, 0, 800, 800));
    QTRY_COMPARE(window.frameGeometry().topLeft(), QPoint(800 - 628, 800 - 541));
    QVERIFY(available.contains(window.frameGeometry()));
}

QTEST_MAIN(WinWindowTest)
#include "tst_win_window.moc"
