/*
 * Steps an operator through a plan's units on one bench port. Typing a tag or pressing Next Row
 * picks a row, and start() checks the bus adapter and the register's context before it opens the
 * serial link if needed and hands the unit to the BenchStation. The station's signals then set the
 * row states, the large verdict and the status line. m_current holds the row under way and is -1
 * between units. Opening the link does not block: the continuation waits in m_onOpened until
 * opened or openFailed arrives.
 */
#include "commission_window.h"

#include "register_location.h"

#include "answer_deadlines.h"
#include "bus_check.h"
#include "commission_engine.h"
#include "link_exchange.h"
#include "plan_lock.h"
#include "register_store.h"
#include "serial_link.h"

#include <QApplication>
#include <QCheckBox>
#include <QCloseEvent>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv {

namespace {

// What a unit may take to answer on its RS-485 bus beyond the frame's silent interval,
// in the check after write. Generous beside a unit's few milliseconds: a slow unit is
// not failed, and a silent one costs the operator a quarter of a second.
constexpr int kBusAnswerMs = 250;
} // namespace

CommissionWindow::CommissionWindow(QWidget* parent)
    : QWidget(parent, Qt::Window), m_planLabel(new QLabel(tr("No plan open"))),
      m_port(new QLineEdit), m_tag(new QLineEdit), m_operator(new QLineEdit),
      m_reasonEntry(new QLineEdit), m_nextRow(new QPushButton(tr("Next Row"))),
      m_next(new QPushButton(tr("Next"))), m_stop(new QPushButton(tr("Stop"))),
      m_rows(new QTableWidget(0, 2)), m_verdict(new QLabel), m_reason(new QLabel),
      m_status(new QLabel), m_progress(new QLabel), m_registerLocation(chosenRegisterLocation()),
      m_link(new SerialLink(this)),
      m_exchange(new LinkExchange(*m_link, kCommandAnswerTimeout, {}, this)),
      m_station(new BenchStation(*m_exchange, {}, this))
{
    setObjectName(QStringLiteral("commissionWindow"));
    setWindowTitle(tr("Commission"));
    auto* openPlan = new QPushButton(tr("Open Plan..."));
    m_port->setObjectName(QStringLiteral("benchPort"));
    m_port->setPlaceholderText(tr("the bench's port, e.g. /dev/ttyUSB0"));
    m_port->setAccessibleName(tr("Bench port"));
    m_tag->setObjectName(QStringLiteral("tagEntry"));
    m_tag->setPlaceholderText(tr("type or scan the unit's tag, then Enter"));
    m_tag->setAccessibleName(tr("Tag"));
    m_operator->setObjectName(QStringLiteral("operatorName"));
    m_operator->setAccessibleName(tr("Operator"));
    m_operator->setText(accountName());
    m_reasonEntry->setObjectName(QStringLiteral("changeReason"));
    m_reasonEntry->setAccessibleName(tr("Reason"));
    m_reasonEntry->setPlaceholderText(tr("why these units are changed (kept in the register)"));
    m_rows->setObjectName(QStringLiteral("planRows"));
    m_rows->setHorizontalHeaderLabels({tr("Tag"), tr("State")});
    m_rows->horizontalHeader()->setStretchLastSection(true);
    // Cells are read-only; their text changes only through setRowState.
    m_rows->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_verdict->setObjectName(QStringLiteral("verdict"));
    m_verdict->setAlignment(Qt::AlignCenter);
    QFont big = m_verdict->font();
    // The verdict is shown at four times the default point size, in bold.
    big.setPointSize(big.pointSize() * 4);
    big.setBold(true);
    m_verdict->setFont(big);
    m_reason->setWordWrap(true);
    m_reason->setObjectName(QStringLiteral("verdictReason"));
    m_status->setObjectName(QStringLiteral("benchStatus"));
    m_progress->setObjectName(QStringLiteral("benchProgress"));

    auto* top = new QHBoxLayout;
    top->addWidget(openPlan);
    top->addWidget(m_planLabel, 1);
    top->addWidget(new QLabel(tr("Port:")));
    top->addWidget(m_port);
#ifdef QV_HAVE_MODBUS
    m_modbusPort = new QLineEdit;
    m_modbusPort->setObjectName(QStringLiteral("modbusPort"));
    m_modbusPort->setPlaceholderText(tr("RS-485 adapter for the check after write"));
    m_modbusPort->setAccessibleName(tr("MODBUS port"));
    top->addWidget(new QLabel(tr("MODBUS port:")));
    top->addWidget(m_modbusPort);
#endif
    // Whether a reading is taken is read from this box each time a unit starts.
    m_takeReadings = new QCheckBox(tr("Take a reading"));
    m_takeReadings->setObjectName(QStringLiteral("takeReadings"));
    m_takeReadings->setToolTip(tr("Once a unit holds what was meant, ask it one Real-Time Data "
                                  "reading and keep it in its register entry"));
    auto* who = new QHBoxLayout;
    who->addWidget(new QLabel(tr("Operator:")));
    who->addWidget(m_operator);
    who->addWidget(new QLabel(tr("Reason:")));
    who->addWidget(m_reasonEntry, 1);
    who->addWidget(m_takeReadings);
    auto* entry = new QHBoxLayout;
    entry->addWidget(new QLabel(tr("Tag:")));
    entry->addWidget(m_tag, 1);
    entry->addWidget(m_nextRow);
    entry->addWidget(m_next);
    entry->addWidget(m_stop);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addLayout(who);
    layout->addLayout(entry);
    layout->addWidget(m_verdict);
    layout->addWidget(m_reason);
    layout->addWidget(m_status);
    layout->addWidget(m_rows, 1);
    layout->addWidget(m_progress);
    resize(640, 560);

    connect(openPlan, &QPushButton::clicked, this, &CommissionWindow::choosePlan);
    // The box is cleared before the unit starts, so the next scan begins empty; input that is only
    // whitespace starts nothing.
    connect(m_tag, &QLineEdit::returnPressed, this, [this] {
        const QString tag = m_tag->text().trimmed();
        m_tag->clear();
        if (!tag.isEmpty()) {
            startTag(tag);
        }
    });
    connect(m_nextRow, &QPushButton::clicked, this, &CommissionWindow::startNextRow);
    connect(m_next, &QPushButton::clicked, this, &CommissionWindow::next);
    connect(m_stop, &QPushButton::clicked, this, &CommissionWindow::stop);
    connect(m_station, &BenchStation::stateChanged, this, &CommissionWindow::onStateChanged);
    connect(m_station, &BenchStation::stage, this, [this](const QString& what) { say(what); });
    connect(m_station, &BenchStation::unitAnswered, this, [this](const QString& tag) {
        // Once the unit answers, the earlier verdict and reason are cleared.
        showVerdict({}, {}, true);
        say(tr("%1 answers: commissioning").arg(tag));
    });
    connect(m_station, &BenchStation::finished, this, &CommissionWindow::onFinished);
    // The station calls this before the first frame; a non-empty reply from beginRecord says why
    // the entry cannot be kept.
    m_station->setBeforeFirstFrame(
        [this](const QString& tag, const CommissionResult& sofar, const ProfileSettings& meant) {
            return beginRecord(tag, sofar, meant);
        });
    m_station->setIdentify(true);
    // A check after write is built only for the row under way and only when an adapter is named by
    // that row or by the window. A nullptr means no check, for example when the row has no MODBUS
    // port and the box is empty.
    m_station->setBusCheck([this](const QString& tag) -> CommissionEngine::AfterVerified {
        if (m_current < 0 || m_units[m_current].tag != tag) {
            return nullptr;
        }
        const QString adapter = modbusPortOf(m_current);
        return adapter.isEmpty() ? nullptr : busCheckAfter(adapter, kBusAnswerMs);
    });
    // A port failure puts the row back to "to do", forgets it, and closes the link, so the next
    // start opens the link again.
    connect(m_station, &BenchStation::portFailed, this, [this](const QString& message) {
        if (m_current >= 0) {
            setRowState(m_current, tr("to do"));
            m_current = -1;
        }
        m_link->close();
        say(message);
    });
    connect(m_link, &SerialLink::opened, this, [this] {
        // std::exchange empties m_onOpened before the call, so each pending continuation runs
        // once.
        if (const auto then = std::exchange(m_onOpened, nullptr)) {
            then();
        }
    });
    connect(m_link, &SerialLink::openFailed, this, [this](const OpenFailure& failure) {
        // A failed open drops the pending continuation, so it cannot run on a later successful
        // open.
        m_onOpened = nullptr;
        if (m_current >= 0) {
            setRowState(m_current, tr("to do"));
            m_current = -1;
        }
        say(failure.detail);
    });
    updateProgress();
}

