#pragma once

#include "profile.h"
#include "settings_table.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>

namespace qv {

// One change (or reading) of one unit as the register keeps it. An entry is appended
// once and never rewritten; its content (everything below but `hash`) is kept as one
// canonical JSON text, and `hash` is the SHA-256 of the previous entry's hash and that
// text, so an entry altered, removed or put out of order breaks the chain.

// What became of one frame sent to the unit.
struct FrameRecord
{
    QString keys;   // the settings it carries: "ad1_urv ad1_lrv ad1_start"
    QString frame;  // the bytes sent, printable (control bytes as \xHH)
    QString state;  // "confirmed", "refused", "sent without an answer", "not sent"
    QString answer; // the unit's answer when answered, printable
    bool operator==(const FrameRecord&) const = default;
};

// A setting whose value was changed (or may have been): old is the as-found value
// ("unknown" when the unit was not read before), new the as-left value, or the value
// sent when the unit was not read back.
struct SettingChange
{
    QString key;
    QString oldValue;
    QString newValue;
    bool operator==(const SettingChange&) const = default;
};

struct RegisterEntry
{
    qint64 sequence = 0; // 1, 2, 3, ... given when appended
    QDateTime time;      // UTC, milliseconds
    QString operatorName;
    QString host;
    QString program; // "qv418k-cli", "qv418k-config", ...
    QString version;
    QString port;
    QString identification; // the Communication Test answer; empty when not had
    QString tag;            // the plan's tag; empty when none
    // The plan the tag is a row of: its absolute path and the SHA-256 (hex) of its bytes
    // when the change was made; both empty when no plan was used.
    QString plan;
    QString planHash;
    QString action; // "write", "write all", "write differing", "set address", ...
    QString reason;
    // The 14 settings before (as-found), meant (sent) and after (as-left, read back);
    // none where unknown.
    std::optional<ProfileSettings> asFound, intended, asLeft;
    QList<FrameRecord> frames;
    // The honest result in one word or phrase ("verified", "differs", "sent, not
    // verified", "failed", "interrupted", "started", "unknown: result not recorded") and
    // the tool's words about it.
    QString result;
    QString resultDetail;
    QJsonObject readings; // readings at that time, when had: {"UTODV": "...", ...}
    QString previousHash; // hex; empty for the first entry
    QString hash;         // hex, of previousHash and the content

    // The settings whose value differs between as-found and as-left (or the value sent
    // when no read-back came), numbers compared as numbers; with no as-found, every
    // setting sent, its old value "unknown".
    QList<SettingChange> changes() const;
};

// Whether a result (RegisterEntry::result) says the unit was left as meant: "verified"
// (every frame confirmed, read back equal) or "unchanged" (found as meant, nothing sent).
bool isPassingResult(const QString& result);

// The entry's content as kept: every field but the hash, keys sorted, UTF-8.
QByteArray entryContent(const RegisterEntry& entry);
// The entry back from its content (sequence, hashes set by the caller). False when the
// text is no entry.
bool entryFromContent(const QByteArray& content, RegisterEntry& entry);
// SHA-256 (hex) of the previous hash, a line feed and the content.
QString chainHash(const QString& previousHash, const QByteArray& content);

// The time as stored: "2026-12-13T05:19:01.123Z".
QString storedTime(const QDateTime& time);
// The time as shown to a person: local time with its offset, "2026-12-13 06:19:01 +01:00".
QString shownTime(const QDateTime& time);

// What identifies this program and machine in an entry, and the account as operator
// when none is named.
QString accountName();
QString hostName();

} // namespace qv
