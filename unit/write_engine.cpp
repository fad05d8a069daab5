/*
 * Builds write frames from form fields or a profile, then runs them against one unit through an
 * Exchange. writeSteps fixes every frame and its keys before anything is sent. WriteEngine then
 * sends the frames one at a time, starting each next frame from the previous frame's answer
 * handler. When verify is set, it ends with a parameter read compared against the written values.
 * Every path ends in finish, which emits the WriteResult; describeSets and describeAnswers turn
 * that result into text.
 */
#include "write_engine.h"

#include "link_exchange.h"
#include "outcome_words.h"
#include "parameter_answer.h"

#include <optional>

namespace qv {

namespace {

QString listOrNone(const QStringList& keys)
{
    return keys.isEmpty() ? QStringLiteral("none") : keys.join(QStringLiteral(", "));
}

} // namespace

QList<Command> allWriteCommands()
{
    return {Command::WriteAddress,    Command::WriteRs485,    Command::WriteOutput,
            Command::WriteAd1Range,   Command::WriteAd2Range, Command::WriteFineTuning1,
            Command::WriteFineTuning2};
}

QList<WriteStep> writeSteps(const FieldSnapshot& fields, const QList<Command>& commands)
{
    QList<WriteStep> steps;
    // Iterating allWriteCommands rather than `commands` keeps the window's order, and a command
    // listed twice in `commands` still gets one step.
    for (const Command command : allWriteCommands()) {
        if (!commands.contains(command)) {
            continue;
        }
        WriteStep step{command, buildCommand(command, fields), {}};
        // A step carries the key of every table row bound to its command, so one frame can cover
        // several settings.
        for (const Setting& field : settingsTable()) {
            if (field.command == command) {
                step.keys << QString::fromLatin1(field.key);
            }
        }
        steps.append(step);
    }
    return steps;
}

QList<WriteStep> writeSteps(const ProfileSettings& settings, const QString& file)
{
    // checkSettings runs before any frame is built, and the default command list then yields all
    // seven frames.
    checkSettings(settings, file);
    return writeSteps(toFieldSnapshot(settings));
}

QStringList WriteResult::keys(StepState state) const
{
    QStringList found;
    for (const StepOutcome& outcome : steps) {
        if (outcome.state == state) {
            found << outcome.step.keys;
        }
    }
    return found;
}

QStringList WriteResult::allKeys() const
{
    QStringList found;
    for (const StepOutcome& outcome : steps) {
        found << outcome.step.keys;
    }
    return found;
}

StepState answeredState(const QByteArray& answer)
{
    // Bytes the line picked up before the acknowledgement do not make it a refusal.
    return answer.trimmed().endsWith("OK") ? StepState::Confirmed : StepState::Refused;
}

QString describeSets(const WriteResult& result,
                     const std::function<QString(const QString& key)>& name)
{
    // `all` counts the keys of every step, whatever became of it.
    const qsizetype all = result.allKeys().size();
    // When every setting was written, a set holding them all is named as such, so a
    // whole unit's line stays short.
    const bool whole = all == qsizetype(settingsTable().size());
    const auto named = [all, whole, &name](QStringList keys) {
        // The set collapses to "all N settings" only when the steps cover the whole table and this
        // set holds every key. Otherwise the keys are listed, renamed by `name` when one is given.
        if (whole && keys.size() == all)
            return QStringLiteral("all %1 settings").arg(all);
        if (name) {
            for (QString& key : keys)
                key = name(key);
        }
        return listOrNone(keys);
    };
    return QStringLiteral("confirmed: %1; refused: %2; sent without an answer, may have been "
                          "applied: %3; not sent: %4")
        .arg(named(result.keys(StepState::Confirmed)), named(result.keys(StepState::Refused)),
             named(result.keys(StepState::SentUnanswered)), named(result.keys(StepState::NotSent)));
}

QString describeAnswers(const WriteResult& result)
{
    QList<const StepOutcome*> answered;
    for (const StepOutcome& outcome : result.steps) {
        if (outcome.state == StepState::Confirmed || outcome.state == StepState::Refused) {
            answered << &outcome;
        }
    }
    if (answered.isEmpty()) {
        return {};
    }
    bool alike = true;
    for (const StepOutcome* outcome : answered) {
        // Answers are compared trimmed, so "OK\r\n" and "OK" count as alike.
        alike = alike && outcome->answer.trimmed() == answered.first()->answer.trimmed();
    }
    // A single answered frame is listed with its keys rather than as "each write answered".
    if (alike && answered.size() > 1) {
        return QStringLiteral("each write answered %1").arg(shownAnswer(answered.first()->answer));
    }
    QStringList parts;
    for (const StepOutcome* outcome : answered) {
        parts << outcome->step.keys.join(u' ') + QStringLiteral(": answered ") +
                     shownAnswer(outcome->answer);
    }
    return parts.join(QStringLiteral(", "));
}

WriteEngine::WriteEngine(Exchange& exchange, const QList<WriteStep>& steps,
                         const ProfileSettings& written, bool verify, QObject* parent)
    : QObject(parent), m_exchange(exchange), m_written(written), m_verify(verify)
{
    for (const WriteStep& step : steps) {
        // Every step starts as not sent, so a result emitted early still lists all of them.
        m_result.steps.append({step, StepState::NotSent, {}});
    }
}

void WriteEngine::start()
{
    m_running = true;
    sendNext();
}

void WriteEngine::cancel()
{
    m_cancelled = true;
}

void WriteEngine::sendNext()
{
    // Cancellation is checked only here, between frames, so the frame already on the line is
    // awaited first.
    if (m_cancelled) {
        finish(WriteResult::Outcome::Cancelled);
        return;
    }
    // Once the last frame has been answered, control passes to the read-back.
    if (m_next == m_result.steps.size()) {
        readBack();
        return;
    }
    const int index = int(m_next);
    // When verifying, the count includes one extra step, so the read-back later takes index
    // steps.size().
    const int count = int(m_result.steps.size()) + (m_verify ? 1 : 0);
    StepOutcome& current = m_result.steps[m_next];
    emit stepStarted(index, count, current.step.keys);
    // Counted as sent before it goes: a frame handed to the port may be applied even if
    // the connection drops before a byte of its answer comes back.
    current.state = StepState::SentUnanswered;
    m_exchange.exchange(
        current.step.frame,
        [this, index](const QByteArray& answer) {
            StepOutcome& outcome = m_result.steps[index];
            outcome.state = answeredState(answer);
            outcome.answer = answer;
            emit stepAnswered(index, answer);
            // The answer handler advances m_next and calls sendNext itself, so the next frame goes
            // out from inside this callback.
            ++m_next;
            sendNext();
        },
        [this, index](const ExchangeFailure& failure) {
            // A frame that never went out returns to not sent, while a sent one stays sent without
            // an answer. In either case nothing more is sent.
            if (!failure.sent) {
                m_result.steps[index].state = StepState::NotSent;
            }
            m_result.failure = failure;
            finish(WriteResult::Outcome::WriteFailed);
        });
}

void WriteEngine::readBack()
{
    if (!m_verify) {
        finish(WriteResult::Outcome::NotVerified);
        return;
    }
    const int index = int(m_result.steps.size());
    emit stepStarted(index, index + 1, {});
    m_exchange.exchange(
        buildCommand(Command::ParameterRead, {}),
        [this, index](const QByteArray& answer) {
            emit stepAnswered(index, answer);
            compare(answer);
        },
        [this](const ExchangeFailure& failure) {
            m_result.failure = failure;
            finish(WriteResult::Outcome::ReadBackFailed);
        });
}

void WriteEngine::compare(const QByteArray& answer)
{
    QString problem;
    // An unusable answer fills readBackProblem and leaves failure empty, which tells it apart from
    // a read-back that got no answer.
    m_result.readBack = settingsFromAnswer(answer, &problem);
    if (!m_result.readBack) {
        m_result.readBackProblem = problem;
        finish(WriteResult::Outcome::ReadBackFailed);
        return;
    }
    const QStringList written = m_result.allKeys();
    // Differences in settings that no step carried are dropped, so only written keys count.
    for (const SettingDifference& difference : differences(m_written, *m_result.readBack)) {
        if (written.contains(settingKey(difference.key))) {
            m_result.differences << difference;
        }
    }
    finish(m_result.differences.isEmpty() ? WriteResult::Outcome::Verified
                                          : WriteResult::Outcome::Differs);
}

void WriteEngine::finish(WriteResult::Outcome outcome)
{
    // m_running is cleared before the signal, so a handler of finished sees the engine as stopped.
    m_running = false;
    m_result.outcome = outcome;
    emit finished(m_result);
}

} // namespace qv
