/*
 * Commissions one unit: reads or takes its as-found parameters, compares them with what is meant,
 * writes the needed frames through a WriteEngine in a fixed order, reads back as left, and folds
 * it all into a CommissionResult. Frames go through RefusalStop, so the first refusal ends the
 * writing while the read-back still runs. conclude() picks the outcome from the frames' fates and
 * the read-back, and finish() may first run the after-verified bus check before emitting finished.
 * Dry runs, cancels before writing and writes that never start leave as-found standing as as-left.
 */
#include "commission_engine.h"

#include "command_builder.h"
#include "parameter_answer.h"

#include <QPointer>

#include <utility>

namespace qv {

namespace {

// The write engine's own reading of an answer: OK confirms, anything else refuses.
bool isConfirmation(const QByteArray& answer)
{
    return answeredState(answer) == StepState::Confirmed;
}

QString listOrNone(const QStringList& keys)
{
    // Empty lists read "none", so describeFates never prints an empty field.
    return keys.isEmpty() ? QStringLiteral("none") : keys.join(QStringLiteral(", "));
}

} // namespace

// Hands frames on to the unit until one is refused; after that, write frames fail at
// once as not sent, so the write engine ends there. Queries (the read-back) still go.
class RefusalStop : public Exchange
{
public:
    explicit RefusalStop(Exchange& exchange) : m_exchange(exchange) {}

    bool refused() const { return m_refused; }

    void exchange(const CommandFrame& frame, AnswerHandler onAnswer,
                  FailureHandler onFailure) override
    {
        // A frame without a requestCode counts as a write; queries carry one and always pass
        // through.
        const bool write = !frame.requestCode.has_value();
        if (write && m_refused) {
            // The failure kind is NotOpen, which onWritten reads, together with the refusal flag,
            // as "ended by a refusal" rather than a lost line.
            onFailure(ExchangeFailure{ExchangeFailure::Kind::NotOpen, false,
                                      QStringLiteral("not sent: an earlier frame was refused")});
            return;
        }
        m_exchange.exchange(
            frame,
            [this, write, onAnswer](const QByteArray& answer) {
                // The flag latches: once any write is answered with anything but a confirmation,
                // it stays set; answers to queries never set it.
                m_refused = m_refused || (write && !isConfirmation(answer));
                onAnswer(answer);
            },
            std::move(onFailure));
    }

