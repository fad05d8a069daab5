#include "unit_actions.h"

#include "compare_window.h"
#include "form_extras.h"
#include "link_exchange.h"
#include "live_poller.h"
#include "live_readings_window.h"
#include "mainform1.h"
#include "write_all_dialog.h"
#include "write_engine.h"

#include <QAction>
#include <QTimer>

namespace qv {

namespace {

constexpr std::chrono::milliseconds kRecheck{50};

} // namespace

FormLine::FormLine(Tmainform1& form, FormExtras& extras)
    : QObject(&form), m_form(form), m_extras(extras), m_wait(new QTimer(this))
{
    // Every frame goes out as a button sends it, with no request pending: the answers
    // are the caller's, and none fills the form's fields.
    m_exchange = new LinkExchange(
        form.link(), kAnswerTimeout,
        // A frame that cannot leave (the port closed or lost meanwhile) is not put in the
        // send view either: it would show as sent what the result calls "not sent".
        [this](const CommandFrame& frame) {
            return m_form.link().isOpen() && m_form.sendFrame(frame, RequestCode::rcIdle);
        },
        this);
    // Each frame after the one before has been answered and its answer has settled.
    m_exchange->setWritesSettle(true);
    m_wait->setSingleShot(true);
    connect(m_wait, &QTimer::timeout, this, &FormLine::tryStart);
}

FormLine::~FormLine() = default;

bool FormLine::acquire(std::function<void()> then)
{
    if (m_acquired)
        return false;
    m_acquired = true;
    m_then = std::move(then);
    m_waited = 0;
    if (LiveReadingsWindow* live = m_extras.liveReadings())
        live->poller().setHeld(true);
    tryStart();
    return true;
}

void FormLine::release()
{
    if (LiveReadingsWindow* live = m_extras.liveReadings())
        live->poller().setHeld(false);
    m_wait->stop();
    m_then = nullptr;
    m_exchange->abandon();
    m_acquired = false;
}

// A poll's answer (or the operator's) still coming would be taken for the first frame's:
// wait for it, as long as the poller itself would.
void FormLine::tryStart()
{
    const int limit = int(LivePoller::kAnswerWait / kRecheck);
    if (answerPending() && m_waited++ < limit) {
        m_wait->start(kRecheck);
        return;
    }
    if (const auto then = std::exchange(m_then, nullptr))
        then();
}

bool FormLine::answerPending() const
{
    if (LiveReadingsWindow* live = m_extras.liveReadings())
        return live->poller().answerPending();
    return m_form.link().isSettleTimerArmed();
}

UnitActions::UnitActions(Tmainform1& form, FormExtras& extras)
    : QObject(&form), m_form(form), m_extras(extras)
{
    m_writeAllAction =
        extras.addAction(tr("Write All Settings"), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W),
                         "actionWriteAllSettings");
    connect(m_writeAllAction, &QAction::triggered, this, &UnitActions::writeAll);
    m_compareUnitAction = extras.addAction(
        tr("Compare with Unit..."), QKeySequence(Qt::CTRL | Qt::Key_D), "actionCompareWithUnit");
    connect(m_compareUnitAction, &QAction::triggered, this, &UnitActions::compareWithUnit);
    m_compareFileAction =
        extras.addAction(tr("Compare with File..."), QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_D),
                         "actionCompareWithFile");
    connect(m_compareFileAction, &QAction::triggered, this, &UnitActions::compareWithFile);
}

QList<QAction*> UnitActions::actions() const
{
    return {m_writeAllAction, m_compareUnitAction, m_compareFileAction};
}

FormLine& UnitActions::line()
{
    if (m_line == nullptr)
        m_line = new FormLine(m_form, m_extras);
    return *m_line;
}

WriteAllDialog& UnitActions::writeDialogMade()
{
    if (m_writeDialog == nullptr)
        m_writeDialog = new WriteAllDialog(m_form, line());
    return *m_writeDialog;
}

CompareWindow& UnitActions::compareWindowMade()
{
    if (m_compareWindow == nullptr) {
        m_compareWindow = new CompareWindow(m_form, line());
        connect(m_compareWindow, &CompareWindow::writeRequested, this, &UnitActions::write);
    }
    return *m_compareWindow;
}

void UnitActions::writeAll()
{
    write(allWriteCommands());
}

void UnitActions::write(const QList<Command>& commands)
{
    writeDialogMade().run(commands);
}

void UnitActions::compareWithUnit()
{
    compareWindowMade().compareWithUnit();
}

void UnitActions::compareWithFile()
{
    compareWindowMade().compareWithFile();
}

} // namespace qv
