#pragma once

#include "modbus_check.h"

#include <QDialog>

class QComboBox;
class QLabel;
class QPushButton;
class QThread;
class Tmainform1;

namespace qv {

// "Check Modbus...": asks the unit over its RS-485 port, through a second adapter, whether
// it answers at the address, baud rate and parity in the form's fields, and says the
// result in words. The check runs on a thread of its own; the window stays responsive.
class ModbusCheckDialog : public QDialog
{
    Q_OBJECT
public:
    explicit ModbusCheckDialog(Tmainform1& form);
    ~ModbusCheckDialog() override;

    // Takes the form's fields again and shows them (done each time the dialog is shown).
    void takeFields();
    void startCheck();
    bool isChecking() const { return m_thread != nullptr; }
    // What a unit may take to answer beyond the frame's silent interval (default 20 ms).
    void setAnswerTime(modbus::Micros time) { m_answerTime = time; }

signals:
    void checkFinished();

private:
    void showResult();
    void listPorts();

    Tmainform1& m_form;
    QComboBox* m_port;
    QLabel* m_settings;
    QLabel* m_result;
    QPushButton* m_checkButton;
    QThread* m_thread = nullptr;
    std::optional<modbus::CheckSettings> m_settingsToCheck;
    QString m_fieldProblem;
    modbus::CheckResult m_lastResult;
    modbus::Micros m_answerTime = modbus::kDefaultAnswerTime;
};

} // namespace qv
