/*
 * Compares a profile's settings with those read from an instrument, row by row in table order. It
 * lists each setting whose two texts differ under sameSettingValue, which compares by number for
 * settings the table marks for it, so a numeric value written differently but equal is not
 * reported.
 */
#include "setting_compare.h"

namespace qv {

QList<SettingDifference> differences(const ProfileSettings& profile,
                                     const ProfileSettings& instrument)
{
    QList<SettingDifference> found;
    for (const Setting& setting : settingsTable()) {
        if (!sameSettingValue(setting, profile.*setting.member, instrument.*setting.member)) {
            found.append({settingPath(setting.keyText()), profile.*setting.member,
                          instrument.*setting.member});
        }
    }
    return found;
}

} // namespace qv
