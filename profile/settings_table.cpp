/*
 * Holds the table that ties each of the 14 settings to its profile key, label, window field, write
 * command, rule, item list, ProfileSettings and FieldSnapshot members, target and unit range,
 * together with the functions built on it. Lookups find a row by path or by target. valueProblem
 * checks a text first by the window's typing rules (ruleProblem), then by building the setting's
 * write frame (frameProblem). toFieldSnapshot and fromFieldSnapshot convert between profile texts
 * and window fields. The row order is the window order that every listing and report follows.
 */
#include "settings_table.h"

#include "int_conversion.h"
#include "key_filter.h"

#include <QStringList>

#include <algorithm>
#include <array>
#include <optional>

namespace qv {

namespace {

using P = ProfileSettings;
using F = FieldSnapshot;
// The empty item list, used by settings that have no fixed choices.
constexpr ItemList kNoItems{};

// What the instrument takes: the address 0 to 247, fine-tuning 0 to 999, the 4 mA and
// 20 mA values in hundredths (it shows "04.00"), range values in tenths ("100.0").
constexpr UnitRange kAddressRange{0, 0, 247, "0 to 247"};
constexpr UnitRange kFineTuningRange{0, 0, 999, "0 to 999"};
constexpr UnitRange kMilliampRange{2, -999, 9999, "-9.99 to 99.99"};
constexpr UnitRange kRangeValueRange{1, -999, 9999, "-99.9 to 999.9"};

// To add a setting: a row here, a member in ProfileSettings (and FieldSnapshot when a
// frame carries it), and its field in window/mainform1.ui.
constexpr std::array<Setting, 14> kSettings = {{
    {"address", "MODBUS Address", "Station", Command::WriteAddress, SettingRule::Address, kNoItems,
     &P::address, &F::station, nullptr, Target::Station, kAddressRange},
    {"baud_rate", "Baud Rate", "MR485BT", Command::WriteRs485, SettingRule::Item, kBaudRateItems,
     &P::baudRate, nullptr, &F::baudIndex, Target::MR485BT},
    {"parity", "Parity", "MR485JN", Command::WriteRs485, SettingRule::Item, kParityItems,
     &P::parity, nullptr, &F::parityIndex, Target::MR485JN},
    {"output_variable", "Variable Selection", "ComboBox1", Command::WriteOutput, SettingRule::Item,
     kOutputVariableItems, &P::outputVariable, nullptr, &F::outputVariableIndex, Target::ComboBox1},
    {"output_4ma", "4mA", "DAVL", Command::WriteOutput, SettingRule::Numeric, kNoItems,
     &P::output4mA, &F::davl, nullptr, Target::DAVL, kMilliampRange},
    {"output_20ma", "20mA", "DAVH", Command::WriteOutput, SettingRule::Numeric, kNoItems,
     &P::output20mA, &F::davh, nullptr, Target::DAVH, kMilliampRange},
    {"ad1_urv", "AD1 URV", "AD1H", Command::WriteAd1Range, SettingRule::Numeric, kNoItems,
     &P::ad1Urv, &F::ad1h, nullptr, Target::AD1H, kRangeValueRange},
    {"ad1_lrv", "AD1 LRV", "AD1L", Command::WriteAd1Range, SettingRule::Numeric, kNoItems,
     &P::ad1Lrv, &F::ad1l, nullptr, Target::AD1L, kRangeValueRange},
    {"ad1_start", "AD1 Starting Point", "AD1LD", Command::WriteAd1Range, SettingRule::Numeric,
     kNoItems, &P::ad1Start, &F::ad1ld, nullptr, Target::AD1LD, kRangeValueRange},
    {"ad2_urv", "AD2 URV", "AD2H", Command::WriteAd2Range, SettingRule::Numeric, kNoItems,
     &P::ad2Urv, &F::ad2h, nullptr, Target::AD2H, kRangeValueRange},
    {"ad2_lrv", "AD2 LRV", "AD2L", Command::WriteAd2Range, SettingRule::Numeric, kNoItems,
     &P::ad2Lrv, &F::ad2l, nullptr, Target::AD2L, kRangeValueRange},
    {"ad2_start", "AD2 Starting Point", "AD2LD", Command::WriteAd2Range, SettingRule::Numeric,
     kNoItems, &P::ad2Start, &F::ad2ld, nullptr, Target::AD2LD, kRangeValueRange},
    {"ad1_fine_tuning", "AD1 Fine-Tuning", "Edit1", Command::WriteFineTuning1,
     SettingRule::FineTuning, kNoItems, &P::ad1FineTuning, &F::edit1, nullptr, Target::Edit1,
     kFineTuningRange},
    {"ad2_fine_tuning", "AD2 Fine-Tuning", "Edit2", Command::WriteFineTuning2,
     SettingRule::FineTuning, kNoItems, &P::ad2FineTuning, &F::edit2, nullptr, Target::Edit2,
     kFineTuningRange},
}};

// Paths carry this prefix; the lookups below accept a key with or without it.
const QLatin1String kSettingsPrefix("settings.");

QString quotedItem(std::string_view item)
{
    // Items are Latin-1; they are shown quoted in "not one of" messages.
    return u'"' + QString::fromLatin1(item.data(), qsizetype(item.size())) + u'"';
}

// The longest text a field's key filter lets the operator type.
std::size_t typedLengthLimit(FieldFilter filter)
{
    // Probes the filter with '0' at positions 0, 1, 2 and so on. If '0' is accepted at positions 0
    // to 4 and refused at 5, the limit is 5.
    std::size_t length = 0;
    while (filterAccepts(filter, U'0', length)) {
        ++length;
    }
    return length;
}

// Whether the operator could have typed `text` into a field with this filter.
bool typeable(FieldFilter filter, const QString& text)
{
    // UCS-4 makes a character outside the BMP a single position, as one keystroke would be.
    const QList<uint> characters = text.toUcs4();
    for (qsizetype i = 0; i < characters.size(); ++i) {
        // Backspace is an editing key, not part of a stored value, so it is refused even if the
        // filter passes it.
        if (characters[i] == kBackspace ||
            !filterAccepts(filter, characters[i], static_cast<std::size_t>(i))) {
            return false;
        }
    }
    return true;
}

// The window's rule for the text of one setting, or empty text when the value meets it.
QString ruleProblem(const Setting& setting, const QString& value)
{
    switch (setting.rule) {
    case SettingRule::Address:
        if (!typeable(FieldFilter::Address, value)) {
            return QStringLiteral("the address takes digits only, at most %1")
                .arg(typedLengthLimit(FieldFilter::Address));
        }
        break;
    case SettingRule::Numeric:
        // An empty numeric value is refused explicitly, since typeable passes empty text.
        if (value.isEmpty() || !typeable(FieldFilter::Numeric, value)) {
            return QStringLiteral("takes 1 to %1 characters of 0-9, \".\" and \"-\"")
                .arg(typedLengthLimit(FieldFilter::Numeric));
        }
        break;
    case SettingRule::Item:
        // A negative index means the text is not in the item list.
        if (itemIndex(setting.items, value.toStdString()) < 0) {
            QStringList texts;
            for (std::string_view item : setting.items) {
                texts << quotedItem(item);
            }
            return QStringLiteral("not one of ") + texts.join(QStringLiteral(", "));
        }
        break;
    case SettingRule::FineTuning:
        // Fine-tuning has no typing rule of its own; only the integer check below applies.
        break;
    }
    // Both integer rules also need the text to parse as an integer, whatever the filter allowed.
    if ((setting.rule == SettingRule::Address || setting.rule == SettingRule::FineTuning) &&
        !parseInteger(value.toStdString())) {
        return QStringLiteral("not a valid integer value");
    }
    return {};
}

// Builds the setting's write frame from valid values with only this setting changed, so
// a refusal is this setting's own.
QString frameProblem(const Setting& setting, const QString& value)
{
    // Numeric members are set to "0", so that a frame carrying several values (4 mA and 20 mA
    // share WriteOutput) is built from valid neighbours.
    ProfileSettings others;
    for (const Setting& row : kSettings) {
        if (row.rule == SettingRule::Numeric) {
            others.*row.member = QStringLiteral("0");
        }
    }
    FieldSnapshot fields = toFieldSnapshot(others);
    // Text settings take the raw string; item settings take their index in the item list.
    if (setting.text) {
        fields.*setting.text = value.toStdString();
    } else {
        fields.*setting.index = itemIndex(setting.items, value.toStdString());
    }
    try {
        // Only an OperatorError is turned into a problem, and its text is the window's own
        // wording.
        buildCommand(setting.command, fields);
    } catch (const OperatorError& error) {
        return QString::fromStdString(error.what());
    }
    return {};
}

// A plain decimal number in one spelling: no sign for zero, no leading zeros in the
// whole part, no trailing zeros in the fraction ("-012.50" -> "-12.5", "000" -> "0").
// Nothing for text that is not such a number.
std::optional<QString> canonicalDecimal(const QString& text)
{
    // Examples: "+5" gives "5", "-0.0" gives "0", ".5" gives "0.5" and "5." gives "5". "1.2.3" and
    // "-" give nothing, because a second point is not a digit and a sign alone has no digits.
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'-' || text[i] == u'+')) {
        negative = text[i] == u'-';
        ++i;
    }
    QString whole, fraction;
    bool point = false;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'.' && !point) {
            point = true;
        } else if (c >= u'0' && c <= u'9') {
            (point ? fraction : whole) += c;
        } else {
            return std::nullopt;
        }
    }
    if (whole.isEmpty() && fraction.isEmpty()) {
        return std::nullopt;
    }
    // Trimming can empty the whole part ("000"); it is set back to "0" below.
    while (whole.startsWith(u'0')) {
        whole.remove(0, 1);
    }
    while (fraction.endsWith(u'0')) {
        fraction.chop(1);
    }
    if (whole.isEmpty()) {
        whole = QStringLiteral("0");
    }
    // Zero drops its sign, so "-0" and "0.00" both become "0".
    const bool zero = whole == QLatin1String("0") && fraction.isEmpty();
    QString number = (negative && !zero ? QStringLiteral("-") : QString()) + whole;
    return fraction.isEmpty() ? number : number + u'.' + fraction;
}

} // namespace

