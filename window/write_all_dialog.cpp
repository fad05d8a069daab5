// Write All Settings and Write Differing Settings: the register's started entry, the
// frames, the read-back and the result entry, shown as they happen. Over the usual
// length because these steps are one sequence whose every turn the dialog shows.
#include "write_all_dialog.h"

#include "bring_to_front.h"
#include "form_extras.h"
#include "form_register.h"
#include "link_exchange.h"
#include "mainform1.h"
#include "outcome_words.h"
#include "parameter_answer.h"
#include "register_worker.h"
#include "setting_compare.h"
#include "settings_table_view.h"
#include "unit_actions.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>
#include <utility>

namespace qv {

namespace {

// Joins the captions of a step's keys, such as "AD1 URV, AD1 LRV", for the status line.
QString labels(const QStringList& keys)
{
    QStringList names;
    for (const QString& key : keys)
        names << settingLabel(key);
    return names.join(QStringLiteral(", "));
}

} // namespace

// The five columns are addressed by the column constants; each row is found by the setting key
// stored as UserRole data in its Setting cell.
WriteAllDialog::WriteAllDialog(Tmainform1& form, FormLine& line)
    : QDialog(&form), m_form(form), m_line(line), m_status(new QLabel(this)),
      m_progress(new QProgressBar(this)), m_table(new QTableWidget(0, 5, this)),
      m_cancel(new QPushButton(tr("Cancel"), this)), m_close(new QPushButton(tr("Close"), this))
{
    setObjectName(QStringLiteral("writeAllDialog"));
    setWindowTitle(tr("Write Settings"));
    // The form waits while settings go out: no button of it can send in between.
    setWindowModality(Qt::WindowModal);
    m_status->setObjectName(QStringLiteral("writeStatus"));
    m_status->setWordWrap(true);
    // Selectable, so an error or a register entry number can be copied.
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_progress->setObjectName(QStringLiteral("writeProgress"));
    m_table->setObjectName(QStringLiteral("writeResults"));
    m_table->setHorizontalHeaderLabels(
        {tr("Setting"), tr("Window"), tr("Unit"), tr("Answer"), tr("Result")});
    // The Result column is widened as its text changes; a cell is never wrapped mid-word.
    setUpSettingsTableView(*m_table);
    m_cancel->setObjectName(QStringLiteral("writeCancel"));
    m_close->setObjectName(QStringLiteral("writeClose"));
    connect(m_cancel, &QPushButton::clicked, this, &WriteAllDialog::cancel);
    // close() goes through closeEvent, so Close on a running write cancels it instead of shutting
    // the dialog.
    connect(m_close, &QPushButton::clicked, this, &QDialog::close);

    auto* buttons = new QDialogButtonBox(this);
    // The roles only place the buttons; their clicks are wired above, not through the box's
    // accepted or rejected signals.
    buttons->addButton(m_cancel, QDialogButtonBox::RejectRole);
    buttons->addButton(m_close, QDialogButtonBox::AcceptRole);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_progress);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    resize(620, 460);
}

QString WriteAllDialog::statusText() const
{
    return m_status->text();
}

