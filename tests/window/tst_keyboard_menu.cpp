// The form's context menu from the keyboard: Shift+F10 or the Menu key opens it where a
// right-click would, and an edit keeps its own menu; every entry names its shortcut.

#include "form_extras.h"
#include "window_harness.h"

#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QPushButton>
#include <QTest>

namespace {

// Menus on screen other than the form's own.
QList<QMenu*> otherVisibleMenus(const QMenu* formMenu)
{
    QList<QMenu*> menus;
    // Walks every top-level widget, because a shown QMenu is a top-level window of its own.
    // Passing nullptr as formMenu excludes nothing, so callers get every visible menu.
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        auto* menu = qobject_cast<QMenu*>(widget);
        if (menu != nullptr && menu != formMenu && menu->isVisible())
            menus.append(menu);
    }
    return menus;
}

} // namespace

class KeyboardMenuTest : public QObject
{
    Q_OBJECT
private slots:
    void init();
    void cleanup();

    void formMenuOpensFromTheKeyboard_data();
    void formMenuOpensFromTheKeyboard();
    void editKeepsItsOwnMenu_data();
    void editKeepsItsOwnMenu();
    void everyEntryShowsItsShortcut();

private:
    Tmainform1& window() { return m_harness->window(); }
    void focus(const char* name)
    {
        // The window is activated and awaited first, since QApplication::focusWidget reports focus
        // only inside the active window. A null name focuses the window itself, which
        // everyEntryShowsItsShortcut relies on.
        QApplication::setActiveWindow(&window());
        QVERIFY(QTest::qWaitForWindowActive(&window()));
        QWidget* widget = name ? m_harness->control<QWidget>(name) : &window();
        QVERIFY(widget);
        widget->setFocus(Qt::TabFocusReason);
        // QTRY_COMPARE keeps the event loop running until focus has really moved, so the key that
        // follows goes to the intended control.
        QTRY_COMPARE(QApplication::focusWidget(), widget);
    }

    std::unique_ptr<WindowHarness> m_harness;
};

void KeyboardMenuTest::init()
{
    m_harness = std::make_unique<WindowHarness>();
}

void KeyboardMenuTest::cleanup()
{
    // Closes any menu a failed test left on screen, so the next test starts with no visible menus
    // and its count of exactly one own menu holds.
    for (QMenu* menu : otherVisibleMenus(nullptr))
        menu->close();
    m_harness.reset();
}

void KeyboardMenuTest::formMenuOpensFromTheKeyboard_data()
{
    QTest::addColumn<QString>("focused");
    // Key and modifiers are stored as plain ints and cast back to Qt::Key and
    // Qt::KeyboardModifiers when the test fetches them.
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Shift+F10 on a Set button")
        << "Button4" << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu key on a Set button")
        << "AD1SET" << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Shift+F10 on Open") << "Button10" << int(Qt::Key_F10) << int(Qt::ShiftModifier);
}

void KeyboardMenuTest::formMenuOpensFromTheKeyboard()
{
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    focus(qPrintable(focused));
    QWidget* widget = QApplication::focusWidget();
    // The key is sent to the focused control, not to the window, just as a real key press would
    // arrive.
    QTest::keyClick(widget, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    QMenu* menu = window().extras().contextMenu();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    // The form's menu must be the only one shown, so no control's own menu opened alongside it.
    QCOMPARE(otherVisibleMenus(menu), QList<QMenu*>{});
    menu->close();
    // The key press must not have raised any report to the operator.
    QCOMPARE(m_harness->reportTexts(), QStringList{});
}

void KeyboardMenuTest::editKeepsItsOwnMenu_data()
{
    QTest::addColumn<QString>("focused");
    QTest::addColumn<int>("key");
    QTest::addColumn<int>("modifiers");
    QTest::newRow("Shift+F10 in a range field")
        << "AD1H" << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    QTest::newRow("Menu key in the receive view")
        << "Memo8" << int(Qt::Key_Menu) << int(Qt::NoModifier);
    QTest::newRow("Menu key in the baud rate list's edit")
        << "MR485BT" << int(Qt::Key_Menu) << int(Qt::NoModifier);
}

void KeyboardMenuTest::editKeepsItsOwnMenu()
{
    QFETCH(QString, focused);
    QFETCH(int, key);
    QFETCH(int, modifiers);
    focus(qPrintable(focused));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key(key), Qt::KeyboardModifiers(modifiers));
    // Exactly one menu must appear, and it is the edit's. QTRY waits for it, because it is shown
    // through events.
    QTRY_COMPARE(otherVisibleMenus(nullptr).size(), 1);
    QMenu* own = otherVisibleMenus(nullptr).first();
    // A null context menu shows the form did not build its own menu for a key pressed inside an
    // edit.
    QVERIFY(window().extras().contextMenu() == nullptr);
    bool offersPaste = false;
    // An action whose text contains Paste or Copy marks the edit's menu. Once the flag is true, ||
    // keeps it true without testing the remaining texts.
    for (QAction* action : own->actions())
        offersPaste =
            offersPaste || action->text().contains("Paste") || action->text().contains("Copy");
    QVERIFY(offersPaste);
    own->close();
}

void KeyboardMenuTest::everyEntryShowsItsShortcut()
{
    focus(nullptr);
    QTest::keyClick(&window(), Qt::Key_F10, Qt::ShiftModifier);
    QMenu* menu = window().extras().contextMenu();
    QVERIFY(menu);
    QTRY_VERIFY(menu->isVisible());
    int entries = 0;
    for (QAction* action : menu->actions()) {
        // Separators carry no shortcut, so they are neither checked nor counted.
        if (action->isSeparator())
            continue;
        ++entries;
        // The failure message is the action's text, which names the entry whose shortcut is
        // missing or hidden.
        QVERIFY2(!action->shortcut().isEmpty() && action->isShortcutVisibleInContextMenu(),
                 qPrintable(action->text()));
    }
    // At least four real entries are required, so a nearly empty menu cannot pass the loop above
    // with nothing checked.
    QVERIFY(entries >= 4);
    menu->close();
}

QTEST_MAIN(KeyboardMenuTest)
#include "tst_keyboard_menu.moc"
