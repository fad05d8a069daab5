// What the window offers beyond its form: the context menu and shortcuts, the port name
// given at start, the COM Port box's found ports, and settings to and from files.

#include "file_chooser.h"
#include "form_extras.h"
#include "live_readings_window.h"
#include "port_combo_box.h"
#include "serial_link.h"
#include "traffic_view.h"
#include "window_harness.h"

#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QDir>
#include <QFile>
#include <QGroupBox>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <cerrno>
#include <cstring>
#include <sys/mount.h>
#include <sys/stat.h>

namespace {

// The port box's fixed items at start, COM1 to COM19 in that order: nineteen entries, so the first
// found port added after them sits at model row 19. Tests compare whole item lists against this,
// with found ports appended after it.
const QStringList kComItems = [] {
    QStringList items;
    for (int port = 1; port <= 19; ++port)
        items << QString("COM%1").arg(port);
    return items;
}();

// Fills only the name and the three text details; any other member of the found port, such as the
// vendor and product ids set in comItemShowsTheDetailsOfThePortItNames, keeps its default.
qv::FoundPort port(const QString& name, const QString& description = {},
                   const QString& manufacturer = {}, const QString& serial = {})
{
    qv::FoundPort found;
    found.name = name;
    found.description = description;
    found.manufacturer = manufacturer;
    found.serialNumber = serial;
    return found;
}

// Carries all three details, so its list entry shows description, manufacturer and serial
// together; the next fixture has an empty manufacturer and serial.
const qv::FoundPort kFtdi = port("/dev/ttyUSB0", "FT232R USB UART", "FTDI", "A10K3XYZ");
const qv::FoundPort kAcm = port("/dev/ttyACM0", "USB Serial", "", "");
const qv::FoundPort kLegacy = port("/dev/ttyS0"); // COM1 names it already
const qv::FoundPort kCh340 = port("/dev/ttyUSB1", "USB2.0-Serial", "QinHeng", "");

// Item texts in model order, which is the text a COM item keeps even when its list entry also
// shows details.
QStringList itemTexts(const QComboBox* combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// A complete, valid profile with one setting replaced by a raw JSON text.
QByteArray profileWith(const QByteArray& key, const QByteArray& jsonValue)
{
    // Every value is a quoted JSON string, so each key is followed by `":"` and then an opening
    // quote; the replacement below counts on that layout.
    QByteArray settings = R"({"address":"042","baud_rate":"19200","parity":"Even",)"
                          R"("output_variable":"1 AD2","output_4ma":"03.50","output_20ma":"19.50",)"
                          R"("ad1_urv":"200.0","ad1_lrv":"-10.0","ad1_start":"001.0",)"
                          R"("ad2_urv":"080.0","ad2_lrv":"005.0","ad2_start":"002.0",)"
                          R"("ad1_fine_tuning":"012","ad2_fine_tuning":"105"})";
    // With an empty key the profile comes back whole and valid, as used by the tests that need a
    // good file.
    if (!key.isEmpty()) {
        // The key must be one of the settings above; the search includes the surrounding quotes
        // and colon so that a key is not matched inside another one.
        const qsizetype at = settings.indexOf("\"" + key + "\":");
        // Skips the key's two quotes and the colon and lands on the value's opening quote: for
        // "address" (7 characters), at + 7 + 3 is the quote before 042.
        const qsizetype valueStart = at + key.size() + 3;
        // Searches from just past the opening quote for the closing one, then steps past it, so
        // the span being replaced is the whole quoted value, quotes included. That is why
        // jsonValue must be raw JSON, such as "\"9601\"" or a bare 4.0.
        const qsizetype valueEnd = settings.indexOf('"', valueStart + 1) + 1;
        settings.replace(valueStart, valueEnd - valueStart, jsonValue);
    }
    // Wraps the settings in the profile envelope; badFileChangesNoField changes its format string
    // to test the format check.
    return R"({"format":"qv418k-profile","version":1,"model":"QV418K-TR","read_at":null,)"
           R"("read_from":null,"identification":null,"settings":)" +
           settings + "}";
}

} // namespace

// Each test function gets a fresh window through init and cleanup, so no field, chooser or port
// source carries over from one test to the next.
class FormExtrasTest : public QObject
{
    Q_OBJECT
private slots:
    // Runs before every test function: a new window harness and a new, empty temporary folder for
    // the files the test writes.
    void init();
    // Runs after every test function.
    void cleanup();