std::span<const Setting> settingsTable()
{
    return kSettings;
}

QString settingKey(QStringView path)
{
    // A bare key without the prefix is returned unchanged.
    return (path.startsWith(kSettingsPrefix) ? path.mid(kSettingsPrefix.size()) : path).toString();
}

QString settingPath(QStringView key)
{
    return QString(kSettingsPrefix).append(key);
}

const Setting* findSetting(QStringView path)
{
    // Accepts both "settings.parity" and "parity"; an unknown key yields nullptr.
    const QStringView key =
        path.startsWith(kSettingsPrefix) ? path.mid(kSettingsPrefix.size()) : path;
    const auto found = std::find_if(kSettings.begin(), kSettings.end(), [&](const Setting& row) {
        return key == QLatin1String(row.key);
    });
    return found == kSettings.end() ? nullptr : &*found;
}

const Setting* findSetting(Target target)
{
    const auto found = std::find_if(kSettings.begin(), kSettings.end(),
                                    [&](const Setting& row) { return row.target == target; });
    return found == kSettings.end() ? nullptr : &*found;
}

QString settingLabel(QStringView key)
{
    const Setting* setting = findSetting(key);
    // An unknown key is shown as the key itself.
    return setting ? setting->labelText() : key.toString();
}

QString valueProblem(const Setting& setting, const QString& value)
{
    const QString problem = ruleProblem(setting, value);
    // The frame is built only once the typing rules pass, so the reason reported is the window's
    // rule when one applies.
    return problem.isEmpty() ? frameProblem(setting, value) : problem;
}

bool sameSettingValue(const Setting& setting, const QString& a, const QString& b)
{
    // Canonical spellings are compared only when both sides parse as decimals; otherwise the texts
    // must match exactly.
    if (setting.comparesAsNumber()) {
        const auto numberA = canonicalDecimal(a);
        const auto numberB = canonicalDecimal(b);
        if (numberA && numberB) {
            return *numberA == *numberB;
        }
    }
    return a == b;
}

FieldSnapshot toFieldSnapshot(const ProfileSettings& settings)
{
    FieldSnapshot fields;
    for (const Setting& setting : kSettings) {
        const std::string value = (settings.*setting.member).toStdString();
        if (setting.text) {
            fields.*setting.text = value;
        } else {
            // Item settings are stored by their index in the item list.
            fields.*setting.index = itemIndex(setting.items, value);
        }
    }
    return fields;
}

ProfileSettings fromFieldSnapshot(const FieldSnapshot& fields)
{
    ProfileSettings settings;
    for (const Setting& setting : kSettings) {
        const std::string value =
            setting.text ? fields.*setting.text : itemText(setting.items, fields.*setting.index);
        settings.*setting.member = QString::fromStdString(value);
    }
    return settings;
}

} // namespace qv
