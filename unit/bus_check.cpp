#include "bus_check.h"

#include "port_name.h"

#include <QDir>
#include <QThread>

#ifdef QV_HAVE_MODBUS
#include "modbus_check.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#endif

namespace qv {

namespace {

// The device the check opens: a serial device, never a device server (MODBUS RTU's
// timing does not survive one); relative paths from the working directory, as every
// port of the tool.
QString busDevice(const QString& modbusPort, QString* problem)
{
    const PortTarget target = resolvePortName(modbusPort);
    if (target.kind == PortTarget::Kind::TcpSocket || target.kind == PortTarget::Kind::Rfc2217) {
        *problem = QStringLiteral("%1: the MODBUS check needs the RS-485 adapter's serial "
                                  "device, not a device server")
                       .arg(modbusPort);
        return {};
    }
    if (target.kind != PortTarget::Kind::SerialDevice) {
        *problem = modbusPort + QStringLiteral(": ") + target.error;
        return {};
    }
    QString device = target.device;
#ifdef Q_OS_UNIX
    if (!QDir::isAbsolutePath(device)) {
        device = QDir::cleanPath(QDir::current().absoluteFilePath(device));
    }
#endif
    return device;
}

#ifdef QV_HAVE_MODBUS
// One check at a time per adapter: two masters on one bus would garble each other.
std::mutex& adapterLock(const std::string& device)
{
    static std::mutex guard;
    static std::map<std::string, std::unique_ptr<std::mutex>> locks;
    const std::lock_guard lock(guard);
    std::unique_ptr<std::mutex>& entry = locks[device];
    if (!entry) {
        entry = std::make_unique<std::mutex>();
    }
    return *entry;
}
#endif

} // namespace

BusSettings busSettingsOf(const ProfileSettings& held)
{
    BusSettings settings;
    bool ok = false;
    settings.address = held.address.toInt(&ok);
    settings.baud = held.baudRate.toInt();
    settings.parity = held.parity;
    if (!ok || settings.address < 1 || settings.address > 247) {
        settings.problem = QStringLiteral("the unit's address %1 is none a unit answers on its "
                                          "bus (1 to 247)")
                               .arg(held.address);
    }
    return settings;
}

QString busPortProblem(const QString& modbusPort)
{
#ifndef QV_HAVE_MODBUS
    return modbusPort + QStringLiteral(": this build has no MODBUS side");
#else
    QString problem;
    busDevice(modbusPort, &problem);
    return problem;
#endif
}

int busAnswerMs(const QString& value)
{
    bool ok = false;
    const int ms = value.toInt(&ok);
    return ok && ms >= 1 && ms <= 10000 ? ms : -1;
}

CommissionEngine::AfterVerified busCheckAfter(const QString& modbusPort, int answerMs)
{
#ifndef QV_HAVE_MODBUS
    Q_UNUSED(modbusPort);
    Q_UNUSED(answerMs);
    return {};
#else
    QString problem;
    const std::string device = busDevice(modbusPort, &problem).toStdString();
    return [device, answerMs](const ProfileSettings& held,
                              std::function<void(const BusCheck&)> done) {
        const BusSettings bus = busSettingsOf(held);
        const auto parity = modbus::parseParity(bus.parity.toStdString());
        if (!bus.problem.isEmpty() || !parity) {
            done(BusCheck{false,
                          bus.problem.isEmpty()
                              ? QStringLiteral("the unit's parity \"%1\" is none the check knows")
                                    .arg(bus.parity)
                              : bus.problem,
                          QStringLiteral("nothing was sent on the bus")});
            return;
        }
        modbus::CheckSettings settings;
        settings.port = device;
        settings.address = bus.address;
        settings.line = {bus.baud, *parity};
        settings.answerTime = modbus::Micros(std::int64_t(answerMs) * 1000);
        // The check blocks (at most a probe's time limit and the port's opening): off the
        // engine's thread, its result handed back there. The engine outlives the wait (its
        // owner waits for its finished()); `receiver` guards the hand-back all the same.
        auto result = std::make_shared<modbus::CheckResult>();
        auto* receiver = new QObject;
        QThread* thread = QThread::create([settings, result] {
            const std::lock_guard lock(adapterLock(settings.port));
            *result = modbus::checkUnit(settings);
        });
        QObject::connect(thread, &QThread::finished, receiver, [thread, receiver, result, done] {
            done(BusCheck{result->passed, QString::fromStdString(result->words),
                          QString::fromStdString(result->advice)});
            thread->deleteLater();
            receiver->deleteLater();
        });
        thread->start();
    };
#endif
}

} // namespace qv
