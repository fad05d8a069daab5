#pragma once

#include "commission_engine.h"
#include "exchange.h"
#include "reading.h"

#include <QElapsedTimer>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

class QTimer;

namespace qv {

// A bench: one port, units connected one after another. For each unit: wait until a
// unit answers on the port (it may not be connected yet), commission it (as found,
// write what differs, read back as left), report PASS or FAIL, then wait until it stops
// answering (disconnected) or next() is called, before the next unit can start.
//
// Presence is asked with the parameter read every kPollInterval; an answer not come by
// kPollWait counts as nobody there (the exchange is abandoned and asked again), so a
// unit connected is noticed within about a second. The window and `commission --bench`
// both drive it.
class BenchStation : public QObject
{
    Q_OBJECT
public:
    enum class State {
        Idle,                 // nothing asked for
        WaitingForUnit,       // polling until a unit answers
        Commissioning,        // writing and reading back
        WaitingForDisconnect, // result shown; polling until the unit stops answering
    };

    static constexpr int kPollIntervalMs = 250;
    static constexpr int kPollWaitMs = 700;

    BenchStation(Exchange& exchange, CommissionEngine::Options options, QObject* parent = nullptr);

    // Given to each unit's engine (see CommissionEngine::setBeforeFirstFrame), with the
    // unit's tag.
    using BeforeFirstFrame = std::function<QString(
        const QString& tag, const CommissionResult& sofar, const ProfileSettings& meant)>;
    void setBeforeFirstFrame(BeforeFirstFrame hook) { m_beforeFirstFrame = std::move(hook); }
    // Each unit's check on its bus once it holds what was meant (see
    // CommissionEngine::setAfterVerified), by its tag; an empty one: no check.
    using BusCheckFor = std::function<CommissionEngine::AfterVerified(const QString& tag)>;
    void setBusCheck(BusCheckFor checkFor) { m_busCheckFor = std::move(checkFor); }

    // Asks each unit's Communication Test answer once it answers, before its engine
    // starts, so its register entries can name it: identification() then holds it. A unit
    // that gives none (no answer, or an answer that is no name) is not commissioned: its
    // result is Failed with nothing sent, as `write` and Write All refuse such a unit.
    void setIdentify(bool identify) { m_identify = identify; }
    QString identification() const { return m_identification; }
    // Asks each unit that holds what was meant (changed and verified, or found so) for one
    // real-time reading before its result is reported: readingAsked() then says so,
    // reading() holds it, or none and readingProblem() why (the result stays as it is).
    void setReadingAfter(bool take) { m_takeReading = take; }
    bool readingAsked() const { return m_readingAsked; }
    const std::optional<Reading>& reading() const { return m_reading; }
    QString readingProblem() const { return m_readingProblem; }

    State state() const { return m_state; }
    // Waits for a unit, then commissions it to `meant`. Only from Idle.
    void commission(const QString& tag, const ProfileSettings& meant);
    // Stops waiting (for a unit or for its disconnection) and becomes Idle; during
    // commissioning it waits for the unit's result first unless `insist`, which stops
    // before the next frame.
    void stop(bool insist = false);
    // The operator says the unit is gone (or another comes): Idle at once.
    void next();

signals:
    void stateChanged(qv::BenchStation::State state);
    // A unit answered; commissioning starts.
    void unitAnswered(const QString& tag);
    void stage(const QString& what);
    // The result, and the time from the unit's first answer to it.
    void finished(const QString& tag, const qv::CommissionResult& result, qint64 elapsedMs);
    // The port failed under the station (lost, closed): it is Idle.
    void portFailed(const QString& message);

private:
    void setState(State state);
    void readThenFinish(const CommissionResult& result);
    void poll();
    void onPollAnswer(const QByteArray& answer);
    void onPollMissed();
    void identify(const QByteArray& asFoundAnswer);
    void startEngine(const QByteArray& answer);
    // The unit's result without an engine: nothing was sent to it.
    void finishUnsent(CommissionResult::Outcome outcome, const QString& why);
    void onEngineFinished(const CommissionResult& result);

    Exchange& m_exchange;
    CommissionEngine::Options m_options;
    State m_state = State::Idle;
    QString m_tag;
    ProfileSettings m_meant;
    QTimer* m_pollTimer; // the next poll
    QTimer* m_pollWait;  // the poll's answer given up
    bool m_polling = false;
    bool m_stopAfterUnit = false;
    bool m_stopBeforeFrame = false; // stop(true) while the identification was asked
    CommissionEngine* m_engine = nullptr;
    QElapsedTimer m_sinceAnswer;
    BusCheckFor m_busCheckFor;
    BeforeFirstFrame m_beforeFirstFrame;
    bool m_identify = false;
    QString m_identification;
    bool m_takeReading = false;
    bool m_readingAsked = false;
    std::optional<Reading> m_reading;
    QString m_readingProblem;
};

} // namespace qv
