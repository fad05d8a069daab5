// Keys typed into the real entry fields of the window.

#include "window_harness.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QInputMethodEvent>
#include <QLineEdit>
#include <QMenu>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <QTestEventList>

class FieldFilterTest : public QObject
{
    Q_OBJECT
private slots:
    void init() { m_harness = std::make_unique<WindowHarness>(); }
    void cleanup() { m_harness.reset(); }

    void typing_data();
    void typing();
    void enterAndEscapeAreSwallowed_data();
    void enterAndEscapeAreSwallowed();
    void tabMovesTheFocus();
    void inputMethodCommit_data();
    void inputMethodCommit();
    void pastedTextIsNotFiltered();
    void contextMenuNamesOnlyShortcutsThatAct_data();
    void contextMenuNamesOnlyShortcutsThatAct();

private:
    // The named line edit, or the editor of the named combo box.
    QLineEdit* editor(const QString& name) const;

    std::unique_ptr<WindowHarness> m_harness;
};

QLineEdit* FieldFilterTest::editor(const QString& name) const
{
    if (auto* combo = m_harness->control<QComboBox>(qPrintable(name)))
        return combo->lineEdit();
    return m_harness->control<QLineEdit>(qPrintable(name));
}

namespace {

QTestEventList keys(const QString& text)
{
    QTestEventList events;
    events.addKeyClicks(text);
    return events;
}

QTestEventList key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTestEventList events;
    events.addKeyClick(key, modifiers);
    return events;
}

// The list owns its events, so the second list's events are copied, not shared.
QTestEventList operator+(QTestEventList first, const QTestEventList& then)
{
    for (const QTestEvent* event : then)
        first.append(event->clone());
    return first;
}

} // namespace

