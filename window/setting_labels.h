#pragma once

#include <QString>

namespace qv {

// A setting as the operator sees it on the form, from its profile key ("ad1_urv" or
// "settings.ad1_urv"): "AD1 URV", "4mA", "Baud Rate", "Fine-Tuning AD2", ...
QString settingLabel(const QString& key);

} // namespace qv