    void nothingExtraIsMadeAtStart();
    void contextMenuOffersTheExtras_data();
    void contextMenuOffersTheExtras();
    void shortcutsWork();
    void shortcutsRestoreAndRaiseTheirWindows_data();
    void shortcutsRestoreAndRaiseTheirWindows();
    void pausedLiveReadingsStayPausedUntilTheirOwnResume();
    void closingTheFormEndsTheProgramWithLiveReadingsOpen();
    void portNameGivenAtStartIsTypedNotOpened();

    void foundPortsFollowTheComItems_data();
    void foundPortsFollowTheComItems();
    void foundPortShowsDetailsButOpensItsBareName();
    void comItemShowsTheDetailsOfThePortItNames();
    void refreshNeverChangesTheTextInTheBox_data();
    void refreshNeverChangesTheTextInTheBox();

    void saveThenLoadRestoresEveryField();
    void loadFillsFieldsAndSendsNothing();
    void badFileChangesNoField_data();
    void badFileChangesNoField();
    void saveRefusesFieldsAProfileCannotHold();
    void settingsFilesThatAreNotRegularFilesAreRefused();
    void saveOnAFullDiskKeepsTheEarlierFile();

private:
    Tmainform1& window() { return m_harness->window(); }
    PortComboBox* portBox() { return m_harness->control<PortComboBox>("SPREALCOM"); }
    // The chooser captures the path by value and answers every request with it, whatever the
    // choice or caption, so one call serves both Load and Save.
    void answerFileDialogWith(const QString& path)
    {
        qv::setFileChooser([path](qv::FileChoice, const QString&, const QString&) { return path; });
    }
    void fillDistinctFields();

