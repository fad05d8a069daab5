#pragma once

#include <QObject>

class QAction;
class QMenu;
class QPoint;
class Tmainform1;

namespace qv {

class CommissionWindow;
class FormRegister;
class HistoryWindow;
class LiveReadingsWindow;
class RegisterSettingsDialog;
class ModbusCheckDialog;
class TrafficView;
class UnitActions;

// What the window offers beyond its form, without a control of its own on it: the
// form's context menu and its keyboard shortcuts, and the Live Readings window. The
// menu and the second window are made the first time they are wanted, so the form
// starts as quickly as without them.
class FormExtras : public QObject
{
    Q_OBJECT
public:
    explicit FormExtras(Tmainform1& form);

    void showContextMenu(const QPoint& globalPosition);
    // The menu once it has been shown; null before.
    QMenu* contextMenu() const { return m_menu; }

    void showLiveReadings();
    // The Live Readings window once it has been opened; null before.
    LiveReadingsWindow* liveReadings() const { return m_liveReadings; }
    // The traffic recorded since start, and the Traffic window.
    TrafficView& traffic() const { return *m_traffic; }
    // Write All Settings and Compare.
    UnitActions& unitActions() { return *m_unitActions; }
    // Check Modbus: the dialog once it has been opened; null before (and where the MODBUS
    // side is not built).
    void showModbusCheck();
    ModbusCheckDialog* modbusCheck() const { return m_modbusCheck; }
    // The Commission window (a plan's units on a bench), made the first time it is wanted.
    void showCommission();
    CommissionWindow* commission() const { return m_commission; }
    // The register: who records, where, and the entries of the form's Set buttons.
    FormRegister& records() { return *m_records; }
    // Register Settings and History, made the first time they are wanted.
    void showRegisterSettings();
    RegisterSettingsDialog* registerSettings() const { return m_registerSettings; }
    void showHistory();
    HistoryWindow* history() const { return m_history; }
    // An action of the form's, its shortcut working anywhere in the form's window.
    QAction* addAction(const QString& text, const QKeySequence& shortcut, const char* name);

private:
    Tmainform1& m_form;
    QAction* m_saveAction;
    QAction* m_loadAction;
    QAction* m_liveReadingsAction;
    QAction* m_modbusCheckAction = nullptr;
    ModbusCheckDialog* m_modbusCheck = nullptr;
    QAction* m_commissionAction;
    CommissionWindow* m_commission = nullptr;
    QMenu* m_menu = nullptr;
    LiveReadingsWindow* m_liveReadings = nullptr;
    TrafficView* m_traffic;
    UnitActions* m_unitActions;
    FormRegister* m_records;
    QAction* m_registerSettingsAction;
    QAction* m_historyAction;
    RegisterSettingsDialog* m_registerSettings = nullptr;
    HistoryWindow* m_history = nullptr;
};

} // namespace qv
