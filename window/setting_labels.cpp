#include "setting_labels.h"

#include <QCoreApplication>

#include <utility>

namespace qv {

QString settingLabel(const QString& key)
{
    // The form's captions without their colons; the AD rows and the fine-tuning fields
    // take their row's caption too, since the form shows them in a grid.
    static const std::pair<const char*, const char*> kLabels[] = {
        {"address", "MODBUS Address"},
        {"baud_rate", "Baud Rate"},
        {"parity", "Parity"},
        {"output_variable", "Variable Selection"},
        {"output_4ma", "4mA"},
        {"output_20ma", "20mA"},
        {"ad1_urv", "AD1 URV"},
        {"ad1_lrv", "AD1 LRV"},
        {"ad1_start", "AD1 Starting Point"},
        {"ad2_urv", "AD2 URV"},
        {"ad2_lrv", "AD2 LRV"},
        {"ad2_start", "AD2 Starting Point"},
        {"ad1_fine_tuning", "Fine-Tuning AD1"},
        {"ad2_fine_tuning", "Fine-Tuning AD2"},
    };
    const QString bare =
        key.startsWith(QLatin1String("settings.")) ? key.mid(int(qstrlen("settings."))) : key;
    for (const auto& [name, label] : kLabels) {
        if (bare == QLatin1String(name))
            return QCoreApplication::translate("SettingLabels", label);
    }
    return bare;
}

} // namespace qv
