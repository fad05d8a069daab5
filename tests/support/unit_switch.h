#pragma once

#include "pty_pair.h"

#include <QObject>
#include <QString>

#include <memory>

class QSerialPort;
class QSocketNotifier;

// A bench's cable, for tests: the program opens port() (a pseudo-terminal) and stays
// there; the test plugs a simulated unit in (connectTo) and out (unplug). Bytes pass
// both ways while a unit is plugged in and are lost while none is, as on a bench whose
// adapter stays connected while units come and go.
class UnitSwitch : public QObject
{
public:
    UnitSwitch();
    ~UnitSwitch() override;

    bool isValid() const { return m_pty.isValid(); }
    QString port() const { return m_pty.slavePath(); }
    // Plugs in the unit whose simulator serves `simPort`; false when it cannot be opened.
    bool connectTo(const QString& simPort);
    void unplug();

private:
    void fromProgram();
    void fromUnit();

    PtyPair m_pty;
    QSocketNotifier* m_notifier;
    std::unique_ptr<QSerialPort> m_unit;
};
