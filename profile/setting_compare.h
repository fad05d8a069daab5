#pragma once

#include "settings_table.h"

#include <QList>
#include <QString>

namespace qv {

// A setting whose value on one side is not the other's (sameSettingValue).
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