    void abandon() override { m_exchange.abandon(); }

private:
    Exchange& m_exchange;
    bool m_refused = false;
};

QStringList CommissionResult::keys(FrameFate fate) const
{
    QStringList found;
    // Keys of every frame with that fate, in the order the frames were recorded.
    for (const FrameResult& frame : frames) {
        if (frame.fate == fate) {
            found << frame.step.keys;
        }
    }
    return found;
}

QString describeFates(const CommissionResult& result)
{
    return QStringLiteral("confirmed: %1; refused: %2; sent without an answer, may have been "
                          "applied: %3; not sent: %4")
        .arg(listOrNone(result.keys(FrameFate::Confirmed)),
             listOrNone(result.keys(FrameFate::Refused)),
             listOrNone(result.keys(FrameFate::MayHaveBeenApplied)),
             listOrNone(result.keys(FrameFate::NotSent)));
}

QString outcomeWords(CommissionResult::Outcome outcome)
{
    using Outcome = CommissionResult::Outcome;
    switch (outcome) {
    case Outcome::Unchanged:
        return QStringLiteral("unchanged");
    case Outcome::WouldChange:
        return QStringLiteral("would change");
    case Outcome::Changed:
        return QStringLiteral("changed and verified");
    case Outcome::Differs:
        return QStringLiteral("differs");
    case Outcome::MayHaveBeenApplied:
        return QStringLiteral("may have been applied");
    case Outcome::Unverified:
        return QStringLiteral("written, not verified");
    case Outcome::Failed:
        return QStringLiteral("failed");
    case Outcome::Cancelled:
        return QStringLiteral("interrupted");
    }
    // Reached only for a value outside the enum.
    return {};
}

QList<Command> sendingOrder()
{
    return {Command::WriteOutput,      Command::WriteAd1Range,    Command::WriteAd2Range,
            Command::WriteFineTuning1, Command::WriteFineTuning2, Command::WriteAddress,
            Command::WriteRs485};
}

QList<Command> commandsToSend(const QList<SettingDifference>& differing)
{
    // For each command in sending order, it is added once if any field it writes has a differing
    // key, so a difference in one field yields only the command that writes it.
    QList<Command> commands;
    for (const Command command : sendingOrder()) {
        for (const Setting& field : settingsTable()) {
            if (field.command == command &&
                std::any_of(differing.begin(), differing.end(), [&](const SettingDifference& d) {
                    return d.key == settingPath(field.keyText());
                })) {
                commands << command;
                break;
            }
        }
    }
    return commands;
}

CommissionEngine::CommissionEngine(Exchange& exchange, const ProfileSettings& meant,
                                   Options options, QObject* parent)
    : QObject(parent), m_exchange(exchange), m_meant(meant), m_options(options)
{
}

void CommissionEngine::start()
{
    emit stage(QStringLiteral("reading as found"));
    m_exchange.exchange(
        buildCommand(Command::ParameterRead, {}),
        [this](const QByteArray& answer) { onAsFound(answer); },
        [this](const ExchangeFailure& failure) {
            m_result.exchangeFailure = failure;
            m_result.failure = QStringLiteral("reading as found: ") + failure.message;
            finish(CommissionResult::Outcome::Failed);
        });
}

void CommissionEngine::startFrom(const QByteArray& asFoundAnswer)
{
    // The caller already has the as-found answer, so no parameter read is sent first.
    onAsFound(asFoundAnswer);
}

void CommissionEngine::cancel()
{
    // The flag is checked before writing and in conclude(); once a writer exists it is cancelled
    // too.
    m_cancelled = true;
    if (m_writer != nullptr) {
        m_writer->cancel();
    }
}

void CommissionEngine::onAsFound(const QByteArray& answer)
{
    QString problem;
    m_result.asFound = settingsFromAnswer(answer, &problem);
    if (!m_result.asFound) {
        m_result.failure = QStringLiteral("the as-found answer cannot be used: ") + problem;
        finish(CommissionResult::Outcome::Failed);
        return;
    }
    m_result.before = differences(m_meant, *m_result.asFound);
    // A dry run ends after the comparison: as-left is as-found, after is before, and the outcome
    // says whether anything would change.
    if (m_options.dryRun) {
        m_result.asLeft = m_result.asFound;
        m_result.after = m_result.before;
        finish(m_result.before.isEmpty() ? CommissionResult::Outcome::Unchanged
                                         : CommissionResult::Outcome::WouldChange);
        return;
    }
    // A cancel before writing leaves the unit as found with nothing sent.
    if (m_cancelled) {
        m_result.asLeft = m_result.asFound;
        m_result.after = m_result.before;
        finish(CommissionResult::Outcome::Cancelled);
        return;
    }
    // allFrames sends every command even when nothing differs; otherwise only those with a
    // difference, and none at all means Unchanged with nothing sent.
    const QList<Command> commands =
        m_options.allFrames ? sendingOrder() : commandsToSend(m_result.before);
    if (commands.isEmpty()) {
        m_result.asLeft = m_result.asFound;
        finish(CommissionResult::Outcome::Unchanged);
        return;
    }
    write(commands);
}

void CommissionEngine::write(const QList<Command>& commands)
{
    // writeSteps builds frames in the window's order; they go in this engine's order.
    QList<WriteStep> steps;
    // A throw from writeSteps fails the unit before any frame is sent.
    try {
        const QList<WriteStep> built = writeSteps(toFieldSnapshot(m_meant), commands);
        // The built steps are reordered to sendingOrder; steps of one command keep their built
        // order.
        for (const Command command : sendingOrder()) {
            for (const WriteStep& step : built) {
                if (step.command == command) {
                    steps << step;
                }
            }
        }
    } catch (const std::exception& error) {
        m_result.failure = QString::fromStdString(error.what());
        m_result.asLeft = m_result.asFound;
        finish(CommissionResult::Outcome::Failed);
        return;
    }
    if (m_beforeFirstFrame) {
        // The hook sees the result so far and holds the write back by returning a reason; nothing
        // is sent and heldBack marks it.
        if (const QString why = m_beforeFirstFrame(m_result, m_meant); !why.isEmpty()) {
            m_result.heldBack = true;
            m_result.failure = QStringLiteral("nothing sent: ") + why;
            m_result.asLeft = m_result.asFound;
            finish(CommissionResult::Outcome::Failed);
            return;
        }
    }
    // The stop wraps the exchange for the writer only and lives exactly as long as the writer.
    auto* stop = new RefusalStop(m_exchange);
    m_writer = new WriteEngine(*stop, steps, m_meant, false, this);
    // No context object: the engine's own connections are gone by the time its children
    // (the writer) are destroyed, and the stop must go with the writer all the same.
    connect(m_writer, &QObject::destroyed, [stop] { delete stop; });
    connect(m_writer, &WriteEngine::stepStarted, this, [this](int, int, const QStringList& keys) {
        emit stage(QStringLiteral("writing ") + keys.join(u' '));
    });
    connect(m_writer, &WriteEngine::finished, this, [this, stop](const WriteResult& written) {
        // The refusal flag is taken before onWritten, which needs it to tell a refusal from a line
        // failure.
        m_refused = stop->refused();
        onWritten(written);
    });
    m_writer->start();
}

void CommissionEngine::onWritten(const WriteResult& written)
{
    m_result.written = written;
    for (const StepOutcome& step : written.steps) {
        FrameResult frame{step.step, FrameFate::NotSent, step.answer};
        switch (step.state) {
        case StepState::Confirmed:
            frame.fate = FrameFate::Confirmed;
            break;
        case StepState::Refused:
            frame.fate = FrameFate::Refused;
            break;
        case StepState::SentUnanswered:
            frame.fate = FrameFate::MayHaveBeenApplied;
            break;
        case StepState::NotSent:
            break;
        }
        m_result.frames << frame;
    }
    // A NotOpen failure after a refusal came from RefusalStop, so the read-back still runs; any
    // other failure, or NotOpen with no refusal, concludes without reading back.
    const bool lost = written.failure && written.failure->kind != ExchangeFailure::Kind::NotOpen;
    if (lost || (written.failure && !m_refused)) {
        // The line failed: nothing more can be asked of this unit.
        m_result.exchangeFailure = written.failure;
        m_result.failure = written.failure->message;
        conclude();
        return;
    }
    readAsLeft();
}

void CommissionEngine::readAsLeft()
{
    // The bus check (the unit answering at its new address on its RS-485 bus) runs once
    // the outcome is known, in finish().
    emit stage(QStringLiteral("reading back as left"));
    m_exchange.exchange(
        buildCommand(Command::ParameterRead, {}),
        [this](const QByteArray& answer) { onAsLeft(answer); },
        [this](const ExchangeFailure& failure) {
            m_result.exchangeFailure = failure;
            m_result.failure = QStringLiteral("reading back as left: ") + failure.message;
            conclude();
        });
}

void CommissionEngine::onAsLeft(const QByteArray& answer)
{
    QString problem;
    // An unusable as-left answer leaves asLeft empty and records why; conclude() then reports
    // Unverified or Failed.
    m_result.asLeft = settingsFromAnswer(answer, &problem);
    if (!m_result.asLeft) {
        m_result.failure = QStringLiteral("the as-left answer cannot be used: ") + problem;
    } else {
        m_result.after = differences(m_meant, *m_result.asLeft);
    }
    conclude();
}

// The outcome from the frames' fates and the read-back, worst first: a frame that may
// have been applied, a stop asked for, no read-back, then a refusal or a difference.
void CommissionEngine::conclude()
{
    using Outcome = CommissionResult::Outcome;
    foldReadBack();
    // At least one frame was answered, confirmed or refused; without a read-back this decides
    // Unverified over Failed.
    const bool answered = !m_result.keys(FrameFate::Confirmed).isEmpty() ||
                          !m_result.keys(FrameFate::Refused).isEmpty();
    if (!m_result.keys(FrameFate::MayHaveBeenApplied).isEmpty()) {
        finish(Outcome::MayHaveBeenApplied);
    } else if (m_cancelled && !m_refused && !m_result.keys(FrameFate::NotSent).isEmpty()) {
        finish(Outcome::Cancelled);
    } else if (!m_result.asLeft) {
        finish(answered ? Outcome::Unverified : Outcome::Failed);
    } else if (m_refused || !m_result.after.isEmpty()) {
        finish(Outcome::Differs);
    } else {
        finish(Outcome::Changed);
    }
}

// The write engine sends without reading back (this engine reads as left itself): its
// result is completed with that read-back, so what is recorded says "verified" only when
// every frame was confirmed and the read-back equals what was meant.
void CommissionEngine::foldReadBack()
{
    // No write ran (held back or failed before sending), so there is nothing to complete.
    if (!m_result.written) {
        return;
    }
    WriteResult& written = *m_result.written;
    written.readBack = m_result.asLeft;
    if (m_result.asLeft) {
        written.differences = m_result.after;
    }
    // NotVerified is the write's outcome when every frame was answered; only then, or after a
    // refusal, does the read-back decide its recorded outcome.
    const bool allAnswered = written.outcome == WriteResult::Outcome::NotVerified;
    if (!allAnswered && !m_refused) {
        return; // a frame unanswered, the line lost, or stopped: the write's own outcome
    }
    if (!m_result.asLeft) {
        written.outcome = WriteResult::Outcome::ReadBackFailed;
        written.readBackProblem = m_result.failure;
    } else if (m_refused || !m_result.after.isEmpty()) {
        written.outcome = WriteResult::Outcome::Differs;
    } else {
        written.outcome = WriteResult::Outcome::Verified;
    }
}

void CommissionEngine::finish(CommissionResult::Outcome outcome)
{
    using Outcome = CommissionResult::Outcome;
    // The check needs an as-left reading for the address, baud rate and parity it uses on the bus.
    const bool holdsMeant = outcome == Outcome::Changed || outcome == Outcome::Unchanged;
    // The hook is taken out with std::exchange, so the second pass through finish(), from the
    // check's callback, skips this branch and emits finished.
    if (m_afterVerified && holdsMeant && !m_result.busCheck && m_result.asLeft) {
        emit stage(QStringLiteral("checking the unit on its RS-485 bus"));
        // The check answers once; the engine (the callback's owner here) finishes then.
        const AfterVerified hook = std::exchange(m_afterVerified, nullptr);
        // The check may answer after this engine is gone (its window closed): then dropped.
        hook(*m_result.asLeft,
             [self = QPointer<CommissionEngine>(this), outcome](const BusCheck& check) {
                 if (!self) {
                     return;
                 }
                 CommissionEngine* const engine = self.data();
                 engine->m_result.busCheck = check;
                 if (engine->m_result.written) {
                     // The write record keeps the verdict as words, with the advice added on
                     // failure.
                     engine->m_result.written->busCheck =
                         check.passed ? QStringLiteral("passed: ") + check.words
                                      : QStringLiteral("FAILED: ") + check.words +
                                            QStringLiteral("; try: ") + check.advice;
                 }
                 engine->finish(outcome);
             });
        return;
    }
    // The outcome is stored only here, just before finished, so it is never set while the bus
    // check is pending.
    m_result.outcome = outcome;
    emit finished(m_result);
}

} // namespace qv
