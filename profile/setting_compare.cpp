#include "setting_compare.h"

#include <optional>

namespace qv {

namespace {

// A plain decimal number in one spelling: no sign for zero, no leading zeros in the
// whole part, no trailing zeros in the fraction ("-012.50" -> "-12.5", "000" -> "0").
// Nothing for text that is not such a number.
std::optional<QString> canonicalDecimal(const QString& text)
{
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
    while (whole.startsWith(u'0')) {
        whole.remove(0, 1);
    }
    while (fraction.endsWith(u'0')) {
        fraction.chop(1);
    }
    if (whole.isEmpty()) {
        whole = QStringLiteral("0");
    }
    const bool zero = whole == QLatin1String("0") && fraction.isEmpty();
    QString number = (negative && !zero ? QStringLiteral("-") : QString()) + whole;
    return fraction.isEmpty() ? number : number + u'.' + fraction;
}

} // namespace

bool isNumericSetting(const SettingField& field)
{
    // The three list settings are chosen by their item text; every other one is a number.
    const QLatin1String key(field.key);
    return key != QLatin1String("baud_rate") && key != QLatin1String("parity") &&
           key != QLatin1String("output_variable");
}

bool sameSettingValue(const SettingField& field, const QString& a, const QString& b)
{
    if (isNumericSetting(field)) {
        const auto numberA = canonicalDecimal(a);
        const auto numberB = canonicalDecimal(b);
        if (numberA && numberB) {
            return *numberA == *numberB;
        }
    }
    return a == b;
}

QList<SettingDifference> differences(const ProfileSettings& profile,
                                     const ProfileSettings& instrument)
{
    QList<SettingDifference> found;
    for (const SettingField& field : settingFields()) {
        if (!sameSettingValue(field, profile.*field.member, instrument.*field.member)) {
            found.append({QStringLiteral("settings.") + QString::fromLatin1(field.key),
                          profile.*field.member, instrument.*field.member});
        }
    }
    return found;
}

} // namespace qv
