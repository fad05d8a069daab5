#pragma once

#include "exit_status.h"
#include "profile.h"
#include "write_engine.h"

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace qv::cli {

class InterruptNotifier;
class UnitSession;

// Writes a profile to the unit on one port through the write engine: opens the port,
// sends every frame in turn, then (unless told not to) reads the settings back and
// compares them. Reports once through finished(); a failure of this unit touches no
// other. Ctrl+C stops it before its next frame.
class WriteJob : public QObject
{
    Q_OBJECT
public:
    WriteJob(const QString& port, std::chrono::milliseconds timeout, const QList<WriteStep>& steps,
             const ProfileSettings& expected, bool verify, const InterruptNotifier& interrupt,
             QObject* parent = nullptr);

    // With a record to keep: the Communication Test answer is asked for first, and the
    // unit is not written when it is no identification.
    void setIdentifyFirst(bool identify) { m_identifyFirst = identify; }
    // For the register: the settings are read before the first frame (the as-found;
    // none when the answer cannot be used), and `hook` is called just before the first
    // frame; a non-empty reason from it ends the job with nothing sent.
    void setBeforeFirstFrame(std::function<QString(WriteJob& job)> hook)
    {
        m_beforeFirstFrame = std::move(hook);
    }
    const std::optional<ProfileSettings>& asFound() const { return m_asFound; }
    const ProfileSettings& expected() const { return m_expected; }
    // Whether the first frame's moment was reached (the hook agreed).
    bool reachedFirstFrame() const { return m_reachedFirstFrame; }
    // --readings: once the write is verified, one real-time reading is asked through the
    // same exchange. One that fails changes nothing of the write's result; it is said on
    // stderr and readings() stays empty.
    void setReadingAfterVerified(bool take) { m_takeReading = take; }
    // The reading taken (entry_readings.h); empty when none.
    const QJsonObject& readings() const { return m_readings; }
    void start();
    // The Communication Test answer, when asked for and had.
    QString identification() const { return m_identification; }
    // What the result line says after the port: "written and verified (confirmed: ...)".
    QString verdict() const { return m_verdict; }

    QString port() const;
    UnitSession& session() { return *m_session; }
    ExitStatus status() const { return m_status; }
    // What became of each frame, once finished.
    const WriteResult& result() const { return m_result; }
    // The port's result, one line, naming the three sets of settings and the answers:
    // "PORT: written and verified (confirmed: all 14 settings; sent without an answer,
    // may have been applied: none; not sent: none; each write answered OK)".
    QString resultLine() const { return m_resultLine; }

signals:
    void finished();

private:
    void startEngine();
    void readAsFound();
    void onEngineFinished(const WriteResult& result);
    void conclude(const WriteResult& result);
    void finish(ExitStatus status, const QString& verdict);

    UnitSession* m_session;
    WriteEngine* m_engine = nullptr;
    QList<WriteStep> m_steps;
    ProfileSettings m_expected;
    bool m_verify;
    const InterruptNotifier& m_interrupt;
    WriteResult m_result;
    ExitStatus m_status = ExitStatus::Done;
    QString m_resultLine;
    QString m_verdict;
    bool m_identifyFirst = false;
    QString m_identification;
    std::function<QString(WriteJob&)> m_beforeFirstFrame;
    std::optional<ProfileSettings> m_asFound;
    bool m_reachedFirstFrame = false;
    bool m_takeReading = false;
    QJsonObject m_readings;
};

// The summary line after every unit's line, in counts: "2 of 5 units written and
// verified; all settings confirmed on 3; settings sent without an answer (may have been
// applied) on 1; settings not sent on 2 (see each unit's line)".
QString writeSummary(const QList<const WriteJob*>& jobs, bool verify);

} // namespace qv::cli
