#include "port_listing.h"

#include <QRegularExpression>
#include <QStringList>

#ifndef Q_OS_WIN
#include <QSerialPortInfo>
#endif

#include <algorithm>

namespace qv {

namespace {

QString hex4(quint16 value)
{
    return QStringLiteral("%1").arg(value, 4, 16, QLatin1Char('0'));
}

#ifndef Q_OS_WIN
// The name to open: QSerialPortInfo's portName() is "ttyUSB0" on Unix, which Qt would
// open as /dev/ttyUSB0 too, but the full path is what an operator types and recognises.
QString nameToOpen(const QSerialPortInfo& info)
{
#ifdef Q_OS_WIN
    return info.portName();
#else
    return info.systemLocation().isEmpty() ? info.portName() : info.systemLocation();
#endif
}
#endif

// Names compared case-insensitively, runs of digits by their value, so that ttyUSB2 comes
// before ttyUSB10. (QCollator's numeric mode needs ICU and a locale, neither of which a
// minimal system is sure to have.)
bool namedBefore(const QString& a, const QString& b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (a[i].isDigit() && b[j].isDigit()) {
            const qsizetype startA = i;
            const qsizetype startB = j;
            while (i < a.size() && a[i].isDigit()) {
                ++i;
            }
            while (j < b.size() && b[j].isDigit()) {
                ++j;
            }
            const qulonglong numberA = a.mid(startA, i - startA).toULongLong();
            const qulonglong numberB = b.mid(startB, j - startB).toULongLong();
            if (numberA != numberB) {
                return numberA < numberB;
            }
            continue;
        }
        const int order = QString::compare(a.mid(i, 1), b.mid(j, 1), Qt::CaseInsensitive);
        if (order != 0) {
            return order < 0;
        }
        ++i;
        ++j;
    }
    return a.size() - i < b.size() - j;
}

} // namespace

QString FoundPort::usbId() const
{
    if (!vendorId || !productId) {
        return {};
    }
    return hex4(*vendorId) + ':' + hex4(*productId);
}

QString FoundPort::details() const
{
    QStringList parts;
    if (!description.isEmpty()) {
        parts << description;
    }
    if (!manufacturer.isEmpty()) {
        parts << manufacturer;
    }
    if (!serialNumber.isEmpty()) {
        parts << QStringLiteral("serial ") + serialNumber;
    }
    if (const QString usb = usbId(); !usb.isEmpty()) {
        parts << QStringLiteral("USB ") + usb;
    }
    return parts.join(QStringLiteral(", "));
}

QList<FoundPort> orderedPorts(QList<FoundPort> ports)
{
    ports.removeIf([](const FoundPort& port) { return port.name.isEmpty(); });
    std::stable_sort(ports.begin(), ports.end(), [](const FoundPort& a, const FoundPort& b) {
        return namedBefore(a.name, b.name);
    });
    const auto repeated =
        std::unique(ports.begin(), ports.end(),
                    [](const FoundPort& a, const FoundPort& b) { return a.name == b.name; });
    ports.erase(repeated, ports.end());
    return ports;
}

FoundPort windowsFoundPort(const QString& name, const QString& description,
                           const QString& manufacturer, const QString& instanceId)
{
    FoundPort port;
    port.name = name;
    port.description = description;
    port.manufacturer = manufacturer;
    // "USB\VID_0403&PID_6001\A10K3XYZ"; FTDI's own driver names it
    // "FTDIBUS\VID_0403+PID_6001+A10K3XYZA\0000". A serial number made up by Windows for a
    // device without one holds '&' ("5&2A1B3C4D&0&1") and is no serial number.
    static const QRegularExpression usb(
        QStringLiteral(
            R"(^(?:USB|FTDIBUS)\\VID_([0-9A-F]{4})[&+]PID_([0-9A-F]{4})[^\\+]*[\\+]([^\\]*))"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch match = usb.match(instanceId);
    if (match.hasMatch()) {
        port.vendorId = quint16(match.captured(1).toUShort(nullptr, 16));
        port.productId = quint16(match.captured(2).toUShort(nullptr, 16));
        const QString serial = match.captured(3);
        if (!serial.contains(QLatin1Char('&')))
            port.serialNumber = serial;
    }
    return port;
}

#ifndef Q_OS_WIN
FoundPort foundPort(const QSerialPortInfo& info)
{
    FoundPort port;
    port.name = nameToOpen(info);
    port.description = info.description();
    port.manufacturer = info.manufacturer();
    port.serialNumber = info.serialNumber();
    if (info.hasVendorIdentifier()) {
        port.vendorId = info.vendorIdentifier();
    }
    if (info.hasProductIdentifier()) {
        port.productId = info.productIdentifier();
    }
    return port;
}

QList<FoundPort> systemSerialPorts()
{
    QList<FoundPort> ports;
    for (const QSerialPortInfo& info : QSerialPortInfo::availablePorts()) {
        ports.append(foundPort(info));
    }
    return orderedPorts(std::move(ports));
}
#endif

} // namespace qv