void FieldFilterTest::typing_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QTestEventList>("typed");
    QTest::addColumn<QString>("after");

    const auto row = [](const char* sentence, const char* field, const QString& before,
                        const QTestEventList& typed, const QString& after) {
        QTest::newRow(sentence) << field << before << typed << after;
    };
    // Selected with Shift, as Ctrl+A types a control character in a filtered field.
    const QTestEventList selectAll = key(Qt::Key_End) + key(Qt::Key_Home, Qt::ShiftModifier);
    const QTestEventList backspaceAtEnd = key(Qt::Key_End) + key(Qt::Key_Backspace);
    const QTestEventList copyPaste = selectAll + key(Qt::Key_C, Qt::ControlModifier) +
                                     key(Qt::Key_End) + key(Qt::Key_V, Qt::ControlModifier);

    row("DAVL refuses a letter, plus, a blank and a comma", "DAVL", "", keys("a+ ,"), "");
    row("DAVL accepts minus, point and digits", "DAVL", "", keys("-.9"), "-.9");
    row("DAVL does not check the arrangement", "DAVL", "", keys("--1.2"), "--1.2");
    for (const char* field : {"DAVH", "AD1H", "AD1L", "AD1LD", "AD2H", "AD2L", "AD2LD"}) {
        QTest::addRow("%s keeps the digits and drops the letters", field)
            << field << QString() << keys("x7y.8") << QString("7.8");
    }
    row("AD1H holding 1234 accepts a fifth character", "AD1H", "1234", keys("5"), "12345");
    row("AD1H holding 12345 refuses a sixth", "AD1H", "12345", keys("6"), "12345");
    row("AD1H typing stops at five characters", "AD1H", "", keys("1234567"), "12345");
    row("AD1H at its limit accepts backspace", "AD1H", "12345", backspaceAtEnd, "1234");
    row("AD1H at its limit refuses typing over a selection", "AD1H", "12345", selectAll + keys("9"),
        "12345");
    row("AD1H below its limit lets typing replace a selection", "AD1H", "1234",
        selectAll + keys("9"), "9");
    row("AD2LD lets navigation keys through", "AD2LD", "123",
        key(Qt::Key_Home) + keys("9") + key(Qt::Key_Right) + key(Qt::Key_Delete), "913");

    row("Station holding 000 accepts 1", "Station", "000", keys("1"), "0001");
    row("Station holding 123456 refuses another digit", "Station", "123456", keys("7"), "123456");
    row("Station typing stops at six characters", "Station", "", keys("12345678"), "123456");
    row("Station refuses point, minus, letters and blanks", "Station", "12", keys(".-a "), "12");
    row("Station at its limit accepts backspace", "Station", "123456", backspaceAtEnd, "12345");

    // Keypad keys carry the keypad modifier, so Ctrl with one of them is no shortcut:
    // the field inserts its character, which the filter must judge like any other.
    const Qt::KeyboardModifiers ctrlKeypad = Qt::ControlModifier | Qt::KeypadModifier;
    row("DAVL at its limit refuses keypad characters typed with Ctrl", "DAVL", "12345",
        key(Qt::Key_Plus, ctrlKeypad) + key(Qt::Key_6, ctrlKeypad) +
            key(Qt::Key_Asterisk, ctrlKeypad),
        "12345");
    row("DAVL refuses keypad plus typed with Ctrl", "DAVL", "1", key(Qt::Key_Plus, ctrlKeypad),
        "1");
    row("DAVL takes a keypad digit typed with Ctrl", "DAVL", "1", key(Qt::Key_5, ctrlKeypad), "15");
    row("Station refuses keypad minus typed with Ctrl", "Station", "12",
        key(Qt::Key_Minus, ctrlKeypad), "12");
    row("Station refuses a letter typed with Alt", "Station", "12", key(Qt::Key_A, Qt::AltModifier),
        "12");

    // Ctrl with a letter types a control character (Ctrl+A 1 to Ctrl+Z 26), and
    // Ctrl+Backspace types 127: the filters refuse them all, so the line edit's own
    // shortcuts for these keys never act in a filtered field.
    for (const char* field :
         {"DAVL", "DAVH", "AD1H", "AD1L", "AD1LD", "AD2H", "AD2L", "AD2LD", "Station"}) {
        QTest::addRow("%s swallows Ctrl+C and Ctrl+V", field)
            << field << QString("12") << copyPaste << QString("12");
    }
    row("DAVL swallows Ctrl+A: the digit lands after the text", "DAVL", "12",
        key(Qt::Key_A, Qt::ControlModifier) + keys("9"), "129");
    row("DAVL swallows Ctrl+X", "DAVL", "12", selectAll + key(Qt::Key_X, Qt::ControlModifier),
        "12");
    row("AD1L swallows Ctrl+Z", "AD1L", "12",
        key(Qt::Key_End) + keys("3") + key(Qt::Key_Z, Qt::ControlModifier), "123");
    row("AD1H at its limit takes Ctrl+H as backspace", "AD1H", "12345",
        key(Qt::Key_End) + key(Qt::Key_H, Qt::ControlModifier), "1234");
    row("Station swallows Ctrl+Backspace", "Station", "12",
        key(Qt::Key_End) + key(Qt::Key_Backspace, Qt::ControlModifier), "12");

    // Keys that type no character stay as they are.
    row("AD1LD copies with Ctrl+Insert and pastes with Shift+Insert", "AD1LD", "12",
        selectAll + key(Qt::Key_Insert, Qt::ControlModifier) + key(Qt::Key_End) +
            key(Qt::Key_Insert, Qt::ShiftModifier),
        "1212");
    row("AD2L moves a word with Ctrl+Left", "AD2L", "12.5",
        key(Qt::Key_End) + key(Qt::Key_Left, Qt::ControlModifier) + keys("9"), "12.95");
    row("DAVH selects with Shift and deletes the selection", "DAVH", "123",
        key(Qt::Key_End) + key(Qt::Key_Left, Qt::ShiftModifier) +
            key(Qt::Key_Left, Qt::ShiftModifier) + key(Qt::Key_Delete),
        "1");
    row("Station lets Tab move on without a change", "Station", "12", key(Qt::Key_Tab), "12");

    // Fields without a filter, the combo boxes' editors among them, keep every shortcut.
    row("Edit1 copies and pastes with Ctrl+C and Ctrl+V", "Edit1", "12", copyPaste, "1212");
    row("Edit2 undoes with Ctrl+Z", "Edit2", "12",
        key(Qt::Key_End) + keys("3") + key(Qt::Key_Z, Qt::ControlModifier), "12");
    row("discomm selects all with Ctrl+A", "discomm", "12",
        key(Qt::Key_A, Qt::ControlModifier) + keys("x"), "x");
    row("SPREALCOM selects all with Ctrl+A", "SPREALCOM", "COM1",
        key(Qt::Key_A, Qt::ControlModifier) + keys("/dev/ttyS0"), "/dev/ttyS0");
    row("ComboBox1 deletes a word with Ctrl+Backspace", "ComboBox1", "12",
        key(Qt::Key_End) + key(Qt::Key_Backspace, Qt::ControlModifier), "");

    row("Edit1 takes any character", "Edit1", "", keys("a#, x-"), "a#, x-");
    row("Edit2 takes text beyond five characters", "Edit2", "", keys("1234567"), "1234567");
    row("discomm takes any character", "discomm", "", keys("PP#x"), "PP#x");
}

