/*
 * Adds the window-wide shortcut actions, the form's context menu and the secondary windows. Each
 * window is made on its first request and reused after that. The constructor makes the register
 * first, then the actions, the traffic view, the trust prompt, the keyboard menu hook and the unit
 * actions. The menu gathers these actions once, on its first show. The show methods reuse the
 * single instance, refreshing it where the window supports that, before raising it.
 */
#include "form_extras.h"

#include "accessible_names.h"
#include "bring_to_front.h"
#include "commission_window.h"
#include "form_register.h"
#include "history_window.h"
#include "live_readings_window.h"
#include "mainform1.h"
#include "register_settings_dialog.h"
#ifdef QV_HAVE_MODBUS
#include "modbus_check_dialog.h"
#endif
#include "serial_link.h"
#include "server_trust_prompt.h"
#include "settings_files.h"
#include "traffic_view.h"
#include "unit_actions.h"

#include <QAction>
#include <QMenu>

namespace qv {

FormExtras::FormExtras(Tmainform1& form) : QObject(&form), m_form(form)
{
    // Made before the form's own handlers: it reads a settled answer before the form's
    // dispatch takes it.
    m_records = new FormRegister(form);
    m_saveAction = addAction(tr("Save Settings As..."), QKeySequence(Qt::CTRL | Qt::Key_S),
                             "actionSaveSettings");
    connect(m_saveAction, &QAction::triggered, this, [this] { saveSettingsAs(m_form); });
    m_loadAction =
        addAction(tr("Load Settings..."), QKeySequence(Qt::CTRL | Qt::Key_O), "actionLoadSettings");
    connect(m_loadAction, &QAction::triggered, this, [this] { loadSettings(m_form); });
    m_liveReadingsAction =
        addAction(tr("Live Readings..."), QKeySequence(Qt::CTRL | Qt::Key_L), "actionLiveReadings");
    connect(m_liveReadingsAction, &QAction::triggered, this, &FormExtras::showLiveReadings);
    m_commissionAction =
        addAction(tr("Commission..."), QKeySequence(Qt::CTRL | Qt::Key_M), "actionCommission");
    connect(m_commissionAction, &QAction::triggered, this, &FormExtras::showCommission);
    m_registerSettingsAction = addAction(
        tr("Register Settings..."), QKeySequence(Qt::CTRL | Qt::Key_R), "actionRegisterSettings");
    connect(m_registerSettingsAction, &QAction::triggered, this, &FormExtras::showRegisterSettings);
    m_historyAction = addAction(tr("History..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_R),
                                "actionHistory");
    connect(m_historyAction, &QAction::triggered, this, &FormExtras::showHistory);
    m_traffic = new TrafficView(form.link(), form);
    // The trust prompt's pointer is not kept: nothing here refers to it again.
    new ServerTrustPrompt(form.link(), form);
    installKeyboardContextMenu(form);
    // UnitActions gets this object as well as the form; its actions appear in the context menu
    // between the traffic entry and History.
    m_unitActions = new UnitActions(form, *this);
#ifdef QV_HAVE_MODBUS
    // Without QV_HAVE_MODBUS this action stays null, so the context menu leaves out its separator
    // and its entry.
    m_modbusCheckAction = addAction(
        tr("Check Modbus..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_M), "actionCheckModbus");
    connect(m_modbusCheckAction, &QAction::triggered, this, &FormExtras::showModbusCheck);
#endif
}

void FormExtras::showModbusCheck()
{
#ifdef QV_HAVE_MODBUS
    // One dialog is reused; takeFields runs on every show, not only the first.
    if (m_modbusCheck == nullptr)
        m_modbusCheck = new ModbusCheckDialog(m_form);
    m_modbusCheck->takeFields();
    m_modbusCheck->show();
    m_modbusCheck->raise();
#endif
}

// The action's shortcut works anywhere in the form's window from the start.
QAction* FormExtras::addAction(const QString& text, const QKeySequence& shortcut, const char* name)
{
    // The action belongs to this object; adding it to the form is what lets its window-context
    // shortcut fire while the form's window is active.
    auto* action = new QAction(text, this);
    action->setObjectName(QLatin1String(name));
    action->setShortcut(shortcut);
    action->setShortcutContext(Qt::WindowShortcut);
    m_form.addAction(action);
    return action;
}

void FormExtras::showContextMenu(const QPoint& globalPosition)
{
    // The entries are gathered on the first show only, so actions that unit actions report after
    // that are not added.
    if (m_menu == nullptr) {
        m_menu = new QMenu(&m_form);
        m_menu->setObjectName(QStringLiteral("formContextMenu"));
        m_menu->addAction(m_saveAction);
        m_menu->addAction(m_loadAction);
        m_menu->addSeparator();
        m_menu->addAction(m_liveReadingsAction);
        m_menu->addAction(m_traffic->action());
        m_menu->addSeparator();
        m_menu->addActions(m_unitActions->actions());
        m_menu->addSeparator();
        m_menu->addAction(m_historyAction);
        m_menu->addAction(m_registerSettingsAction);
        m_menu->addSeparator();
        m_menu->addAction(m_commissionAction);
        if (m_modbusCheckAction != nullptr) {
            m_menu->addSeparator();
            m_menu->addAction(m_modbusCheckAction);
        }
    }
    m_menu->popup(globalPosition);
}

void FormExtras::showLiveReadings()
{
    // The window is created once on the line owner, then shown and started again on every request.
    if (m_liveReadings == nullptr) {
        m_liveReadings = new LiveReadingsWindow(m_form.lineOwner(), &m_form);
    }
    m_liveReadings->showAndStart();
}

void FormExtras::showCommission()
{
    if (m_commission == nullptr)
        m_commission = new CommissionWindow(&m_form);
    m_commission->show();
    m_commission->raise();
    m_commission->activateWindow();
}

void FormExtras::showRegisterSettings()
{
    // A first show builds the dialog from the register; a later show reloads it, so it reflects
    // changes made since.
    if (m_registerSettings == nullptr)
        m_registerSettings = new RegisterSettingsDialog(*m_records, &m_form);
    else
        m_registerSettings->reload();
    bringToFront(*m_registerSettings);
}

void FormExtras::showHistory()
{
    // On a first open the open unit is shown even when no port is open; a later open keeps
    // whatever tag the operator typed unless a port is open.
    const bool first = m_history == nullptr;
    if (first)
        m_history = new HistoryWindow(m_form, *m_records);
    bringToFront(*m_history);
    // The unit on the open port at once; with none open, the operator types a tag.
    if (first || m_form.PortOpen())
        m_history->showOpenUnit();
}

} // namespace qv
