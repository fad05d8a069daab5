#pragma once

#include <QList>
#include <QString>

#include <optional>

class QSerialPortInfo;

namespace qv {

// A serial port the system reports, as plain values.
struct FoundPort
{
    QString name;         // what to open: a device path on Unix ("/dev/ttyUSB0"), "COMn" on Windows
    QString description;  // "FT232R USB UART"; empty when the system gives none
    QString manufacturer; // "FTDI"
    QString serialNumber; // "A10K3XYZ"
    std::optional<quint16> vendorId, productId; // USB identifiers, when it is a USB device

    // "0403:6001" (four lower-case hex digits each), empty unless both identifiers are known.
    QString usbId() const;
    // Description, maker, serial number and USB identifiers, as far as known, for a list or
    // a tool tip: "FT232R USB UART, FTDI, serial A10K3XYZ, USB 0403:6001"; empty when none
    // is known.
    QString details() const;

    bool operator==(const FoundPort&) const = default;
};

// The ports in the order they are shown: by name, with numbers compared by value
// (ttyUSB2 before ttyUSB10, COM9 before COM10); entries without a name and repeated
// names are left out.
QList<FoundPort> orderedPorts(QList<FoundPort> ports);

// A port as Windows' SetupAPI describes it: its name ("COM5"), the device description,
// the maker, and the device instance ID ("USB\VID_0403&PID_6001\A10K3XYZ"), whose USB
// identifiers and serial number are taken when it is a USB device.
FoundPort windowsFoundPort(const QString& name, const QString& description,
                           const QString& manufacturer, const QString& instanceId);

#ifndef Q_OS_WIN
// One port as the system describes it.
FoundPort foundPort(const QSerialPortInfo& info);
#endif

// The serial ports the system reports now (QSerialPortInfo on Unix, SetupAPI and the
// registry's SERIALCOMM map on Windows), ordered.
QList<FoundPort> systemSerialPorts();

} // namespace qv