CommissionWindow::~CommissionWindow() = default;

void CommissionWindow::closeEvent(QCloseEvent* event)
{
    // The link is closed only when the station is Idle after being stopped.
    stop();
    if (m_station->state() == BenchStation::State::Idle) {
        m_link->close();
    }
    QWidget::closeEvent(event);
}

void CommissionWindow::setPort(const QString& port)
{
    m_port->setText(port);
}

void CommissionWindow::setModbusPort(const QString& port)
{
    if (m_modbusPort) {
        m_modbusPort->setText(port);
    }
}

QString CommissionWindow::modbusPortOf(qsizetype index) const
{
    // A row's own MODBUS port takes precedence over the window's box; without either, the result
    // is empty and no check runs.
    if (!m_units[index].modbusPort.isEmpty()) {
        return m_units[index].modbusPort;
    }
    return m_modbusPort ? m_modbusPort->text().trimmed() : QString();
}

void CommissionWindow::setRegisterLocation(const QString& location)
{
    // An empty location falls back to the chosen default instead of being kept.
    m_registerLocation = location.isEmpty() ? chosenRegisterLocation() : location;
}

void CommissionWindow::setOperatorName(const QString& name)
{
    m_operator->setText(name);
}

void CommissionWindow::setReason(const QString& reason)
{
    m_reasonEntry->setText(reason);
}

