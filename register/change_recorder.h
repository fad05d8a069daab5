#pragma once

#include "register_store.h"
#include "write_engine.h"

#include <QJsonObject>
#include <QString>

#include <memory>
#include <optional>

namespace qv {

// "This change to this unit", recorded: the one way the programs (qv418k-cli write, the
// window's writes, the plans' commissioning) put their changes in the register.
//
//     ChangeRecorder recorder(location, context);   // throws RegisterError: send nothing
//     UnitChange change{port, identification, tag, "write", asFound, intended};
//     if (QString why = recorder.begin(change); !why.isEmpty())  // before the first frame
//         -> send nothing to this unit, report `why`
//     ... the frames go out ...
//     if (QString why = recorder.finish(change, result); !why.isEmpty())
//         -> report the unit's result as NOT RECORDED, with `why` (never as success)
//
// begin() appends an entry "started" holding the as-found and the values about to be sent,
// synced before it returns; so a change whose result entry is lost (the disk filled, the
// server went away, the program was killed between) still stands in the register as
// started with its result unknown. finish() appends the result entry, which names the
// started one.

// Who makes the changes and why; the same in every entry of a run.
struct RecordContext
{
    QString operatorName; // empty: the account
    QString reason;
    QString program;
    QString version;
    // What the refusal says to do when the register requires a reason and none is given.
    QString reasonHint = QStringLiteral("give one with --reason TEXT");
};

struct UnitChange
{
    QString port;
    QString identification;
    QString tag;
    QString plan;     // the plan whose row the tag is (absolute path); empty when none
    QString planHash; // SHA-256 (hex) of the plan's bytes
    QString action;   // "write", "write all", "write differing", "set AD1 range", ...
    std::optional<ProfileSettings> asFound; // none: unknown
    std::optional<ProfileSettings> intended;
    QJsonObject readings; // readings at the time, when had
    qint64 startedAs = 0; // the started entry's number, set by begin()
};

// The result in words, as the register and the certificate say it: "verified", "sent,
// not verified", "differs", "written, read-back failed", "failed (may have been
// applied)", "failed (nothing sent)", "interrupted"; refused settings counted after it.
QString resultWord(const WriteResult& result);
// Each frame: the settings it carries, the bytes, sent or not, the answer.
QList<FrameRecord> frameRecords(const WriteResult& result);

class ChangeRecorder
{
public:
    // Opens the register at `location` (empty: the default file). Throws RegisterError,
    // also when the register requires a reason and none is given.
    ChangeRecorder(const QString& location, RecordContext context);
    // On a register already open, for a program whose operator and reason change while it
    // runs (a window's boxes): give them with setContext() before the first entry.
    explicit ChangeRecorder(std::unique_ptr<Register> store);
    ~ChangeRecorder();

    // Who and why from the next entry on. Throws RegisterError when the register requires
    // a reason and none is given.
    void setContext(RecordContext context);

    Register& store() { return *m_store; }
    const RecordContext& context() const { return m_context; }

    // Before the first frame to the unit. Empty when the started entry is kept; otherwise
    // why not, and nothing may be sent to the unit.
    QString begin(UnitChange& change);
    // After the last frame. Empty when the result entry is kept; otherwise why not.
    QString finish(const UnitChange& change, const WriteResult& result);
    // A unit found as meant, to which nothing was sent: one entry "unchanged", its as-left
    // its as-found. Empty when kept; otherwise why not.
    QString unchanged(const UnitChange& change);
    // An entry of its own (a Set button's frame, a read): the context's fields filled in.
    // Empty when kept; otherwise why not.
    QString record(RegisterEntry& entry);
    // The last entry appended (0 before any).
    qint64 lastSequence() const { return m_last; }

private:
    RegisterEntry entryFor(const UnitChange& change) const;

    std::unique_ptr<Register> m_store;
    RecordContext m_context;
    qint64 m_last = 0;
};

} // namespace qv