void FieldFilterTest::typing()
{
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(QTestEventList, typed);
    QFETCH(QString, after);
    QLineEdit* edit = editor(field);
    QVERIFY2(edit, qPrintable(field));
    edit->setText(before);
    typed.simulate(edit);
    QCOMPARE(edit->text(), after);
    QVERIFY(m_harness->reports.isEmpty());
}

namespace {

// Counts the key presses a field passes on to the window because it did not take them,
// other than of the modifier keys themselves (Qt Test presses Ctrl before Ctrl+M).
bool isModifier(int key)
{
    return key == Qt::Key_Control || key == Qt::Key_Shift || key == Qt::Key_Alt ||
           key == Qt::Key_Meta;
}

class PassedOnKeys : public QObject
{
public:
    explicit PassedOnKeys(QWidget* window) { window->installEventFilter(this); }
    int count = 0;

protected:
    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::KeyPress && !isModifier(static_cast<QKeyEvent*>(event)->key()))
            ++count;
        return false;
    }
};

} // namespace

// Enter types 13 and Escape 27: a filtered field swallows them, so the field does not
// report Return and neither key reaches the window. Edit1 has no filter and takes them.
void FieldFilterTest::enterAndEscapeAreSwallowed_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QTestEventList>("typed");
    QTest::addColumn<int>("returns");
    QTest::addColumn<int>("passedOn");
    QTest::newRow("DAVL swallows Enter") << "DAVL" << key(Qt::Key_Return) << 0 << 0;
    QTest::newRow("AD2LD swallows keypad Enter")
        << "AD2LD" << key(Qt::Key_Enter, Qt::KeypadModifier) << 0 << 0;
    QTest::newRow("Station swallows Escape") << "Station" << key(Qt::Key_Escape) << 0 << 0;
    QTest::newRow("Station swallows Ctrl+M")
        << "Station" << key(Qt::Key_M, Qt::ControlModifier) << 0 << 0;
    QTest::newRow("Station passes the up arrow on") << "Station" << key(Qt::Key_Up) << 0 << 1;
    QTest::newRow("Edit1 reports Enter") << "Edit1" << key(Qt::Key_Return) << 1 << 1;
    QTest::newRow("Edit1 passes Escape on") << "Edit1" << key(Qt::Key_Escape) << 0 << 1;
}

void FieldFilterTest::enterAndEscapeAreSwallowed()
{
    QFETCH(QString, field);
    QFETCH(QTestEventList, typed);
    QFETCH(int, returns);
    QFETCH(int, passedOn);
    QLineEdit* edit = editor(field);
    edit->setText("12");
    QSignalSpy returnPressed(edit, &QLineEdit::returnPressed);
    PassedOnKeys passed(&m_harness->window());
    typed.simulate(edit);
    QCOMPARE(returnPressed.count(), returns);
    QCOMPARE(passed.count, passedOn);
    QCOMPARE(edit->text(), QString("12"));
}

// Tab and Shift+Tab type no character: they still move the focus out of a filtered field.
void FieldFilterTest::tabMovesTheFocus()
{
    m_harness->window().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&m_harness->window()));
    QLineEdit* station = editor("Station");
    station->setFocus();
    QVERIFY(station->hasFocus());
    QTest::keyClick(station, Qt::Key_Tab);
    QVERIFY(!station->hasFocus());
    QWidget* next = QApplication::focusWidget();
    QVERIFY(next);
    QTest::keyClick(next, Qt::Key_Backtab, Qt::ShiftModifier);
    QVERIFY(station->hasFocus());
}