void CommissionWindow::startTag(const QString& tag)
{
    for (qsizetype i = 0; i < m_units.size(); ++i) {
        // Tags match without regard to case, and the first matching row is taken; an unknown tag
        // shows FAIL and changes no row.
        if (m_units[i].tag.compare(tag, Qt::CaseInsensitive) == 0) {
            start(i);
            return;
        }
    }
    showVerdict(tr("FAIL"), tr("No row of the plan has the tag %1").arg(shownText(tag)), false);
}

void CommissionWindow::startNextRow()
{
    for (qsizetype i = 0; i < m_units.size(); ++i) {
        // The first row in plan order that is not done is started.
        if (!m_done->isDone(m_units[i].tag)) {
            start(i);
            return;
        }
    }
    say(tr("Every row is done"));
}

void CommissionWindow::start(qsizetype index)
{
    // m_done is null until a plan has opened, so this check also refuses a start when no plan is
    // open.
    if (m_station->state() != BenchStation::State::Idle || !m_done) {
        say(tr("Finish the unit under way first (Next or Stop)"));
        return;
    }
    const PlannedUnit& unit = m_units[index];
    // A row that is already done is refused, whether it was reached by tag or by Next Row.
    if (m_done->isDone(unit.tag)) {
        say(tr("%1 is done already").arg(unit.tag));
        return;
    }
    // A check that cannot run would leave the unit unchecked: refused before anything is
    // sent, as the command line refuses it.
    if (const QString adapter = modbusPortOf(index); !adapter.isEmpty()) {
        if (const QString problem = busPortProblem(adapter); !problem.isEmpty()) {
            showVerdict(tr("FAIL"),
                        tr("%1: nothing was sent: %2; name the RS-485 adapter's serial device")
                            .arg(unit.tag, problem),
                        false);
            say(problem);
            return;
        }
    }
    // No change without its record: who and why as the window says now, checked against
    // what the register requires before the port is opened; if refused, nothing is sent.
    m_begun = false;
    try {
        // setContext throws RegisterError when the register refuses the operator or the reason;
        // the option name in its message is replaced by the window's Reason box.
        m_recorder->setContext(
            RecordContext{m_operator->text().trimmed(), m_reasonEntry->text().trimmed(),
                          QStringLiteral("qv418k-config"), QStringLiteral(QV418K_VERSION)});
    } catch (const RegisterError& error) {
        QString why = QString::fromUtf8(error.what());
        why.replace(QStringLiteral("--reason TEXT"), tr("the Reason box"));
        showVerdict(tr("FAIL"), tr("%1: nothing was sent: %2").arg(unit.tag, why), false);
        say(why);
        QApplication::beep();
        return;
    }
    // m_current is set only after every check has passed, so a refused start marks no row.
    m_current = index;
    m_station->setReadingAfter(m_takeReadings->isChecked());
    setRowState(index, tr("waiting for the unit"));
    showVerdict({}, {}, true);
    say(tr("%1: connect the unit to %2").arg(unit.tag, m_port->text()));
    // Commissioning begins only once the link is open: at once if it already is, otherwise from
    // the opened signal.
    openPortThen(
        [this, index] { m_station->commission(m_units[index].tag, m_units[index].settings); });
}

