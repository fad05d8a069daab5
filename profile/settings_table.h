#pragma once

#include "command_builder.h"
#include "item_lists.h"
#include "reply_parser.h"

#include <QString>
#include <QStringView>

#include <span>

namespace qv {

// The table of the instrument's 14 settings: everything the programs know about one
// setting (its profile key, its label, the form field it shows in, the write frame that
// carries it, which texts the instrument takes, how two values compare) lives in one row
// of settings_table.cpp. Profiles, the window's fields, the parameter answer, Write All,
// Compare and the command line all walk this table.

// The settings exactly as the window shows them: texts as the instrument answers them
// ("001", "04.00", "100.0"), list values by their item text ("9600", "None", "0 AD1").
// Defaults are the window's values at start.
struct ProfileSettings
{
    QString address = QStringLiteral("000");
    QString baudRate = QStringLiteral("9600");
    QString parity = QStringLiteral("None");
    QString outputVariable = QStringLiteral("0 AD1");
    QString output4mA, output20mA;
    QString ad1Urv, ad1Lrv, ad1Start;
    QString ad2Urv, ad2Lrv, ad2Start;
    QString ad1FineTuning = QStringLiteral("000");
    QString ad2FineTuning = QStringLiteral("000");

    bool operator==(const ProfileSettings&) const = default;
};

// How the window takes a setting's text, which decides what can be sent.
enum class SettingRule {
    Address,    // address key filter, then the integer conversion
    Item,       // one of the combo box's item texts
    Numeric,    // numeric key filter, not empty
    FineTuning, // the integer conversion
};

// What the instrument itself takes for a setting, beyond what the window lets an operator
// type (commissioning plans are checked against it before anything is sent). An address
// or fine-tuning setting takes whole numbers from `lowest` to `highest`; a number setting
// keeps `decimals` places and takes `lowest` to `highest` counted in those steps (tenths
// from -999 to 9999 are -99.9 to 999.9, written `shown` as the manual gives it). List
// settings have no range: their items are their rule.
struct UnitRange
{
    int decimals = 0;
    long long lowest = 0;
    long long highest = 0;
    const char* shown = nullptr;
};

// One row of the table.
struct Setting
{
    const char* key;   // in a profile's "settings" object: "ad1_fine_tuning" (stable)
    const char* label; // as the operator reads it beside the field: "AD1 Fine-Tuning";
                       // also the name a screen reader speaks for the field
    const char* field; // the form's field (its object name): "Edit1"
    Command command;   // the write frame that carries it ("Set" button)
    SettingRule rule;
    ItemList items;                   // SettingRule::Item: the list's item texts
    QString ProfileSettings::*member; // where a profile holds it
    std::string FieldSnapshot::*text; // where a frame takes its text (not for items)
    int FieldSnapshot::*index;        // where a frame takes its item index (items only)
    Target target;                    // the parameter answer's value for it
    UnitRange unitRange;              // what the instrument takes (not for items)

    QString keyText() const { return QString::fromLatin1(key); }
    QString labelText() const { return QString::fromLatin1(label); }
    // Numbers compare as numbers ("4" and "04.00" agree); list items as their text.
    bool comparesAsNumber() const { return rule != SettingRule::Item; }
};

// The 14 settings in the window's order (address, RS-485, output, AD1, AD2, fine-tuning).
std::span<const Setting> settingsTable();

// A setting's key from its path in a profile ("settings.ad1_urv" gives "ad1_urv"); a
// key without the path is given back as it is.
QString settingKey(QStringView path);
// A setting's path in a profile, as differences and problems name it ("settings.ad1_urv").
QString settingPath(QStringView key);

// The setting with this key ("ad1_urv"; a profile's path "settings.ad1_urv" is taken
// too), or nullptr.
const Setting* findSetting(QStringView key);
// The setting a parameter answer's target fills, or nullptr (the status targets).
const Setting* findSetting(Target target);
// The label of the setting with this key or path; the text itself when it names none.
QString settingLabel(QStringView key);

// Why the instrument cannot be sent `value` for this setting, in the operator's words;
// empty text when the window would send it. The key filters' characters and length,
// the integer conversion, the list's items and the frame itself all decide.
QString valueProblem(const Setting& setting, const QString& value);

// Whether two values of this setting mean the same: as decimal numbers ("4" and "04.00",
// "-0" and "000.0" agree) when both are plain numbers and the setting is a number,
// otherwise as exact text.
bool sameSettingValue(const Setting& setting, const QString& a, const QString& b);

// The window's field values for these settings; an item text not in its list gives
// index -1 (no selected item).
FieldSnapshot toFieldSnapshot(const ProfileSettings& settings);
// The settings the window's fields hold; an index without an item gives empty text.
ProfileSettings fromFieldSnapshot(const FieldSnapshot& fields);

} // namespace qv