void WriteAllDialog::run(const QList<Command>& commands, const QString& action)
{
    // Raised even while a run is going, so a second request shows the run in progress and changes
    // nothing.
    bringToFront(*this);
    if (isRunning())
        return;
    m_table->setRowCount(0);
    m_progress->setValue(0);
    // Until the checks below pass, only Close can be used, and an early return leaves the dialog
    // that way.
    m_cancel->setEnabled(false);
    m_close->setEnabled(true);

    const FieldSnapshot fields = m_form.fields();
    // Captured once, so later edits on the form change neither this run's values nor its rows nor
    // its register entry.
    m_written = fromFieldSnapshot(fields);
    QStringList keys;
    // Keys are gathered in settingsTable order, for the fields whose command is in this run.
    for (const Setting& field : settingsTable()) {
        if (commands.contains(field.command))
            keys << QString::fromLatin1(field.key);
    }
    // Every field at fault is named at once, by the caption the operator reads.
    QStringList problems;
    // settingKey puts the error's key into the form the keys list uses; problems in fields this
    // run does not send are ignored.
    for (const ProfileError& problem : settingsProblems(m_written, {})) {
        const QString key = settingKey(problem.key());
        if (keys.contains(key))
            problems << tr("%1: \"%2\" %3")
                            .arg(settingLabel(key), m_written.*findSetting(key)->member,
                                 problem.reason());
    }
    if (problems.isEmpty()) {
        try {
            // writeSteps may still throw on these fields; its message joins the same report.
            m_steps = writeSteps(fields, commands);
        } catch (const std::exception& failure) {
            problems << QString::fromUtf8(failure.what());
        }
    }
    if (!problems.isEmpty()) {
        m_status->setText(tr("Nothing was sent. These fields cannot be sent:") + u'\n' +
                          problems.join(u'\n'));
        return;
    }
    // Checked after the fields, so an operator with a closed port still learns about bad fields
    // first.
    if (!m_form.PortOpen()) {
        m_status->setText(tr("Nothing was sent: the port is not open."));
        return;
    }

    // One row for each key of every step, in step order; a step with no keys (the read-back, as
    // onStepStarted shows) adds no row.
    for (const WriteStep& step : m_steps) {
        for (const QString& key : step.keys) {
            const int row = m_table->rowCount();
            m_table->insertRow(row);
            setCell(row, SettingColumn, settingLabel(key));
            setCell(row, WindowColumn, m_written.*findSetting(key)->member);
            setCell(row, UnitColumn, {});
            setCell(row, AnswerColumn, {});
            setCell(row, ResultColumn, tr("not sent"));
            // rowOf finds rows by this key, not by their caption.
            m_table->item(row, SettingColumn)->setData(Qt::UserRole, key);
        }
    }
    m_table->resizeColumnsToContents();
    // One tick per step plus one, so the bar is full only when onFinished fills it for a verified
    // or differing result.
    m_progress->setRange(0, int(m_steps.size()) + 1);
    m_cancel->setEnabled(true);
    m_close->setEnabled(false);
    // While m_waiting holds, nothing has been sent, and cancel() ends the run itself instead of
    // asking the engine.
    m_waiting = true;
    identify(action, keys);
}

// The register names the unit by its Communication Test answer. When this run does not
// know it for the open port, it is asked first, through the line as the other frames go.
// A unit that gives none is not written to, as `qv418k-cli write` and `commission`
// refuse it: nothing but that one frame is sent, and no entry is made.
void WriteAllDialog::identify(const QString& action, const QStringList& keys)
{
    const QString port = m_form.link().portName();
    // Reset here so that a previous run's entry number and settings cannot carry over.
    m_change = UnitChange{};
    m_change.port = port;
    if (!m_form.extras().records().knownUnit(port).identification.isEmpty()) {
        record(action, keys);
        return;
    }
    m_status->setText(tr("Asking the unit for its identification..."));
    // Each asynchronous step raises m_attempt. A callback from an earlier attempt, or from one
    // already cancelled, sees a different number or m_waiting false and does nothing.
    const int attempt = ++m_attempt;
    const auto refuse = [this](const QString& why) {
        // refuse gives up the line and puts the dialog back to idle; no register entry exists yet.
        m_line.release();
        m_waiting = false;
        m_cancel->setEnabled(false);
        m_close->setEnabled(true);
        m_status->setText(tr("Nothing was sent: the unit on %1 gave no identification for the "
                             "register (%2). Check its connection and address, then try again.")
                              .arg(m_change.port, why));
    };
    // The identification frame waits for the line like any other frame; the lambda runs once the
    // claim succeeds, which may be after this method returns.
    const bool claimed = m_line.acquire([this, attempt, action, keys, refuse] {
        if (attempt != m_attempt || !m_waiting)
            return;
        m_line.exchange().exchange(
            buildCommand(Command::LinkTest, {}),
            [this, attempt, action, keys, refuse](const QByteArray& answer) {
                if (attempt != m_attempt || !m_waiting)
                    return;
                QString problem;
                const std::optional<QString> identification =
                    identificationFromAnswer(answer, &problem);
                if (!identification) {
                    refuse(problem);
                    return;
                }
                // Released before record(), which claims the line again once the started entry is
                // stored.
                m_line.release();
                m_form.extras().records().unitIdentified(m_change.port, *identification);
                record(action, keys);
            },
            [this, attempt, refuse](const ExchangeFailure& failure) {
                if (attempt != m_attempt || !m_waiting)
                    return;
                refuse(failure.message);
            });
    });
    // A false claim means another user has the line; nothing was claimed, so nothing is released.
    if (!claimed) {
        m_waiting = false;
        m_cancel->setEnabled(false);
        m_close->setEnabled(true);
        m_status->setText(tr("Nothing was sent: the unit is being read for Compare; try again "
                             "when it is done."));
    }
}

