#include "write_checks.h"

#include "console.h"
#include "plan_check.h"
#include "unit_values.h"

#include <QFileInfo>
#include <QHash>

namespace qv::cli {

bool checkBeforeWrite(const ProfileSettings& settings, const QString& file,
                      const QStringList& ports, bool allowBroadcast)
{
    bool sound = true;
    // Only the address: other values the unit refuses are still its to refuse here, and
    // the read-back names them (apply checks them all first).
    for (PlanProblem problem : settingProblems(settings, allowBroadcast)) {
        if (problem.column == QLatin1String("address") && addressNumber(settings.address) == 0) {
            problem.column = settingPath(problem.column);
            printError(file + QStringLiteral(": ") + problem.line());
            sound = false;
        }
    }
    QHash<QString, QString> devices;
    for (const QString& port : ports) {
        const QString device = QFileInfo(port).canonicalFilePath();
        if (device.isEmpty()) {
            continue;
        }
        if (devices.contains(device)) {
            printError(QStringLiteral("--port %1 and --port %2 are one device (%3)")
                           .arg(devices.value(device), port, device));
            sound = false;
        }
        devices.insert(device, port);
    }
    return sound;
}

} // namespace qv::cli
