/*
 * Turns a unit change into register entries. entryFor copies the unit's facts; begin, unchanged
 * and finish add a result and its detail, and all three then call record. record stamps the
 * operator, reason, program, version and host from the context before appending to the store.
 * begin keeps the started entry's number in the change, so that finish can name it. A failed
 * append comes back as text rather than an exception, while the constructors and setContext throw
 * RegisterError.
 */
#include "change_recorder.h"

#include "command_builder.h"
#include "outcome_words.h"

namespace qv {

namespace {

// Bytes as a person reads them in a record: printable ones as they are, the rest \xHH.
// Not shownBytes(): a record keeps every byte (no cut after a limit) and must read back
// to the same bytes, so a backslash is escaped too; and the hex stays upper case as in
// the entries already kept, whose hashed text must read the same as new ones.
QString printable(const QByteArray& bytes)
{
    QString text;
    for (const char byte : bytes) {
        const auto value = static_cast<unsigned char>(byte);
        // Each byte becomes one character or four (\xHH), so the text reads back to the same
        // bytes; e.g. a carriage return becomes \x0D and a backslash \x5C.
        if (value >= 0x20 && value < 0x7f && value != '\\') {
            text += QLatin1Char(byte);
        } else {
            text += QString::asprintf("\\x%02X", value);
        }
    }
    return text;
}

} // namespace

QString resultWord(const WriteResult& result)
{
    using Outcome = WriteResult::Outcome;
    // Counted once for the suffix added to most outcomes below; e.g. two refused settings add " (2
    // settings refused)". WriteFailed gets no suffix.
    const qsizetype refused = result.keys(StepState::Refused).size();
    const QString refusals =
        refused > 0 ? QStringLiteral(" (%1 settings refused)").arg(refused) : QString();
    // Two outcomes are said more fully in a record than in a result line, and entries
    // already kept use these words: a failed read-back after the writes, and a failed
    // write by whether anything left.
    switch (result.outcome) {
    case Outcome::ReadBackFailed:
        return QStringLiteral("written, read-back failed") + refusals;
    case Outcome::WriteFailed:
        // Counts as nothing sent only when no step is sent-unanswered, confirmed or refused; any
        // one of those means a frame went out.
        return result.keys(StepState::SentUnanswered).isEmpty() &&
                       result.keys(StepState::Confirmed).isEmpty() &&
                       result.keys(StepState::Refused).isEmpty()
                   ? QStringLiteral("failed (nothing sent)")
                   : QStringLiteral("failed (may have been applied)");
    case Outcome::Verified:
    case Outcome::NotVerified:
    case Outcome::Differs:
    case Outcome::Cancelled:
        return outcomeWord(result.outcome) + refusals;
    }
    // Reached only for an outcome value outside the cases listed.
    return QStringLiteral("unknown");
}

// One record per step, in order; only confirmed and refused steps carry an answer, and the other
// states leave it unset.
QList<FrameRecord> frameRecords(const WriteResult& result)
{
    QList<FrameRecord> frames;
    for (const StepOutcome& step : result.steps) {
        FrameRecord frame;
        frame.keys = step.step.keys.join(u' ');
        // The frame's std::string bytes are taken as raw bytes, then escaped like the answer.
        frame.frame = printable(QByteArray::fromStdString(step.step.frame.bytes));
        switch (step.state) {
        case StepState::Confirmed:
            frame.state = QStringLiteral("confirmed");
            frame.answer = printable(step.answer);
            break;
        case StepState::Refused:
            frame.state = QStringLiteral("refused");
            frame.answer = printable(step.answer);
            break;
        case StepState::SentUnanswered:
            frame.state = QStringLiteral("sent without an answer");
            break;
        case StepState::NotSent:
            frame.state = QStringLiteral("not sent");
            break;
        }
        frames.append(frame);
    }
    return frames;
}

ChangeRecorder::ChangeRecorder(const QString& location, RecordContext context)
    : ChangeRecorder(Register::open(location.isEmpty() ? defaultRegisterPath() : location))
{
    setContext(std::move(context));
}

ChangeRecorder::ChangeRecorder(std::unique_ptr<Register> store) : m_store(std::move(store))
{
    // The account name stands as the operator until setContext gives another.
    m_context.operatorName = accountName();
}

void ChangeRecorder::setContext(RecordContext context)
{
    if (context.operatorName.isEmpty()) {
        context.operatorName = accountName();
    }
    // A reason of only spaces counts as none. The check runs before m_context is replaced, so a
    // refused context leaves the previous one in place.
    if (context.reason.trimmed().isEmpty() && m_store->requiresReason()) {
        throw RegisterError(QStringLiteral("register %1: requires a reason for every change (%2)")
                                .arg(m_store->location(), context.reasonHint)
                                .toStdString());
    }
    m_context = std::move(context);
}

ChangeRecorder::~ChangeRecorder() = default;

// Copies only the unit's facts; the result, detail, as-left and frames come from the callers, and
// the context's fields from record().
RegisterEntry ChangeRecorder::entryFor(const UnitChange& change) const
{
    RegisterEntry entry;
    entry.port = change.port;
    entry.identification = change.identification;
    entry.tag = change.tag;
    entry.plan = change.plan;
    entry.planHash = change.planHash;
    entry.action = change.action;
    entry.asFound = change.asFound;
    entry.intended = change.intended;
    entry.readings = change.readings;
    return entry;
}

// Stamps the context and the host into the entry and appends it. After a successful append,
// entry.sequence as the store leaves it becomes m_last; on RegisterError its message is returned
// and m_last is kept.
QString ChangeRecorder::record(RegisterEntry& entry)
{
    entry.operatorName = m_context.operatorName;
    entry.reason = m_context.reason;
    entry.program = m_context.program;
    entry.version = m_context.version;
    entry.host = hostName();
    try {
        m_store->append(entry);
        m_last = entry.sequence;
        return {};
    } catch (const RegisterError& error) {
        return QString::fromUtf8(error.what());
    }
}

QString ChangeRecorder::begin(UnitChange& change)
{
    RegisterEntry entry = entryFor(change);
    entry.result = QStringLiteral("started");
    entry.resultDetail =
        QStringLiteral("about to send; a later entry holds the result (none: the result is "
                       "unknown and the settings may have been applied)");
    const QString failure = record(entry);
    // startedAs stays 0 when the started entry was not kept, so finish then names no started
    // entry.
    change.startedAs = failure.isEmpty() ? entry.sequence : 0;
    return failure;
}

QString ChangeRecorder::unchanged(const UnitChange& change)
{
    RegisterEntry entry = entryFor(change);
    // Nothing was sent, so the as-left is the as-found.
    entry.asLeft = change.asFound;
    entry.result = QStringLiteral("unchanged");
    entry.resultDetail = QStringLiteral("found as meant: nothing was sent");
    return record(entry);
}

QString ChangeRecorder::finish(const UnitChange& change, const WriteResult& result)
{
    RegisterEntry entry = entryFor(change);
    // The as-left is whatever was read back after the writes.
    entry.asLeft = result.readBack;
    entry.frames = frameRecords(result);
    entry.result = resultWord(result);
    // The detail joins its parts with "; ": the sets, any answers, then the failure message or,
    // without one, the read-back problem, then the bus check and the started entry; e.g. a change
    // begun as entry 41 ends with "; started as entry 41".
    QString detail = describeSets(result);
    const QString answers = describeAnswers(result);
    if (!answers.isEmpty()) {
        detail += QStringLiteral("; ") + answers;
    }
    if (result.failure) {
        detail += QStringLiteral("; ") + result.failure->message;
    } else if (!result.readBackProblem.isEmpty()) {
        detail += QStringLiteral("; ") + result.readBackProblem;
    }
    if (!result.busCheck.isEmpty()) {
        detail += QStringLiteral("; MODBUS check ") + result.busCheck;
    }
    if (change.startedAs > 0) {
        detail += QStringLiteral("; started as entry %1").arg(change.startedAs);
    }
    entry.resultDetail = detail;
    return record(entry);
}

} // namespace qv
