/*
 * Checks a setting's text against what the instrument itself accepts, after the window's own
 * rules. unitValueProblem looks the key up in the settings table and picks a check by the
 * setting's rule. Address and fine-tuning texts are parsed as integers and compared with the range
 * bounds. Numeric texts are turned into whole steps of the range's decimals and compared with
 * bounds kept in the same steps. Item settings and unknown keys get no problem here.
 */
#include "unit_values.h"

#include "int_conversion.h"
#include "settings_table.h"

#include <optional>

namespace qv {

namespace {

// "[-]digits[.digits]" or "[-].digits" in the rule's steps, rounded half away from zero
// as the unit rounds; nullopt for anything else.
std::optional<long long> decimalSteps(const QString& text, int decimals)
{
    // Worked example with decimals 1: "12.34" gives whole 12 and fraction "34", so value = 123;
    // the next digit 4 is below 5, so the result is 123. "-1.25" gives 12, then 5 rounds up to 13,
    // and the sign makes it -13. Rounding is done on the magnitude, so halves go away from zero.
    qsizetype at = 0;
    const bool negative = text.startsWith(u'-');
    at += negative ? 1 : 0;
    long long whole = 0;
    qsizetype digits = 0;
    // Only ASCII digits count. At most 13 whole digits are taken, which keeps whole * 10 * 10 well
    // inside long long.
    for (; at < text.size() && text[at].isDigit() && text[at].unicode() < 0x80; ++at, ++digits) {
        if (digits > 12) {
            return std::nullopt;
        }
        whole = whole * 10 + text[at].digitValue();
    }
    QString fraction;
    // Everything after the point becomes the fraction; its characters are checked below.
    if (at < text.size() && text[at] == u'.') {
        fraction = text.mid(at + 1);
        at = text.size();
    }
    // This refuses trailing characters other than a point. It also refuses text with no digits at
    // all: "", "-", "." and "-." fail, while "-.5" passes.
    if (at != text.size() || (digits == 0 && fraction.isEmpty())) {
        return std::nullopt;
    }
    long long value = whole;
    // Missing fraction digits count as 0: "5" with 2 decimals gives 500. A non-digit makes this
    // sum meaningless, but the check that follows then discards it.
    for (int i = 0; i < decimals; ++i) {
        value = value * 10 + (i < fraction.size() ? fraction[i].digitValue() : 0);
    }
    for (const QChar c : fraction) {
        if (!c.isDigit() || c.unicode() >= 0x80) {
            return std::nullopt;
        }
    }
    // Only the first dropped digit decides rounding: "0.149" with 1 decimal gives 1.
    if (fraction.size() > decimals && fraction[decimals].digitValue() >= 5) {
        ++value;
    }
    return negative ? -value : value;
}

QString integerProblem(const QString& value, long long lowest, long long highest)
{
    const std::optional<int> number = parseInteger(value.toStdString());
    if (!number) {
        return QStringLiteral("not a whole number");
    }
    if (*number < lowest || *number > highest) {
        return QStringLiteral("%1 is beyond what the unit takes (%2 to %3)")
            .arg(*number)
            .arg(lowest)
            .arg(highest);
    }
    return {};
}

} // namespace

int addressNumber(const QString& value)
{
    // -1 marks any text that does not parse as an integer.
    const std::optional<int> number = parseInteger(value.toStdString());
    return number ? *number : -1;
}

QString unitValueProblem(const QString& key, const QString& value)
{
    // A key with no row in the table has nothing to check here.
    const Setting* setting = findSetting(key);
    if (setting == nullptr) {
        return {};
    }
    const UnitRange& range = setting->unitRange;
    switch (setting->rule) {
    case SettingRule::Address:
    case SettingRule::FineTuning:
        return integerProblem(value, range.lowest, range.highest);
    case SettingRule::Numeric: {
        const std::optional<long long> steps = decimalSteps(value, range.decimals);
        if (!steps) {
            return QStringLiteral("not a number (the unit takes %1)").arg(range.shown);
        }
        // The bounds are in steps: the milliamp range -999 to 9999 in hundredths is -9.99 to
        // 99.99.
        if (*steps < range.lowest || *steps > range.highest) {
            return QStringLiteral("beyond what the unit takes (%1)").arg(range.shown);
        }
        return {};
    }
    case SettingRule::Item:
        break;
    }
    return {};
}

} // namespace qv