void CommissionWindow::openPortThen(const std::function<void()>& then)
{
    // Otherwise the continuation waits in m_onOpened and replaces any earlier one.
    if (m_link->isOpen()) {
        then();
        return;
    }
    m_onOpened = then;
    m_link->open(m_port->text().trimmed());
}

void CommissionWindow::stop()
{
    m_station->stop();
    // The row goes back to "to do" only when stopping left the station Idle; a station still busy
    // keeps its row.
    if (m_station->state() == BenchStation::State::Idle && m_current >= 0) {
        setRowState(m_current, tr("to do"));
        m_current = -1;
    }
}

void CommissionWindow::next()
{
    // Next confirms a disconnect while the station waits for one and starts the next row when
    // Idle; in any other state it does nothing.
    if (m_station->state() == BenchStation::State::WaitingForDisconnect) {
        m_station->next();
    } else if (m_station->state() == BenchStation::State::Idle) {
        startNextRow();
    }
}

void CommissionWindow::onStateChanged(BenchStation::State state)
{
    switch (state) {
    case BenchStation::State::Idle:
        // Returning to Idle puts back only a row still "waiting for the unit"; rows that show a
        // result keep it. The comparison is with the same translated text that start() sets.
        if (m_current >= 0 && rowState(m_units[m_current].tag) == tr("waiting for the unit")) {
            setRowState(m_current, tr("to do"));
        }
        m_current = -1;
        say(tr("Type or scan the next unit's tag, or press Next Row"));
        m_tag->setFocus();
        break;
    case BenchStation::State::WaitingForUnit:
        break;
    case BenchStation::State::Commissioning:
        if (m_current >= 0) {
            setRowState(m_current, tr("commissioning"));
        }
        break;
    case BenchStation::State::WaitingForDisconnect:
        say(tr("Disconnect the unit (or press Next)"));
        break;
    }
}

void CommissionWindow::setRowState(qsizetype index, const QString& state)
{
    // An index with no item, such as one outside the rows, is ignored.
    if (QTableWidgetItem* item = m_rows->item(int(index), StateColumn)) {
        item->setText(state);
    }
}

QString CommissionWindow::rowState(const QString& tag) const
{
    for (qsizetype i = 0; i < m_units.size(); ++i) {
        if (m_units[i].tag == tag) {
            // Tags match exactly and with case, unlike startTag; an unknown tag gives an empty
            // string.
            return m_rows->item(int(i), StateColumn)->text();
        }
    }
    return {};
}

void CommissionWindow::showVerdict(const QString& verdict, const QString& reason, bool pass)
{
    m_verdict->setText(verdict);
    // Only the pass flag picks the colour, and an empty verdict still gets one.
    m_verdict->setStyleSheet(pass ? QStringLiteral("color: #1a7f37;")
                                  : QStringLiteral("color: #cf222e;"));
    m_reason->setText(reason);
}

void CommissionWindow::updateProgress()
{
    // The text is empty until a plan is open; with 3 rows done in a 10-row plan it reads "3 of 10
    // done".
    m_progress->setText(m_done ? tr("%1 of %2 done").arg(m_done->count()).arg(m_units.size())
                               : QString());
}

void CommissionWindow::say(const QString& text)
{
    m_status->setText(text);
}

QString CommissionWindow::verdict() const
{
    return m_verdict->text();
}

QString CommissionWindow::progress() const
{
    return m_progress->text();
}

} // namespace qv
