#pragma once

#include "exchange.h"
#include "profile.h"
#include "setting_compare.h"
#include "write_engine.h"

#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace qv {

// One unit brought to the settings it should have, idempotently: read as found, write the
// frames whose settings differ (or all seven), read back as left, compare all 14 with
// what was meant. A unit already as meant gets no write at all. Used by `apply`,
// `commission` (a plan's rows, and the bench) and the Commission window, on any
// Exchange.
//
// Which frames go, and in what order: the frames that decide how the unit is found on
// its RS-485 bus (the MODBUS address, then baud rate and parity) go last, and the first
// frame the unit refuses (answers other than "OK") ends the writing: the frames after it
// are not sent. So a refused range or output value leaves the unit where it was on its
// bus, instead of at a new address with half its settings, and a second run writes only
// what is still to do. The as-left read-back is made after a refusal too, so the result
// says what the unit holds.

// What the unit answered to one write frame, in four honest sets.
enum class FrameFate {
    Confirmed,          // answered "OK"
    Refused,            // answered anything else (the answer is kept)
    MayHaveBeenApplied, // handed to the port, no answer came
    NotSent,
};

struct FrameResult
{
    WriteStep step;
    FrameFate fate = FrameFate::NotSent;
    QByteArray answer;
};

// Whether the unit answers on its RS-485 bus with the settings it now holds (its address,
// baud rate and parity), as a check through a second adapter found it.
struct BusCheck
{
    bool passed = false;
    QString words;  // "address 7 answered at 19200 8E1: ...", "no answer from address 7 ..."
    QString advice; // what to try; empty when passed
};

struct CommissionResult
{
    enum class Outcome {
        Unchanged,          // as found equal to what was meant: nothing written
        WouldChange,        // a dry run found differences: nothing written
        Changed,            // written, read back equal
        Differs,            // written, a frame refused or the read-back differs
        MayHaveBeenApplied, // a frame went unanswered: the unit may hold it
        Unverified,         // every frame answered, the read-back did not come or was unusable
        Failed,             // nothing written: the unit could not be read (or the port failed)
        Cancelled,          // stopped between two frames
    };
    Outcome outcome = Outcome::Failed;
    std::optional<ProfileSettings> asFound, asLeft;
    QList<SettingDifference> before; // meant vs as found: what is to change
    QList<SettingDifference> after;  // meant vs as left: what is still different
    QList<FrameResult> frames;       // in the order sent; empty when nothing was to write
    QString failure;                 // why it failed or is unknown, one line
    std::optional<ExchangeFailure> exchangeFailure;
    // The hook run before the first frame said no (its reason is in failure): nothing sent.
    bool heldBack = false;
    // The frames' write result with this engine's as-left read-back folded in (readBack,
    // differences, outcome); none when no frame was to go. What a register records.
    std::optional<WriteResult> written;
    // The bus check run once the unit holds what was meant (changed and verified, or
    // unchanged); none when no check was asked for or the unit does not hold it. A check
    // that did not pass fails the unit, whatever its outcome.
    std::optional<BusCheck> busCheck;

    // Profile keys of the settings whose frames ended with `fate`, in frame order.
    QStringList keys(FrameFate fate) const;
};

// "confirmed: address, ad1_urv ...; refused: none; sent without an answer, may have been
// applied: none; not sent: none".
QString describeFates(const CommissionResult& result);
// "unchanged", "would change", "changed and verified", "differs", "may have been
// applied", "written, not verified", "failed", "interrupted".
QString outcomeWords(CommissionResult::Outcome outcome);
// The write commands of the settings that differ, in the order this engine sends them.
QList<Command> commandsToSend(const QList<SettingDifference>& differing);
// All seven write commands in the order this engine sends them.
QList<Command> sendingOrder();

class CommissionEngine : public QObject
{
    Q_OBJECT
public:
    struct Options
    {
        bool allFrames = false; // every frame, whether its settings differ or not
        bool dryRun = false;    // read and compare only
    };

    CommissionEngine(Exchange& exchange, const ProfileSettings& meant, Options options,
                     QObject* parent = nullptr);

    // Run once the as-found is read and the frames are built, before the first frame:
    // gets the result so far (asFound, before) and the settings about to be sent. A
    // non-empty answer is why nothing may be sent: the unit is left as found, the
    // outcome Failed with heldBack set.
    using BeforeFirstFrame =
        std::function<QString(const CommissionResult& sofar, const ProfileSettings& meant)>;
    void setBeforeFirstFrame(BeforeFirstFrame hook) { m_beforeFirstFrame = std::move(hook); }

    // Run when the unit holds what was meant (read back equal after the write, or found
    // so): gets the settings it holds and calls `done` once, on this engine's thread, with
    // what the check found; the engine finishes after that. None: no check.
    using AfterVerified =
        std::function<void(const ProfileSettings& held, std::function<void(const BusCheck&)> done)>;
    void setAfterVerified(AfterVerified hook) { m_afterVerified = std::move(hook); }

    void start();
    // The same with the as-found answer already had (a bench's poll found the unit).
    void startFrom(const QByteArray& asFoundAnswer);
    // Stops before the next frame; the frame on the line is awaited first.
    void cancel();
    const CommissionResult& result() const { return m_result; }

signals:
    // "reading as found", "writing address", "reading back as left"
    void stage(const QString& what);
    void finished(const qv::CommissionResult& result);

private:
    void onAsFound(const QByteArray& answer);
    void write(const QList<Command>& commands);
    void onWritten(const WriteResult& written);
    void readAsLeft();
    void onAsLeft(const QByteArray& answer);
    void conclude();
    void foldReadBack();
    void finish(CommissionResult::Outcome outcome);

    Exchange& m_exchange;
    ProfileSettings m_meant;
    Options m_options;
    WriteEngine* m_writer = nullptr;
    bool m_cancelled = false;
    bool m_refused = false;
    CommissionResult m_result;
    BeforeFirstFrame m_beforeFirstFrame;
    AfterVerified m_afterVerified;
};

} // namespace qv

Q_DECLARE_METATYPE(qv::CommissionResult)
