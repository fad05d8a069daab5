/*
 * Turns write and commission results into the fixed words and keys that result lines and JSON
 * records show. Each FrameFate overload first maps the fate to the write engine's StepState
 * through stepState, so both kinds share one table of words and one table of keys. Any answer
 * quoted in a refusal goes through shownAnswer, which trims it and hands it on with a limit of 40.
 */
#include "outcome_words.h"

#include "shown_bytes.h"

namespace qv {

StepState stepState(FrameFate fate)
{
    switch (fate) {
    case FrameFate::Confirmed:
        return StepState::Confirmed;
    case FrameFate::Refused:
        return StepState::Refused;
    case FrameFate::MayHaveBeenApplied:
        return StepState::SentUnanswered;
    case FrameFate::NotSent:
        return StepState::NotSent;
    }
    // Reached only for a value outside the four enumerators, since every case returns; such a fate
    // counts as not sent.
    return StepState::NotSent;
}

QString fateWords(StepState state, const QByteArray& answer)
{
    switch (state) {
    case StepState::NotSent:
        return QStringLiteral("not sent");
    case StepState::SentUnanswered:
        return QStringLiteral("sent without an answer (may have been applied)");
    case StepState::Confirmed:
        return QStringLiteral("confirmed");
    case StepState::Refused:
        // A null answer, which the default argument gives, yields plain "refused". An empty but
        // non-null answer is still quoted, so it reads "refused (answered (blank))".
        return answer.isNull() ? QStringLiteral("refused")
                               : QStringLiteral("refused (answered %1)").arg(shownAnswer(answer));
    }
    return {};
}

QString fateWords(FrameFate fate, const QByteArray& answer)
{
    return fateWords(stepState(fate), answer);
}

QString fateKey(StepState state)
{
    switch (state) {
    case StepState::NotSent:
        return QStringLiteral("not_sent");
    case StepState::SentUnanswered:
        return QStringLiteral("sent_without_answer");
    case StepState::Confirmed:
        return QStringLiteral("confirmed");
    case StepState::Refused:
        return QStringLiteral("refused");
    }
    return {};
}

QString fateKey(FrameFate fate)
{
    return fateKey(stepState(fate));
}

QString shownAnswer(const QByteArray& answer)
{
    // Trimming drops the line end and any outer whitespace, so "OK\r\n" is shown as OK. An answer
    // of only "\r\n" becomes "(blank)".
    const QByteArray text = answer.trimmed();
    return text.isEmpty() ? QStringLiteral("(blank)") : shownBytes(text, 40);
}

QString outcomeWord(WriteResult::Outcome outcome)
{
    using Outcome = WriteResult::Outcome;
    switch (outcome) {
    case Outcome::Verified:
        return QStringLiteral("verified");
    case Outcome::NotVerified:
        return QStringLiteral("sent, not verified");
    case Outcome::Differs:
        return QStringLiteral("differs");
    case Outcome::ReadBackFailed:
        return QStringLiteral("read-back failed");
    case Outcome::WriteFailed:
        return QStringLiteral("failed");
    case Outcome::Cancelled:
        return QStringLiteral("interrupted");
    }
    return {};
}

} // namespace qv