// No change without its record: the started entry is kept before anything is sent.
void WriteAllDialog::record(const QString& action, const QStringList& keys)
{
    FormRegister& records = m_form.extras().records();
    const QString port = m_change.port;
    // The unit's register state, found by port: its identification and its last known settings and
    // readings.
    const FormRegister::KnownUnit unit = records.knownUnit(port);
    m_change = UnitChange{};
    m_change.port = port;
    m_change.identification = unit.identification;
    m_change.action = action;
    m_change.asFound = unit.settings;
    m_change.readings = unit.readings; // the latest real-time readings of this unit
    // Intended is the known settings with this run's keys overwritten. Without known settings it
    // is set only for a full write (every key of settingsTable); otherwise it stays empty.
    if (unit.settings) {
        ProfileSettings intended = *unit.settings;
        for (const QString& key : keys)
            intended.*findSetting(key)->member = m_written.*findSetting(key)->member;
        m_change.intended = intended;
    } else if (keys.size() == qsizetype(settingsTable().size())) {
        m_change.intended = m_written;
    }
    m_status->setText(tr("Recording the change in the register..."));
    m_recording = true;
    const int attempt = ++m_attempt;
    // The steps are captured by value because a cancel followed by a new run could replace m_steps
    // before this callback arrives.
    records.worker().begin(
        m_change, this,
        [this, attempt, steps = m_steps](const QString& why, const UnitChange& change) {
            if (attempt != m_attempt || !m_recording) {
                // Cancelled meanwhile: nothing was sent, and the register says so.
                if (change.startedAs > 0) {
                    WriteResult cancelled;
                    cancelled.outcome = WriteResult::Outcome::Cancelled;
                    for (const WriteStep& step : steps)
                        cancelled.steps.append({step, StepState::NotSent, {}});
                    m_form.extras().records().worker().finish(change, cancelled, this,
                                                              [](const QString&, qint64) {});
                }
                return;
            }
            m_recording = false;
            // The worker's copy carries the started entry's number, which recordResult needs.
            m_change = change;
            if (!why.isEmpty()) {
                m_waiting = false;
                m_cancel->setEnabled(false);
                m_close->setEnabled(true);
                m_status->setText(tr("Nothing was sent: the change cannot be recorded in the "
                                     "register.") +
                                  u'\n' + why);
                return;
            }
            m_status->setText(tr("Waiting for the line..."));
            // begin() runs once the line is free. Until then m_waiting stays true, so Cancel gives
            // up the pending claim.
            if (!m_line.acquire([this] { begin(); })) {
                m_waiting = false;
                m_cancel->setEnabled(false);
                m_close->setEnabled(true);
                m_status->setText(tr("Nothing was sent: the unit is being read for Compare; try "
                                     "again when it is done."));
                // The started entry stands: its result says that nothing was sent.
                WriteResult notSent;
                notSent.outcome = WriteResult::Outcome::Cancelled;
                for (const WriteStep& step : m_steps)
                    notSent.steps.append({step, StepState::NotSent, {}});
                recordResult(notSent);
            }
        });
}

