// The Commission window's results: each unit's register entries (started before its
// first frame, its result after) and its verdict, PASS or FAIL with the reason.

#include "commission_window.h"

#include "entry_readings.h"
#include "outcome_words.h"
#include "settings_table.h"
#include "shown_bytes.h"

#include <QApplication>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>

namespace qv {

namespace {

// Only the Unchanged and Changed outcomes can pass, and then only when no bus check ran or the
// check passed.
bool passed(const CommissionResult& result)
{
    // A unit silent on its bus fails, however well it took its settings.
    return (result.outcome == CommissionResult::Outcome::Unchanged ||
            result.outcome == CommissionResult::Outcome::Changed) &&
           (!result.busCheck || result.busCheck->passed);
}

// Why a unit failed, in one line for the operator.
QString failReason(const CommissionResult& result)
{
    using Outcome = CommissionResult::Outcome;
    // For Differs, the reason names every refused frame with its keys and answer, and every
    // setting still different after writing. All parts are joined by semicolons: one refused frame
    // and one differing key give two parts.
    if (result.outcome == Outcome::Differs) {
        QStringList parts;
        for (const FrameResult& frame : result.frames) {
            if (frame.fate == FrameFate::Refused) {
                parts << QObject::tr("the unit refused %1 (answered %2)")
                             .arg(frame.step.keys.join(QStringLiteral(", ")),
                                  shownBytes(frame.answer.trimmed(), 20));
            }
        }
        for (const SettingDifference& difference : result.after) {
            parts << QObject::tr("%1 is %2, not %3")
                         .arg(settingKey(difference.key), difference.instrument,
                              difference.profile);
        }
        return parts.join(QStringLiteral("; "));
    }
    // A failed bus check takes precedence over the failure text and over the keys that may have
    // been applied.
    if (result.busCheck && !result.busCheck->passed) {
        return QObject::tr("%1, but the MODBUS check FAILED: %2; try: %3")
            .arg(outcomeWords(result.outcome), result.busCheck->words, result.busCheck->advice);
    }
    // The outcome is put in words, followed by the failure text if there is one.
    QString reason = outcomeWords(result.outcome);
    if (!result.failure.isEmpty()) {
        reason += QStringLiteral(": ") + result.failure;
    }
    // Keys whose frames may have reached the unit are named, since the unit may already hold them.
    if (!result.keys(FrameFate::MayHaveBeenApplied).isEmpty()) {
        reason += QObject::tr(" (may have been applied: %1)")
                      .arg(result.keys(FrameFate::MayHaveBeenApplied).join(QStringLiteral(", ")));
    }
    return reason;
}

} // namespace

void CommissionWindow::onFinished(const QString& tag, const CommissionResult& result,
                                  qint64 elapsedMs)
{
    Q_UNUSED(elapsedMs);
    // The row is taken from m_current here; setRowState below writes to that row.
    const qsizetype index = m_current;
    // The reading asked once the unit held what was meant: kept in its entry and shown;
    // one that failed is said, and the result stands.
    QJsonObject readings;
    QString readingNote;
    // A note is added only when a reading was asked for: either the readings text or why no
    // reading came back.
    if (m_station->readingAsked()) {
        if (const std::optional<Reading>& reading = m_station->reading()) {
            readings = entryReadings(*reading);
            readingNote = tr("; readings %1").arg(readingsText(readings));
        } else {
            readingNote = tr("; no reading for the register entry (the result stands): %1")
                              .arg(m_station->readingProblem());
        }
    }
    // The entry is finished before any verdict, on both the pass path and the fail path; an empty
    // return means the entry was kept.
    const QString notRecorded = finishRecord(tag, result, readings);
    // This is checked before markDone, so a passing unit that has no register entry is never
    // marked done.
    if (passed(result) && !notRecorded.isEmpty()) {
        // As the unit should be, but the register does not say so: the row stays to do.
        setRowState(index, tr("PASS, not recorded"));
        showVerdict(
            tr("PASS"),
            tr("%1: NOT RECORDED in the register: %2; the row stays to do").arg(tag, notRecorded),
            false);
        QApplication::beep();
        return;
    }
    if (passed(result)) {
        // markDone is given the outcome as a plain word, "changed" or "unchanged".
        const QString outcome = result.outcome == CommissionResult::Outcome::Changed
                                    ? QStringLiteral("changed")
                                    : QStringLiteral("unchanged");
        // A non-empty return from markDone says why the row could not be kept as done.
        if (const QString problem = m_done->markDone(tag, outcome); !problem.isEmpty()) {
            // Passed on the unit, but not kept: the operator must know it will come again.
            setRowState(index, tr("PASS, not kept as done"));
            showVerdict(tr("PASS"), tr("Not kept as done: %1").arg(problem), false);
            QApplication::beep();
            return;
        }
        setRowState(index, tr("done"));
        showVerdict(tr("PASS"),
                    (result.outcome == CommissionResult::Outcome::Changed
                         ? tr("%1: written and read back equal").arg(tag)
                         : tr("%1: already as planned, nothing written").arg(tag)) +
                        (result.busCheck
                             ? tr("; MODBUS check passed: %1").arg(result.busCheck->words)
                             : QString()) +
                        readingNote,
                    true);
    } else {
        // A failing unit's row shows the full reason, with the reading note and any recording
        // problem appended.
        QString reason = failReason(result) + readingNote;
        if (!notRecorded.isEmpty()) {
            reason += tr("; NOT RECORDED in the register: %1").arg(notRecorded);
        }
        setRowState(index, tr("FAIL: %1").arg(reason));
        showVerdict(tr("FAIL"), tag + QStringLiteral(": ") + reason, false);
        // Every outcome other than a kept pass beeps and shows its verdict with pass set to false.
        QApplication::beep();
    }
    // The two early returns above mark nothing done, so they leave the count unchanged.
    updateProgress();
}

QString CommissionWindow::beginRecord(const QString& tag, const CommissionResult& sofar,
                                      const ProfileSettings& meant)
{
    // The non-empty return goes back to the station through the hook that is set in the
    // constructor.
    if (!m_recorder) {
        return tr("the register is not open");
    }
    // m_change is kept as a member so that finishRecord completes the same change after the
    // frames. The port, the identification and the as-found settings are taken as they are at this
    // moment.
    m_change = benchChange(m_plan, tag, m_port->text().trimmed(), m_station->identification(),
                           sofar.asFound);
    m_change.intended = meant;
    if (const QString why = m_recorder->begin(m_change); !why.isEmpty()) {
        return tr("its register entry cannot be kept: ") + why;
    }
    // m_begun is set only after begin succeeds; finishRecord finishes m_change only when this is
    // set and something was written.
    m_begun = true;
    return {};
}

QString CommissionWindow::finishRecord(const QString& tag, const CommissionResult& result,
                                       const QJsonObject& readings)
{
    if (!m_recorder) {
        return tr("the register is not open");
    }
    // The readings are added to the begun change just before it is finished with what was written.
    if (result.written && m_begun) {
        m_change.readings = readings;
        return m_recorder->finish(m_change, *result.written);
    }
    // Returning empty here makes onFinished count the unit as recorded.
    if (result.outcome != CommissionResult::Outcome::Unchanged) {
        return {}; // nothing was sent: no change to record
    }
    // With no begun entry, an Unchanged unit is recorded as a new change built from its as-found
    // settings.
    UnitChange change = benchChange(m_plan, tag, m_port->text().trimmed(),
                                    m_station->identification(), result.asFound);
    // m_current is -1 when no row is under way, and then the change carries no intended settings.
    if (m_current >= 0) {
        change.intended = m_units[m_current].settings;
    }
    change.readings = readings;
    return m_recorder->unchanged(change);
}

} // namespace qv
