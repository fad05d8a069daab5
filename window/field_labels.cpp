/*
 * Maps a profile setting key, with or without a leading "settings.", to the label shown beside its
 * field by a linear search of a fixed table.
 */
#include "field_labels.h"

#include <utility>

namespace qv {

QString fieldLabel(const QString& settingKey)
{
    static const std::pair<const char*, const char*> labels[] = {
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
        {"ad1_fine_tuning", "AD1 Fine-Tuning"},
        {"ad2_fine_tuning", "AD2 Fine-Tuning"},
    };
    // Strips the prefix so that "settings.ad1_urv" and "ad1_urv" both find "AD1 URV".
    const QString key = settingKey.startsWith(QLatin1String("settings."))
                            ? settingKey.mid(int(qstrlen("settings.")))
                            : settingKey;
    for (const auto& [name, label] : labels) {
        if (key == QLatin1String(name))
            return QString::fromLatin1(label);
    }
    // An unknown key comes back exactly as given, prefix included.
    return settingKey;
}

} // namespace qv
