#pragma once

#include <QString>

namespace qv {

// The label an operator reads beside a setting's field ("AD1 URV", "4mA", "Baud Rate"),
// from the setting's key in a profile ("ad1_urv"); the key itself when it is not one.
QString fieldLabel(const QString& settingKey);

} // namespace qv
