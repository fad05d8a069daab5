#pragma once

#include "commission_engine.h"
#include "write_engine.h"

#include <QByteArray>
#include <QString>

namespace qv {

// What became of a setting's frame, in the words every result shows: "confirmed",
// "refused", "sent without an answer (may have been applied)", "not sent". A refusal
// given its answer says it: "refused (answered ERR)".
QString fateWords(StepState state, const QByteArray& answer = {});
QString fateWords(FrameFate fate, const QByteArray& answer = {});

// The same four sets as keys of JSON output and records: "confirmed", "refused",
// "sent_without_answer", "not_sent".
QString fateKey(StepState state);
QString fateKey(FrameFate fate);

// A commission frame's fate as the write engine names it (the same four sets).
StepState stepState(FrameFate fate);

// An answer in a result line: its text without the line end, other bytes escaped, cut
// after 40 bytes; "(blank)" when nothing but blanks came.
QString shownAnswer(const QByteArray& answer);

// A write's outcome as a record's result: "verified", "sent, not verified", "differs",
// "read-back failed", "failed", "interrupted".
QString outcomeWord(WriteResult::Outcome outcome);

} // namespace qv
