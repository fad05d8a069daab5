// What a screen reader speaks for the form's controls: each setting's field by the label
// the operator reads beside it, each "Set" button by what it sets, and no name given to a
// control the form does not have.

#include "accessible_names.h"
#include "settings_table.h"
#include "window_harness.h"

#include <QPushButton>
#include <QSet>
#include <QTest>

// Each test builds the form anew through WindowHarness and looks its controls up by object name,
// so a renamed control fails here as a missing child.
class AccessibleNamesTest : public QObject
{
    Q_OBJECT
private slots:
    void controlsAreSpokenByWhatTheyAre_data();
    void controlsAreSpokenByWhatTheyAre();
    void everySettingFieldIsSpokenByItsLabel();
    void everyNamedControlIsOnTheForm();
    void setButtonsAreToldApart();
};

void AccessibleNamesTest::controlsAreSpokenByWhatTheyAre_data()
{
    QTest::addColumn<QString>("control");
    QTest::addColumn<QString>("spoken");
    // Each row is named by the control's object name and pairs it with the words a screen reader
    // should speak.
    const auto row = [](const char* control, const char* spoken) {
        QTest::newRow(control) << QString::fromLatin1(control) << QString::fromLatin1(spoken);
    };
    row("SPREALCOM", "COM Port");
    row("Station", "MODBUS Address");
    row("Button4", "Set MODBUS address");
    row("MR485JN", "Parity");
    row("Button188", "Set baud rate and parity");
    row("DAVL", "4mA");
    row("AD1LD", "AD1 Starting Point");
    row("AD2SET", "Set AD2 range");
    row("Edit2", "AD2 Fine-Tuning");
    row("Button2", "Set AD2 fine-tuning");
    row("Memo8", "Receive Buffer");
}

void AccessibleNamesTest::controlsAreSpokenByWhatTheyAre()
{
    QFETCH(QString, control);
    QFETCH(QString, spoken);
    WindowHarness harness;
    // findChild searches every descendant of the form by object name; a null result fails before
    // the name is compared.
    auto* widget = harness.window().findChild<QWidget*>(control);
    QVERIFY(widget != nullptr);
    QCOMPARE(widget->accessibleName(), spoken);
}

void AccessibleNamesTest::everySettingFieldIsSpokenByItsLabel()
{
    WindowHarness harness;
    // Every setting in the table names its field's object name and the label text beside it; the
    // field must exist and speak exactly that label.
    for (const qv::Setting& setting : qv::settingsTable()) {
        auto* field = harness.window().findChild<QWidget*>(QString::fromLatin1(setting.field));
        QVERIFY2(field != nullptr, setting.field);
        QCOMPARE(field->accessibleName(), setting.labelText());
    }
}

void AccessibleNamesTest::everyNamedControlIsOnTheForm()
{
    WindowHarness harness;
    // Each entry of the accessible-name table must name a control the form has, so an entry left
    // behind for a removed control fails.
    for (const qv::AccessibleName& entry : qv::formAccessibleNames())
        QVERIFY2(harness.window().findChild<QWidget*>(QString::fromLatin1(entry.objectName)),
                 entry.objectName);
}

// Seven buttons are captioned "Set"; each is spoken differently.
void AccessibleNamesTest::setButtonsAreToldApart()
{
    WindowHarness harness;
    QSet<QString> spoken;
    int setButtons = 0;
    // Only buttons whose caption is exactly "Set" are counted.
    for (QPushButton* button : harness.window().findChildren<QPushButton*>()) {
        if (button->text() != QLatin1String("Set"))
            continue;
        ++setButtons;
        QVERIFY2(!button->accessibleName().isEmpty(), qPrintable(button->objectName()));
        spoken.insert(button->accessibleName());
    }
    QCOMPARE(setButtons, 7);
    // A QSet keeps one copy of each name, so its size equals the count only when no two Set
    // buttons share a spoken name.
    QCOMPARE(spoken.size(), setButtons);
}

QTEST_MAIN(AccessibleNamesTest)
#include "tst_accessible_names.moc"
