#pragma once

#include "profile.h"

#include <QList>
#include <QString>

namespace qv {

// How two values of one setting are compared, wherever settings are compared (a write's
// read-back, qv418k-cli diff, the window's Compare):
// - the numeric settings (address, output values, range values, fine-tuning) as decimal
//   numbers: "4" and "04.00" are the same, "-0" and "000.0" too, "4" and "4.01" are not;
// - a value that is not a plain decimal number (optional sign, digits, at most one
//   point) and the list settings (baud rate, parity, output variable) as exact text.
bool isNumericSetting(const SettingField& field);
bool sameSettingValue(const SettingField& field, const QString& a, const QString& b);

// A setting whose value on one side is not the other's.
struct SettingDifference
{
    QString key; // "settings.ad1_urv"
    QString profile;
    QString instrument;
    bool operator==(const SettingDifference&) const = default;
};

// In the window's order; empty when they agree.
QList<SettingDifference> differences(const ProfileSettings& profile,
                                     const ProfileSettings& instrument);

} // namespace qv
