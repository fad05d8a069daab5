#pragma once

#include "commission_engine.h"
#include "exit_status.h"

#include <QJsonObject>
#include <QObject>
#include <QString>

#include <chrono>
#include <optional>

namespace qv::cli {

class InterruptNotifier;
class UnitSession;
class WriteRegister;

// One unit brought to the settings it should have (`apply`, a plan's row): opens the
// port, runs the commission engine on it, closes the port, then reports once through
// finished(). A failure of this unit touches no other. Ctrl+C stops it before its next
// frame.
class CommissionJob : public QObject
{
    Q_OBJECT
public:
    CommissionJob(const QString& tag, const QString& port, std::chrono::milliseconds timeout,
                  const ProfileSettings& meant, CommissionEngine::Options options,
                  const InterruptNotifier& interrupt, QObject* parent = nullptr);

    // Records the unit's change in `changes` (which outlives the job) as `action`: the
    // started entry before the first frame (not kept: nothing is sent, status 7), the
    // result entry after the read-back (not kept: NOT RECORDED, status 7).
    void setRegister(WriteRegister& changes, const QString& action);

    // Checks the unit on its RS-485 bus once it holds what was meant (bus_check.h).
    void setBusCheck(CommissionEngine::AfterVerified check) { m_busCheck = std::move(check); }

    void start();

    QString tag() const { return m_tag; }
    QString port() const;
    int row() const { return m_row; }
    void setRow(int row) { m_row = row; }
    UnitSession& session() { return *m_session; }
    const ProfileSettings& meant() const { return m_meant; }
    const CommissionResult& result() const { return m_result; }
    ExitStatus status() const { return m_status; }
    // What the unit's line adds when its result entry was not kept; empty otherwise.
    QString registerNote() const { return m_registerNote; }
    // The register, when one is kept (none: --no-register).
    const WriteRegister* changes() const { return m_changes; }

signals:
    void finished();

private:
    void startEngine();
    void onEngineFinished(const CommissionResult& result);
    void takeReading();
    // The status when it is not the result's own (the port could not be opened).
    void finish(std::optional<ExitStatus> status = std::nullopt);

    QString m_tag;
    QString m_identification; // the Communication Test answer, asked when recording
    int m_row = 0;
    UnitSession* m_session;
    ProfileSettings m_meant;
    CommissionEngine::Options m_options;
    const InterruptNotifier& m_interrupt;
    CommissionEngine* m_engine = nullptr;
    CommissionResult m_result;
    ExitStatus m_status = ExitStatus::Done;
    WriteRegister* m_changes = nullptr;
    QString m_action;
    QString m_registerNote;
    QJsonObject m_readings; // --readings: the reading for the result entry
    CommissionEngine::AfterVerified m_busCheck;
};

// The exit status of one unit's result: 0 unchanged, 5 changed and verified, 1 differs
// (or would change, on a dry run), 6 may have been applied, 4 written but not verified or
// no usable answer, or its MODBUS check failed, 3 the port failed, 7 its register entry
// could not be kept (nothing sent), 130 interrupted.
ExitStatus statusOf(const CommissionResult& result);
// The same from the outcome alone, without the MODBUS check.
ExitStatus outcomeStatus(const CommissionResult& result);
// The worse of two: 130, 2, 7, 6, 3, 4, 1, 5, 0.
ExitStatus worseOf(ExitStatus a, ExitStatus b);

} // namespace qv::cli