void WriteAllDialog::begin()
{
    // From here on, cancelling goes through the engine, which stops after the frame on the line.
    m_waiting = false;
    // The engine sends through the held line and reports each step and the final result through
    // the signals connected below.
    m_engine = new WriteEngine(m_line.exchange(), m_steps, m_written, true, this);
    connect(m_engine, &WriteEngine::stepStarted, this, &WriteAllDialog::onStepStarted);
    connect(m_engine, &WriteEngine::stepAnswered, this, &WriteAllDialog::onStepAnswered);
    connect(m_engine, &WriteEngine::finished, this, &WriteAllDialog::onFinished);
    m_engine->start();
}

void WriteAllDialog::cancel()
{
    if (m_waiting) {
        // Nothing has gone out yet.
        if (m_recording)
            m_recording = false; // the started entry, when it comes, is ended as cancelled
        else
            m_line.release();
        m_waiting = false;
        WriteResult result;
        result.outcome = WriteResult::Outcome::Cancelled;
        for (const WriteStep& step : m_steps)
            result.steps.append({step, StepState::NotSent, {}});
        // onFinished fills the rows as not sent, shows Cancelled and closes the started entry if
        // one exists.
        onFinished(result);
        return;
    }
    // Neither waiting nor running, so there is nothing to cancel.
    if (m_engine == nullptr)
        return;
    m_cancel->setEnabled(false);
    m_status->setText(m_status->text() + u'\n' + tr("Cancelling after the frame on the line..."));
    m_engine->cancel();
}

void WriteAllDialog::reject()
{
    if (isRunning()) {
        cancel();
        return;
    }
    QDialog::reject();
}

