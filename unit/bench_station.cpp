/*
 * Runs a BenchStation's cycle on two single-shot timers: m_pollTimer spaces the parameter-read
 * polls and m_pollWait gives up on one not answered in time. A first answer while waiting for a
 * unit moves to Commissioning, optionally asks the unit's identification, then hands that answer
 * to a new CommissionEngine as its as-found reading. The engine's result may be followed by one
 * real-time reading before finished is emitted; then the station polls again until the unit stops
 * answering, or goes Idle if a stop was asked. m_polling says whether a poll exchange is
 * outstanding, so one is abandoned only when it is.
 */
#include "bench_station.h"

#include "command_builder.h"
#include "parameter_answer.h"
#include "reading_request.h"

#include <QTimer>

namespace qv {

BenchStation::BenchStation(Exchange& exchange, CommissionEngine::Options options, QObject* parent)
    : QObject(parent), m_exchange(exchange), m_options(options), m_pollTimer(new QTimer(this)),
      m_pollWait(new QTimer(this))
{
    // Both timers are single-shot: a poll is scheduled only after the last one answered or was
    // given up, so polls never overlap.
    m_pollTimer->setSingleShot(true);
    m_pollTimer->setInterval(kPollIntervalMs);
    m_pollWait->setSingleShot(true);
    m_pollWait->setInterval(kPollWaitMs);
    connect(m_pollTimer, &QTimer::timeout, this, &BenchStation::poll);
    connect(m_pollWait, &QTimer::timeout, this, &BenchStation::onPollMissed);
}

void BenchStation::setState(State state)
{
    m_state = state;
    emit stateChanged(state);
}

void BenchStation::commission(const QString& tag, const ProfileSettings& meant)
{
    // Any call outside Idle is ignored.
    if (m_state != State::Idle) {
        return;
    }
    // Per-unit results are reset so nothing from the previous unit carries over.
    m_readingAsked = false;
    m_reading.reset();
    m_readingProblem.clear();
    m_tag = tag;
    m_meant = meant;
    m_stopAfterUnit = false;
    m_stopBeforeFrame = false;
    setState(State::WaitingForUnit);
    poll();
}

void BenchStation::stop(bool insist)
{
    // During commissioning a stop is only remembered and Idle comes with the result. With insist,
    // a running engine is cancelled; while only the identification is asked, m_stopBeforeFrame
    // makes identify() end the unit unsent.
    if (m_state == State::Commissioning) {
        m_stopAfterUnit = true;
        if (insist && m_engine != nullptr) {
            m_engine->cancel();
        } else if (insist) {
            m_stopBeforeFrame = true; // the identification is asked: no engine follows
        }
        return;
    }
    next();
}

void BenchStation::next()
{
    // next() does nothing while commissioning; stop() is the way out then.
    if (m_state == State::Commissioning) {
        return;
    }
    m_pollTimer->stop();
    m_pollWait->stop();
    if (m_polling) {
        m_polling = false;
        m_exchange.abandon();
    }
    setState(State::Idle);
}

void BenchStation::poll()
{
    // The answer and failure handlers stop m_pollWait, so its timeout cannot count an answered
    // poll as missed.
    m_polling = true;
    m_pollWait->start();
    m_exchange.exchange(
        buildCommand(Command::ParameterRead, {}),
        [this](const QByteArray& answer) {
            m_polling = false;
            m_pollWait->stop();
            onPollAnswer(answer);
        },
        [this](const ExchangeFailure& failure) {
            m_polling = false;
            m_pollWait->stop();
            // NoAnswer counts as a missed poll; any other failure is the port itself, so polling
            // stops and the station goes Idle.
            if (failure.kind == ExchangeFailure::Kind::NoAnswer) {
                onPollMissed();
                return;
            }
            m_pollTimer->stop();
            setState(State::Idle);
            emit portFailed(failure.message);
        });
}

void BenchStation::onPollAnswer(const QByteArray& answer)
{
    if (m_state == State::WaitingForDisconnect) {
        // While waiting for disconnect, an answer means the unit is still connected, so the next
        // poll is scheduled.
        m_pollTimer->start(); // still there
        return;
    }
    // Answers in Idle or Commissioning are ignored.
    if (m_state != State::WaitingForUnit) {
        return;
    }
    // The elapsed time given with finished is measured from this first answer.
    m_sinceAnswer.start();
    m_identification.clear();
    setState(State::Commissioning);
    emit unitAnswered(m_tag);
    // The poll's parameter-read answer serves as the as-found reading, so the engine does not read
    // it again.
    if (!m_identify) {
        startEngine(answer);
        return;
    }
    identify(answer);
}

// The unit's own name for its register entries, asked before anything is written. A port
// lost here ends the unit as a lost poll does, nothing sent.
void BenchStation::identify(const QByteArray& asFoundAnswer)
{
    m_exchange.exchange(
        buildCommand(Command::LinkTest, {}),
        [this, asFoundAnswer](const QByteArray& test) {
            QString problem;
            const std::optional<QString> identification = identificationFromAnswer(test, &problem);
            if (!identification) {
                finishUnsent(CommissionResult::Outcome::Failed,
                             QStringLiteral("the unit gave no identification for the register "
                                            "(%1); nothing sent")
                                 .arg(problem));
                return;
            }
            m_identification = *identification;
            // A stop(true) during the link test ends the unit here, after the identification is
            // kept but before any frame.
            if (m_stopBeforeFrame) {
                finishUnsent(CommissionResult::Outcome::Cancelled,
                             QStringLiteral("stopped before the first frame; nothing sent"));
                return;
            }
            startEngine(asFoundAnswer);
        },
        [this](const ExchangeFailure& failure) {
            if (failure.kind == ExchangeFailure::Kind::NoAnswer) {
                finishUnsent(CommissionResult::Outcome::Failed,
                             QStringLiteral("the unit gave no identification for the register "
                                            "(%1); nothing sent")
                                 .arg(failure.message));
                return;
            }
            // A port failure goes Idle with no result, as a lost poll does.
            setState(State::Idle);
            emit portFailed(failure.message);
        });
}

void BenchStation::finishUnsent(CommissionResult::Outcome outcome, const QString& why)
{
    CommissionResult result;
    result.outcome = outcome;
    result.failure = why;
    // The result takes the same path as an engine's, so state and finished behave alike.
    onEngineFinished(result);
}

void BenchStation::startEngine(const QByteArray& answer)
{
    // Parented to the station and released with deleteLater in onEngineFinished.
    m_engine = new CommissionEngine(m_exchange, m_meant, m_options, this);
    if (m_beforeFirstFrame) {
        m_engine->setBeforeFirstFrame(
            [this, tag = m_tag](const CommissionResult& sofar, const ProfileSettings& meant) {
                return m_beforeFirstFrame(tag, sofar, meant);
            });
    }
    if (m_busCheckFor) {
        if (CommissionEngine::AfterVerified check = m_busCheckFor(m_tag)) {
            m_engine->setAfterVerified(std::move(check));
        }
    }
    connect(m_engine, &CommissionEngine::stage, this, &BenchStation::stage);
    connect(m_engine, &CommissionEngine::finished, this, &BenchStation::readThenFinish);
    m_engine->startFrom(answer);
}

// A unit that holds what was meant is read once, when asked, before its result is told.
void BenchStation::readThenFinish(const CommissionResult& result)
{
    using Outcome = CommissionResult::Outcome;
    // A reading is taken only when asked and the outcome is Changed, or Unchanged outside a dry
    // run; any other result is reported at once.
    if (!m_takeReading || !(result.outcome == Outcome::Changed ||
                            (result.outcome == Outcome::Unchanged && !m_options.dryRun))) {
        onEngineFinished(result);
        return;
    }
    m_readingAsked = true;
    // The result waits for the reading's callback; a missing reading only records why and leaves
    // the outcome as it is.
    requestReading(m_exchange,
                   [this, result](const std::optional<Reading>& reading, const QString& why) {
                       m_reading = reading;
                       m_readingProblem = why;
                       onEngineFinished(result);
                   });
}

void BenchStation::onPollMissed()
{
    // Reached from m_pollWait's timeout and from a NoAnswer failure; in the latter m_polling is
    // already false, so nothing is abandoned.
    if (m_polling) {
        m_polling = false;
        m_exchange.abandon();
    }
    // No answer while waiting for disconnect means the unit is gone.
    if (m_state == State::WaitingForDisconnect) {
        setState(State::Idle); // gone
        return;
    }
    if (m_state == State::WaitingForUnit) {
        m_pollTimer->start();
    }
}

void BenchStation::onEngineFinished(const CommissionResult& result)
{
    if (m_engine != nullptr) {
        // deleteLater, because this can run from within the engine's own finished signal.
        m_engine->deleteLater();
        m_engine = nullptr;
    }
    const qint64 elapsed = m_sinceAnswer.elapsed();
    setState(m_stopAfterUnit ? State::Idle : State::WaitingForDisconnect);
    emit finished(m_tag, result, elapsed);
    // The state is read again after finished, since a receiver may have called next() or stop()
    // and made the station Idle.
    if (m_state == State::WaitingForDisconnect) {
        m_pollTimer->start();
    }
}

} // namespace qv