// Text committed by an input method is judged character by character as if typed: the
// refused characters are left out, the length limit counts the accepted ones.
void FieldFilterTest::inputMethodCommit_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<QString>("before");
    QTest::addColumn<QString>("commit");
    QTest::addColumn<QString>("after");
    const auto row = [](const char* sentence, const char* field, const QString& before,
                        const QString& commit, const QString& after) {
        QTest::newRow(sentence) << field << before << commit << after;
    };
    row("DAVL drops letters and delimiters", "DAVL", "", "ab,#x", "");
    row("DAVL keeps the digits between refused characters", "DAVL", "", "1a2,3", "123");
    row("DAVL stops at five characters", "DAVL", "12", "3456", "12345");
    row("Station refuses a point and a minus", "Station", "7", "-8.9", "789");
    row("Station at its limit refuses everything", "Station", "123456", "7", "123456");
    row("Edit1 takes anything", "Edit1", "", "ab,#x", "ab,#x");
}

void FieldFilterTest::inputMethodCommit()
{
    QFETCH(QString, field);
    QFETCH(QString, before);
    QFETCH(QString, commit);
    QFETCH(QString, after);
    auto* edit = m_harness->control<QLineEdit>(qPrintable(field));
    edit->setText(before);
    QInputMethodEvent event;
    event.setCommitString(commit);
    QApplication::sendEvent(edit, &event);
    QCOMPARE(edit->text(), after);
}

// Pasting through the context menu or with Shift+Insert, and text set by the program,
// pass unchecked.
void FieldFilterTest::pastedTextIsNotFiltered()
{
    QApplication::clipboard()->setText("abc-1234567");
    auto* edit = m_harness->control<QLineEdit>("AD1H");
    edit->setText("12345");
    edit->selectAll();
    std::unique_ptr<QMenu> menu(edit->createStandardContextMenu());
    QAction* paste = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text().startsWith("&Paste"))
            paste = action;
    }
    QVERIFY(paste);
    paste->trigger();
    QCOMPARE(edit->text(), QString("abc-1234567"));

    auto* low = m_harness->control<QLineEdit>("AD1L");
    low->setText("1");
    QTest::keyClick(low, Qt::Key_End);
    QTest::keyClick(low, Qt::Key_Insert, Qt::ShiftModifier);
    QCOMPARE(low->text(), QString("1abc-1234567"));

    auto* station = m_harness->control<QLineEdit>("Station");
    station->setText("12345678");
    QCOMPARE(station->text(), QString("12345678"));
}

void FieldFilterTest::contextMenuNamesOnlyShortcutsThatAct_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("filtered");
    QTest::newRow("a number field") << "AD1H" << true;
    QTest::newRow("the address field") << "Station" << true;
    QTest::newRow("the port box, where the shortcuts act") << "SPREALCOM" << false;
}

// The filter swallows Ctrl+Z, Ctrl+C and the like in its fields, so their menus name no
// such shortcut; the entries themselves still act. Elsewhere the menu is left as it is.
void FieldFilterTest::contextMenuNamesOnlyShortcutsThatAct()
{
    QFETCH(QString, field);
    QFETCH(bool, filtered);
    QGuiApplication::styleHints()->setShowShortcutsInContextMenus(true);
    QLineEdit* edit = editor(field);
    edit->setText("12.5");
    edit->selectAll();
    QContextMenuEvent click(QContextMenuEvent::Mouse, QPoint(4, 4),
                            edit->mapToGlobal(QPoint(4, 4)));
    QApplication::sendEvent(edit, &click);
    QMenu* menu = edit->findChild<QMenu*>();
    QVERIFY(menu);
    QStringList withShortcut;
    QAction* copy = nullptr;
    for (QAction* action : menu->actions()) {
        if (action->text().contains(u'\t'))
            withShortcut << action->text();
        if (action->text().startsWith("&Copy"))
            copy = action;
    }
    if (filtered)
        QCOMPARE(withShortcut, QStringList());
    else
        QVERIFY2(withShortcut.contains("&Copy\tCtrl+C"), qPrintable(withShortcut.join(" | ")));
    QVERIFY(copy);
    QApplication::clipboard()->clear();
    copy->trigger();
    QCOMPARE(QApplication::clipboard()->text(), QString("12.5"));
    menu->close();
}

QTEST_MAIN(FieldFilterTest)
#include "tst_field_filter.moc"