    // Recreated for each test function in init and destroyed in cleanup.
    std::unique_ptr<WindowHarness> m_harness;
    std::unique_ptr<QTemporaryDir> m_folder;
};

void FormExtrasTest::init()
{
    m_harness = std::make_unique<WindowHarness>();
    m_folder = std::make_unique<QTemporaryDir>();
}

void FormExtrasTest::cleanup()
{
    // Clears the file chooser first, since some choosers capture the test's locals by reference
    // (shortcutsWork captures asked and path) and must not be called once those are gone.
    qv::setFileChooser({});
    m_harness.reset();
    m_folder.reset();
}

// Distinct from the initial values in every one of the 14 fields.
void FormExtrasTest::fillDistinctFields()
{
    // Values match profileWith's settings one for one, so a file saved from these fields equals
    // that profile; baudIndex 4 shows as 19200 and parityIndex 2 as Even, as
    // saveThenLoadRestoresEveryField checks.
    qv::FieldSnapshot fields;
    fields.station = "042";
    fields.baudIndex = 4;
    fields.parityIndex = 2;
    fields.outputVariableIndex = 1;
    fields.davl = "03.50";
    fields.davh = "19.50";
    fields.ad1h = "200.0";
    fields.ad1l = "-10.0";
    fields.ad1ld = "001.0";
    fields.ad2h = "080.0";
    fields.ad2l = "005.0";
    fields.ad2ld = "002.0";
    fields.edit1 = "012";
    fields.edit2 = "105";
    window().setFields(fields);
}

// The context menu and Live Readings window are made only on first use, and the port box holds
// only the COM items until it is refreshed.
void FormExtrasTest::nothingExtraIsMadeAtStart()
{
    QVERIFY(window().extras().contextMenu() == nullptr);
    QVERIFY(window().extras().liveReadings() == nullptr);
    QVERIFY(window().findChildren<QMenu*>().isEmpty());
    QCOMPARE(itemTexts(portBox()), kComItems);
}

void FormExtrasTest::contextMenuOffersTheExtras_data()
{
    QTest::addColumn<QString>("target");
    QTest::newRow("on the form's background") << "Tmainform1";
    QTest::newRow("on a group box") << "GroupBox14";
    QTest::newRow("on a label") << "Label59";
}

// A synthetic context-menu event at local point (2, 2) on each target must open the same menu,
// which is created on demand.
void FormExtrasTest::contextMenuOffersTheExtras()
{
    QFETCH(QString, target);
    QWidget* widget = target == "Tmainform1" ? &window() : window().findChild<QWidget*>(target);
    QVERIFY(widget);
    const QPoint at(2, 2);
    QContextMenuEvent event(QContextMenuEvent::Mouse, at, widget->mapToGlobal(at));
    QApplication::sendEvent(widget, &event);

    QMenu* menu = window().extras().contextMenu();
    QVERIFY(menu);
    // QTRY because the menu can become visible only after pending events have run.
    QTRY_VERIFY(menu->isVisible());
    QStringList entries;
    // Separators become "---" and every other entry becomes its text followed by its shortcut, so
    // one comparison checks order, texts and key bindings together.
    for (QAction* action : menu->actions())
        entries << (action->isSeparator() ? QString("---")
                                          : action->text() + " " + action->shortcut().toString());
    QCOMPARE(entries, (QStringList{"Save Settings As... Ctrl+S", "Load Settings... Ctrl+O", "---",
                                   "Live Readings... Ctrl+L", "Traffic... Ctrl+T", "---",
                                   "Write All Settings Ctrl+Shift+W", "Compare with Unit... Ctrl+D",
                                   "Compare with File... Ctrl+Shift+D", "---",
                                   "History... Ctrl+Shift+R", "Register Settings... Ctrl+R", "---",
                                   "Commission... Ctrl+M", "---", "Check Modbus... Ctrl+Shift+M"}));
    menu->close();
}

void FormExtrasTest::shortcutsWork()
{
    // Shortcuts reach only an active window, so activation is awaited before each key press.
    QApplication::setActiveWindow(&window());
    QVERIFY(QTest::qWaitForWindowActive(&window()));

    QTest::keyClick(&window(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(window().extras().liveReadings());
    QVERIFY(window().extras().liveReadings()->isVisible());
    QCOMPARE(m_harness->reportTexts(), QStringList{}); // port closed: stops, says so there
    window().extras().liveReadings()->close();

    // A complete, valid profile for the Ctrl+O check below.
    const QString path = m_folder->filePath("unit.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(profileWith({}, {}));
    file.close();
    QStringList asked;
    // Records each request as its kind and caption; it answers Open with the profile path and
    // answers Save with an empty string.
    qv::setFileChooser([&](qv::FileChoice choice, const QString& caption, const QString&) {
        asked << QString("%1 %2").arg(choice == qv::FileChoice::Open ? "open" : "save", caption);
        return choice == qv::FileChoice::Open ? path : QString();
    });
    QApplication::setActiveWindow(&window());
    // The keys go to a line edit, so the shortcuts also work while a field has the focus.
    QTest::keyClick(m_harness->control<QLineEdit>("AD1H"), Qt::Key_O, Qt::ControlModifier);
    // 200.0 is the profile's ad1_urv value, so the load reached the AD1H field.
    QCOMPARE(m_harness->control<QLineEdit>("AD1H")->text(), QString("200.0"));
    QTest::keyClick(m_harness->control<QLineEdit>("AD1H"), Qt::Key_S, Qt::ControlModifier);
    QCOMPARE(asked, (QStringList{"open Load Settings", "save Save Settings As"}));
}

// Closing the form ends the program, as it always has: the Live Readings window does
// not keep it running. The program's event loop runs here as in main(); it ends with 0
// when the last window closes, and with 1 if it is still running after two seconds.
void FormExtrasTest::shortcutsRestoreAndRaiseTheirWindows_data()
{
    // The key is stored as an int and cast back to Qt::Key when it is sent.
    QTest::addColumn<int>("key");
    QTest::newRow("Ctrl+L, Live Readings") << int(Qt::Key_L);
    QTest::newRow("Ctrl+T, Traffic") << int(Qt::Key_T);
}

// A minimized window asked for again came back only as far as its icon: shown and raised,
// but still minimized.
void FormExtrasTest::shortcutsRestoreAndRaiseTheirWindows()
{
    QFETCH(int, key);
    // Reactivates the main form on every call, since after the first shortcut the window it opened
    // may hold the activation.
    const auto shortcut = [&] {
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        QTest::keyClick(&window(), Qt::Key(key), Qt::ControlModifier);
    };
    // Looks up the window each shortcut should show, so the second lookup can be compared with the
    // first.
    const auto opened = [&]() -> QWidget* {
        if (key == Qt::Key_L)
            return window().extras().liveReadings();
        return window().extras().traffic().window();
    };
    shortcut();
    QWidget* shown = opened();
    QVERIFY(shown != nullptr);
    QVERIFY(shown->isVisible());
    shown->showMinimized();
    QVERIFY(shown->isMinimized());

    shortcut();
    // The second shortcut reuses the existing window rather than making a new one.
    QCOMPARE(opened(), shown);
    QVERIFY(!shown->isMinimized());
    QVERIFY(shown->isVisible());
    // Activation arrives asynchronously, hence QTRY.
    QTRY_COMPARE(QApplication::activeWindow(), shown);
}

void FormExtrasTest::pausedLiveReadingsStayPausedUntilTheirOwnResume()
{
    // A pseudo-terminal pair gives the window a real port to open, so polling sends frames that
    // the spy counts.
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    QSignalSpy frames(&window().link(), &qv::SerialLink::frameSent);
    window().extras().showLiveReadings();
    qv::LiveReadingsWindow* live = window().extras().liveReadings();
    // Live Readings starts polling as soon as it is shown on an open port.
    QVERIFY(live->isPolling());
    auto* pause = live->findChild<QPushButton*>(QStringLiteral("pauseButton"));
    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(!live->isPolling());
    live->showMinimized();
    QTest::qWait(200);
    // Clearing after the pause and a short wait means only frames sent after the shortcut are
    // counted below.
    frames.clear();

    QApplication::setActiveWindow(&window());
    QVERIFY(QTest::qWaitForWindowActive(&window()));
    QTest::keyClick(&window(), Qt::Key_L, Qt::ControlModifier);
    QVERIFY(!live->isMinimized());
    // Restoring the window through the shortcut must not resume polling; only the window's own
    // Resume button does.
    QVERIFY(!live->isPolling());
    QCOMPARE(pause->text(), QStringLiteral("Resume"));
    // Gives any resumed polling 300 ms to send a frame before asserting that none was sent.
    QTest::qWait(300);
    QCOMPARE(frames.count(), 0);

    QTest::mouseClick(pause, Qt::LeftButton);
    QVERIFY(live->isPolling());
    QTRY_VERIFY(frames.count() > 0);
}

void FormExtrasTest::closingTheFormEndsTheProgramWithLiveReadingsOpen()
{
    window().extras().showLiveReadings();
    QVERIFY(window().extras().liveReadings()->isVisible());
    // Both timers fire only once exec below runs: the first closes the form, and the second ends
    // the loop with 1 if closing the form did not end it.
    QTimer::singleShot(0, &window(), &QWidget::close);
    QTimer::singleShot(2000, qApp, [] { QCoreApplication::exit(1); });
    QCOMPARE(QApplication::exec(), 0);
}

void FormExtrasTest::portNameGivenAtStartIsTypedNotOpened()
{
    // Setting the port name only fills the editable text: no item is added, nothing is opened, and
    // Button10 still offers Open.
    window().setPortName("/dev/ttyUSB3");
    QCOMPARE(portBox()->currentText(), QString("/dev/ttyUSB3"));
    QCOMPARE(itemTexts(portBox()), kComItems);
    QVERIFY(!window().PortOpen());
    QCOMPARE(m_harness->control<QPushButton>("Button10")->text(), QString("Open"));
}

void FormExtrasTest::foundPortsFollowTheComItems_data()
{
    QTest::addColumn<QList<qv::FoundPort>>("found");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("no ports found: the COM items alone") << QList<qv::FoundPort>{} << QStringList{};
    QTest::newRow("USB adapters follow in the listing's order")
        << QList<qv::FoundPort>{kAcm, kFtdi} << QStringList{"/dev/ttyACM0", "/dev/ttyUSB0"};
    // COMn names /dev/ttyS(n-1): ttyS0 is COM1 and ttyS18 is COM19, so both are left out, while
    // ttyS19 lies past the last COM item and is added after the USB adapter, in listing order.
    QTest::newRow("a port a COM item names is not repeated")
        << QList<qv::FoundPort>{kLegacy, kFtdi, port("/dev/ttyS18"), port("/dev/ttyS19")}
        << QStringList{"/dev/ttyUSB0", "/dev/ttyS19"};
    QTest::newRow("a port listed twice is added once")
        << QList<qv::FoundPort>{kFtdi, kFtdi} << QStringList{"/dev/ttyUSB0"};
}

// Opening the popup queries the port source and refreshes the list; the current item stays at
// COM1.
void FormExtrasTest::foundPortsFollowTheComItems()
{
    QFETCH(QList<qv::FoundPort>, found);
    QFETCH(QStringList, added);
    portBox()->setPortSource([found] { return found; });
    portBox()->showPopup();
    QCOMPARE(itemTexts(portBox()), kComItems + added);
    QCOMPARE(portBox()->currentIndex(), 0);
    QCOMPARE(portBox()->currentText(), QString("COM1"));
    portBox()->hidePopup();
}

void FormExtrasTest::foundPortShowsDetailsButOpensItsBareName()
{
    portBox()->setPortSource([] { return QList<qv::FoundPort>{kFtdi, kAcm}; });
    portBox()->showPopup();
    // Row 19 is the first found port, straight after the nineteen COM items.
    const QModelIndex row = portBox()->model()->index(19, 0);
    // The list entry is the name, an em dash, then the details joined by ", " with "serial "
    // before the serial number; the tool tip carries only the details.
    QCOMPARE(row.data(Qt::DisplayRole).toString(),
             QString("/dev/ttyUSB0  \u2014  FT232R USB UART, FTDI, serial A10K3XYZ"));
    QCOMPARE(row.data(Qt::ToolTipRole).toString(),
             QString("FT232R USB UART, FTDI, serial A10K3XYZ"));
    QCOMPARE(portBox()->model()->index(0, 0).data(Qt::DisplayRole).toString(), QString("COM1"));

    // Picked from the list with the keyboard, as the operator does.
    QWidget* list = portBox()->view();
    // End moves to the last row (kAcm at row 20), Up moves to row 19 (kFtdi), and Return picks it.
    QTest::keyClick(list, Qt::Key_End);
    QTest::keyClick(list, Qt::Key_Up);
    QTest::keyClick(list, Qt::Key_Return);
    // The box's text is the bare device name without the details, and its tool tip follows the
    // picked item.
    QCOMPARE(portBox()->currentText(), QString("/dev/ttyUSB0"));
    QCOMPARE(portBox()->toolTip(), QString("FT232R USB UART, FTDI, serial A10K3XYZ"));
}

// A USB adapter at a COM item's port (COM3 on Windows; /dev/ttyS2 here) is told apart on
// that item: its text stays "COM3", the list and the tool tip show the adapter, and the
// details go when the adapter does.
void FormExtrasTest::comItemShowsTheDetailsOfThePortItNames()
{
    // /dev/ttyS2 is the port COM3 names, so its details go onto the COM3 item instead of a new
    // item.
    qv::FoundPort atCom3 = port("/dev/ttyS2", "USB Serial Port", "FTDI", "A10K3XYZ");
    atCom3.vendorId = 0x0403;
    atCom3.productId = 0x6001;
    // With vendor and product ids set, the details end with "USB" followed by both ids in hex,
    // joined by a colon.
    const QString details("USB Serial Port, FTDI, serial A10K3XYZ, USB 0403:6001");
    QList<qv::FoundPort> found{atCom3, kFtdi};
    // The source captures found by reference, so reassigning it further down changes what the next
    // refresh sees.
    portBox()->setPortSource([&found] { return found; });
    portBox()->showPopup();
    QCOMPARE(itemTexts(portBox()), kComItems + QStringList{"/dev/ttyUSB0"});
    const QModelIndex com3 = portBox()->model()->index(2, 0);
    // The edit role keeps the bare "COM3" while the display role adds the details.
    QCOMPARE(com3.data(Qt::EditRole).toString(), QString("COM3"));
    QCOMPARE(com3.data(Qt::DisplayRole).toString(), "COM3  \u2014  " + details);
    QCOMPARE(com3.data(Qt::ToolTipRole).toString(), details);
    QCOMPARE(portBox()->model()->index(1, 0).data(Qt::DisplayRole).toString(), QString("COM2"));

    QWidget* list = portBox()->view();
    // Starting from COM1 at row 0, two Downs reach COM3 at row 2.
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Down);
    QTest::keyClick(list, Qt::Key_Return);
    QCOMPARE(portBox()->currentText(), QString("COM3"));
    QCOMPARE(portBox()->toolTip(), details);

    found = {kFtdi}; // the adapter at COM3 pulled out
    // Refreshes with only kFtdi; the com3 index stays valid because the COM items themselves do
    // not change.
    portBox()->showPopup();
    QCOMPARE(com3.data(Qt::DisplayRole).toString(), QString("COM3"));
    QCOMPARE(com3.data(Qt::ToolTipRole).toString(), QString());
    QCOMPARE(portBox()->currentText(), QString("COM3"));
    // The box's tool tip is cleared along with the item's details, while its text stays COM3.
    QCOMPARE(portBox()->toolTip(), QString());
    portBox()->hidePopup();
}

void FormExtrasTest::refreshNeverChangesTheTextInTheBox_data()
{
    // Each row either picks an item by its bare name or types a name, then refreshes with the
    // after list, and must end with the COM items plus the added names.
    QTest::addColumn<QString>("chosen"); // picked from the list
    QTest::addColumn<QString>("typed");  // typed afterwards, when not empty
    QTest::addColumn<QList<qv::FoundPort>>("after");
    QTest::addColumn<QStringList>("added");
    QTest::newRow("a picked adapter that is pulled out stays in the box")
        << "/dev/ttyUSB0"
        << "" << QList<qv::FoundPort>{kAcm} << QStringList{"/dev/ttyACM0"};
    QTest::newRow("a picked adapter stays picked when another is plugged in")
        << "/dev/ttyUSB0"
        << "" << QList<qv::FoundPort>{kFtdi, kCh340, kAcm}
        << QStringList{"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyACM0"};
    QTest::newRow("a typed name stays when every adapter goes")
        << ""
        << "/dev/ttyXRUSB0" << QList<qv::FoundPort>{} << QStringList{};
    QTest::newRow("a picked COM item stays picked")
        << "COM7"
        << "" << QList<qv::FoundPort>{kCh340} << QStringList{"/dev/ttyUSB1"};
}

void FormExtrasTest::refreshNeverChangesTheTextInTheBox()
{
    QFETCH(QString, chosen);
    QFETCH(QString, typed);
    QFETCH(QList<qv::FoundPort>, after);
    QFETCH(QStringList, added);
    QList<qv::FoundPort> found{kFtdi, kAcm};
    // Captures found by reference so that the second refresh below sees the after list.
    portBox()->setPortSource([&found] { return found; });
    // The first refresh adds the found ports as items, so a chosen adapter name can then be found
    // among them.
    portBox()->showPopup();
    portBox()->hidePopup();
    if (!chosen.isEmpty())
        portBox()->setCurrentIndex(portBox()->findData(chosen, Qt::EditRole));
    if (!typed.isEmpty()) {
        // Selecting first makes the typed text replace whatever the box showed.
        portBox()->lineEdit()->selectAll();
        QTest::keyClicks(portBox()->lineEdit(), typed);
    }
    const QString before = portBox()->currentText();
    QCOMPARE(before, typed.isEmpty() ? chosen : typed);

    found = after;
    portBox()->showPopup();
    QCOMPARE(itemTexts(portBox()), kComItems + added);
    QCOMPARE(portBox()->currentText(), before);
    // When the text is still an item, the current index must point at that item; a pulled-out
    // adapter keeps only its text.
    if (itemTexts(portBox()).contains(before))
        QCOMPARE(portBox()->itemText(portBox()->currentIndex()), before);
    portBox()->hidePopup();
}

void FormExtrasTest::saveThenLoadRestoresEveryField()
{
    fillDistinctFields();
    const qv::FieldSnapshot saved = window().fields();
    const QString path = m_folder->filePath("golden.json");
    answerFileDialogWith(path);
    // Saving from these fields must produce no report and must create the file.
    window().findChild<QAction*>("actionSaveSettings")->trigger();
    QCOMPARE(m_harness->reportTexts(), QStringList{});
    QVERIFY(QFile::exists(path));

    // A second window, still showing its starting fields, loads the file, so every value it shows
    // must have come from the file.
    WindowHarness second;
    // Replaces the chooser set above with one answering the same path.
    qv::setFileChooser([path](qv::FileChoice, const QString&, const QString&) { return path; });
    second.window().findChild<QAction*>("actionLoadSettings")->trigger();
    QCOMPARE(second.reportTexts(), QStringList{});
    const qv::FieldSnapshot loaded = second.window().fields();
    QCOMPARE(QString::fromStdString(loaded.ad2ld), QString("002.0"));
    QVERIFY(loaded.station == saved.station && loaded.baudIndex == saved.baudIndex &&
            loaded.parityIndex == saved.parityIndex &&
            loaded.outputVariableIndex == saved.outputVariableIndex && loaded.davl == saved.davl &&
            loaded.davh == saved.davh && loaded.ad1h == saved.ad1h && loaded.ad1l == saved.ad1l &&
            loaded.ad1ld == saved.ad1ld && loaded.ad2h == saved.ad2h && loaded.ad2l == saved.ad2l &&
            loaded.ad2ld == saved.ad2ld && loaded.edit1 == saved.edit1 &&
            loaded.edit2 == saved.edit2);
    // The combo boxes show the saved texts, not only the saved indexes.
    QCOMPARE(second.control<QComboBox>("MR485BT")->currentText(), QString("19200"));
    QCOMPARE(second.control<QComboBox>("MR485JN")->currentText(), QString("Even"));
}

// Loading touches the fields only: no frame is sent, the views keep what they showed.
void FormExtrasTest::loadFillsFieldsAndSendsNothing()
{
    // An open port, so any frame the load might send would reach the pty.
    PtyPair pty;
    QVERIFY(m_harness->openOn(pty));
    const QString path = m_folder->filePath("unit.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(profileWith({}, {}));
    file.close();
    answerFileDialogWith(path);
    window().findChild<QAction*>("actionLoadSettings")->trigger();
    QCOMPARE(m_harness->control<QLineEdit>("Station")->text(), QString("042"));
    QCOMPARE(m_harness->control<QComboBox>("ComboBox1")->currentText(), QString("1 AD2"));
    // The view keeps its empty text through the load.
    QCOMPARE(m_harness->control<QLineEdit>("discomm")->text(), QString());
    QTest::qWait(200);
    // After a 200 ms wait, the other end of the pty has received no bytes.
    QCOMPARE(pty.takeReceived(), QByteArray());
}

void FormExtrasTest::badFileChangesNoField_data()
{
    QTest::addColumn<QByteArray>("content");
    // The report must contain this text: the file name when the file is not JSON, otherwise the
    // path of the bad key, in one case with its value.
    QTest::addColumn<QString>("named"); // the report names this
    QTest::newRow("not JSON") << QByteArray("{\"format\": ") << "bad.json";
    QTest::newRow("a baud rate not in the list")
        << profileWith("baud_rate", "\"9601\"") << "settings.baud_rate = \"9601\"";
    QTest::newRow("a range value with a comma, which would break the frame")
        << profileWith("ad2_lrv", "\"1,0\"") << "settings.ad2_lrv";
    QTest::newRow("an address that is not an integer")
        << profileWith("address", "\"4 2\"") << "settings.address";
    QTest::newRow("a number where text is expected")
        << profileWith("output_4ma", "4.0") << "settings.output_4ma";
    QTest::newRow("another format")
        << profileWith({}, {}).replace("qv418k-profile", "other") << "format";
}

void FormExtrasTest::badFileChangesNoField()
{
    QFETCH(QByteArray, content);
    QFETCH(QString, named);
    // The fields start from values that differ from the profile's, so any field a failed load
    // touched would show up in the comparison.
    fillDistinctFields();
    const qv::FieldSnapshot before = window().fields();
    const QString path = m_folder->filePath("bad.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(content);
    file.close();
    answerFileDialogWith(path);
    window().findChild<QAction*>("actionLoadSettings")->trigger();

    // Exactly one report, and all fourteen fields as they were before the load.
    QCOMPARE(m_harness->reports.size(), 1);
    QVERIFY2(m_harness->reports[0].text.contains(named), qPrintable(m_harness->reports[0].text));
    const qv::FieldSnapshot after = window().fields();
    QVERIFY(after.station == before.station && after.baudIndex == before.baudIndex &&
            after.parityIndex == before.parityIndex &&
            after.outputVariableIndex == before.outputVariableIndex && after.davl == before.davl &&
            after.davh == before.davh && after.ad1h == before.ad1h && after.ad1l == before.ad1l &&
            after.ad1ld == before.ad1ld && after.ad2h == before.ad2h && after.ad2l == before.ad2l &&
            after.ad2ld == before.ad2ld && after.edit1 == before.edit1 &&
            after.edit2 == before.edit2);
}

// At start the range and output fields are empty, which no profile holds: every one of
// them is named, and neither a new file nor an earlier one is written.
void FormExtrasTest::saveRefusesFieldsAProfileCannotHold()
{
    const QString path = m_folder->filePath("earlier.json");
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // Content that is not a profile, so a rewrite of any kind would show in the comparison below.
    file.write("earlier content");
    file.close();
    answerFileDialogWith(path);
    window().findChild<QAction*>("actionSaveSettings")->trigger();

    QCOMPARE(m_harness->reports.size(), 1);
    const QString report = m_harness->reports[0].text;
    // Each of the eight empty keys is named in the single report; the address, which the profile
    // check does not name at start, must not be.
    for (const char* key : {"output_4ma", "output_20ma", "ad1_urv", "ad1_lrv", "ad1_start",
                            "ad2_urv", "ad2_lrv", "ad2_start"})
        QVERIFY2(report.contains(QString("settings.%1").arg(key)), qPrintable(report));
    QVERIFY2(!report.contains("settings.address"), qPrintable(report));
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("earlier content"));
    // The folder holds only the earlier file, so no new or partial file was left beside it.
    QCOMPARE(QDir(m_folder->path()).entryList(QDir::Files), QStringList{"earlier.json"});
}

// A FIFO picked as the file to load froze the window in open(); picked as the file to
// save, it was replaced by a regular file. Both are refused at once, the FIFO left as it is.
void FormExtrasTest::settingsFilesThatAreNotRegularFilesAreRefused()
{
    fillDistinctFields();
    const qv::FieldSnapshot before = window().fields();
    const QString fifo = m_folder->filePath("fifo.json");
    // Mode 0600 makes a named pipe only this user can open.
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    answerFileDialogWith(fifo);
    // Load and then save on the same FIFO give two reports, in that order.
    window().findChild<QAction*>("actionLoadSettings")->trigger();
    window().findChild<QAction*>("actionSaveSettings")->trigger();
    QCOMPARE(m_harness->reportTexts(),
             QStringList({fifo + ": is a FIFO (named pipe), not a regular file.",
                          fifo + ": is a FIFO (named pipe), not a regular file; only a regular "
                                 "file is replaced."}));
    QCOMPARE(window().fields().station, before.station);
    // lstat checks the directory entry itself, so the path must still be the FIFO and not a file
    // that replaced it.
    struct stat info = {};
    QCOMPARE(::lstat(QFile::encodeName(fifo).constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));
}

// Save Settings As on a full disk (a 64 KiB tmpfs): reported, and the earlier file kept.
// Before, no error was shown and the file was left empty.
void FormExtrasTest::saveOnAFullDiskKeepsTheEarlierFile()
{
    const QString folder = m_folder->filePath("small");
    QVERIFY(QDir().mkpath(folder));
    const QByteArray mountPoint = QFile::encodeName(folder);
    // Mounting needs privileges the test process may not have; the test is skipped with the
    // system's error text instead of failing.
    if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
        QSKIP(qPrintable(QStringLiteral("cannot mount a small tmpfs here (%1)")
                             .arg(QString::fromLocal8Bit(std::strerror(errno)))));
    // Detaches the mount on every exit from the test, including a failed check that returns early.
    const auto unmount = qScopeGuard([&] { ::umount2(mountPoint.constData(), MNT_DETACH); });
    const QString path = folder + "/unit.json";
    {
        QFile earlier(path);
        // Unbuffered writes report the device's real result at once, so the 15 bytes are on the
        // disk before it fills.
        QVERIFY(earlier.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        QCOMPARE(earlier.write("earlier content"), 15);
        QFile filler(folder + "/filler");
        QVERIFY(filler.open(QIODevice::WriteOnly | QIODevice::Unbuffered));
        // Writes 4 KiB blocks until one is short or fails, which leaves the tmpfs full.
        while (filler.write(QByteArray(4096, 'f')) == 4096) {
        }
    }
    fillDistinctFields();
    answerFileDialogWith(path);
    window().findChild<QAction*>("actionSaveSettings")->trigger();
    // The report carries the system's error text and says that the earlier file is unchanged.
    QCOMPARE(m_harness->reportTexts(),
             QStringList{path + ": cannot be written (No space left on device); the earlier "
                                "file, if any, is unchanged."});
    QFile kept(path);
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The earlier content survives the failed save byte for byte.
    QCOMPARE(kept.readAll(), QByteArray("earlier content"));
}

// Creates the QApplication that the widgets and the exec call in
// closingTheFormEndsTheProgramWithLiveReadingsOpen rely on, then runs every private slot as a
// test.
QTEST_MAIN(FormExtrasTest)
#include "tst_form_extras.moc"
