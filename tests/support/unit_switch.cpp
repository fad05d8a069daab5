#include "unit_switch.h"

#include <QSerialPort>
#include <QSocketNotifier>
#include <QTimer>

UnitSwitch::UnitSwitch()
    : m_notifier(new QSocketNotifier(m_pty.masterHandle(), QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &UnitSwitch::fromProgram);
}

UnitSwitch::~UnitSwitch()
{
    unplug();
}

bool UnitSwitch::connectTo(const QString& simPort)
{
    unplug();
    m_unit = std::make_unique<QSerialPort>(simPort);
    if (!m_unit->open(QIODevice::ReadWrite)) {
        m_unit.reset();
        return false;
    }
    connect(m_unit.get(), &QSerialPort::readyRead, this, &UnitSwitch::fromUnit);
    return true;
}

void UnitSwitch::unplug()
{
    if (m_unit) {
        m_unit->close();
        m_unit.reset();
    }
}

void UnitSwitch::fromProgram()
{
    const QByteArray bytes = m_pty.takeReceived();
    if (bytes.isEmpty()) {
        // The program has closed its side (the master then reads as an error at once and
        // for ever): look again a little later instead of spinning.
        m_notifier->setEnabled(false);
        QTimer::singleShot(50, this, [this] { m_notifier->setEnabled(true); });
        return;
    }
    if (m_unit) {
        m_unit->write(bytes);
    }
}

void UnitSwitch::fromUnit()
{
    if (m_unit) {
        m_pty.write(m_unit->readAll());
    }
}