void WriteAllDialog::closeEvent(QCloseEvent* event)
{
    if (isRunning()) {
        cancel();
        // The window stays open until the engine reports that it has finished.
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void WriteAllDialog::onStepStarted(int index, int count, const QStringList& keys)
{
    // index counts from zero, so the bar shows the steps already done while the text shows index +
    // 1.
    m_progress->setValue(index);
    m_status->setText(tr("Step %1 of %2: %3")
                          .arg(index + 1)
                          .arg(count)
                          .arg(keys.isEmpty() ? tr("reading the unit back") : labels(keys)));
    for (const QString& key : keys)
        setCell(rowOf(key), ResultColumn, tr("sent, awaiting the answer"));
    m_table->resizeColumnToContents(ResultColumn);
}

void WriteAllDialog::onStepAnswered(int index, const QByteArray& answer)
{
    // An index past m_steps touches no row.
    if (index >= m_steps.size())
        return;
    for (const QString& key : m_steps[index].keys) {
        setCell(rowOf(key), AnswerColumn, shownAnswer(answer));
        // Provisional; fillRows rewrites every row's result once the engine finishes.
        setCell(rowOf(key), ResultColumn, fateWords(answeredState(answer), answer));
    }
}

void WriteAllDialog::onFinished(const WriteResult& result)
{
    // deleteLater, because this slot may be running inside the engine's own signal.
    if (m_engine != nullptr) {
        m_engine->deleteLater();
        m_engine = nullptr;
    }
    m_line.release();
    fillRows(result);
    using Outcome = WriteResult::Outcome;
    QString verdict;
    switch (result.outcome) {
    case Outcome::Verified:
        verdict = tr("Written and verified: the unit holds every value written.");
        break;
    case Outcome::NotVerified:
        verdict = tr("Sent, not verified.");
        break;
    case Outcome::Differs:
        verdict = tr("Written, but the unit differs in %n setting(s) (marked).", nullptr,
                     int(result.differences.size()));
        break;
    case Outcome::ReadBackFailed:
        verdict = tr("Written, but the read-back failed: %1")
                      .arg(result.failure ? result.failure->message : result.readBackProblem);
        break;
    case Outcome::WriteFailed:
        verdict = tr("Stopped: %1").arg(result.failure ? result.failure->message : QString());
        break;
    case Outcome::Cancelled:
        verdict = tr("Cancelled.");
        break;
    }
    // Verified and Differs both had the read-back, the run's last step, so the bar is filled only
    // for them.
    if (result.outcome == Outcome::Verified || result.outcome == Outcome::Differs)
        m_progress->setValue(m_progress->maximum());
    // The settings by the labels the table shows, each sentence ending once.
    QString text =
        verdict + u'\n' + tr("Settings %1.").arg(describeSets(result, [](const QString& key) {
            return settingLabel(key);
        }));
    // A frame sent without an answer leaves its effect unknown, hence the extra warning.
    if (!result.keys(StepState::SentUnanswered).isEmpty())
        text += u'\n' + tr("A frame sent without an answer may have been applied: read the unit "
                           "to see what it holds.");
    m_status->setText(text);
    m_cancel->setEnabled(false);
    m_close->setEnabled(true);
    // The result entry is written after the status text, so the register's note appears below the
    // verdict.
    recordResult(result);
    emit finished(result);
}

// The result entry of the change begun; the status says which entry holds it, or that
// the result is NOT RECORDED and which entry says the change was started.
void WriteAllDialog::recordResult(const WriteResult& result)
{
    FormRegister& records = m_form.extras().records();
    // The unit's state is updated even with no started entry, as with a run cancelled before
    // recording began.
    records.unitWritten(m_change.port, result);
    if (m_change.startedAs <= 0)
        return;
    // Cleared before the asynchronous finish so that a later run cannot close this entry a second
    // time; the lambda keeps its own copy.
    const UnitChange change = std::exchange(m_change, UnitChange{});
    records.worker().finish(change, result, this, [this, change](const QString& why, qint64 entry) {
        if (why.isEmpty()) {
            m_status->setText(m_status->text() + u'\n' +
                              tr("Recorded in the register as entry %1.").arg(entry));
        } else {
            m_status->setText(m_status->text() + u'\n' +
                              tr("The result is NOT RECORDED: %1 (register entry %2 says the "
                                 "change was started; its result is missing).")
                                  .arg(why)
                                  .arg(change.startedAs));
        }
        // On success, recorded carries the entry number and an empty reason.
        emit recorded(entry, why);
    });
}

void WriteAllDialog::fillRows(const WriteResult& result)
{
    for (const StepOutcome& outcome : result.steps) {
        for (const QString& key : outcome.step.keys) {
            const int row = rowOf(key);
            const Setting* field = findSetting(key);
            if (row < 0 || field == nullptr)
                continue;
            QString text;
            bool differs = false;
            switch (outcome.state) {
            case StepState::NotSent:
            case StepState::SentUnanswered:
                // An unsent or unanswered step has no answer to show or compare, so its Unit cell
                // stays empty.
                text = fateWords(outcome.state, {});
                break;
            case StepState::Confirmed:
            case StepState::Refused:
                setCell(row, AnswerColumn, shownAnswer(outcome.answer));
                text = fateWords(outcome.state, outcome.answer);
                if (result.readBack) {
                    const QString unit = result.readBack.value().*field->member;
                    setCell(row, UnitColumn, unit);
                    // Compared through sameSettingValue rather than as plain strings; a difference
                    // marks the row bold and dark red.
                    differs = !sameSettingValue(*field, m_written.*field->member, unit);
                    text += differs ? tr(", differs") : tr(", verified");
                } else if (result.outcome != WriteResult::Outcome::NotVerified) {
                    text += tr(", not verified");
                }
                break;
            }
            setCell(row, ResultColumn, text);
            markDifferingRow(*m_table, row, differs);
        }
    }
    m_table->resizeColumnsToContents();
}

int WriteAllDialog::rowOf(const QString& key) const
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        // A linear search; every row has a Setting item, set in run() before any lookup.
        if (m_table->item(row, SettingColumn)->data(Qt::UserRole).toString() == key)
            return row;
    }
    return -1;
}

void WriteAllDialog::setCell(int row, int column, const QString& text)
{
    // rowOf gives -1 for an unknown key, and such a call is ignored.
    if (row < 0)
        return;
    QTableWidgetItem* item = m_table->item(row, column);
    // Cells are made when first written, so markDifferingRow sees only cells already set.
    if (item == nullptr) {
        item = new QTableWidgetItem;
        m_table->setItem(row, column, item);
    }
    item->setText(text);
}

} // namespace qv
