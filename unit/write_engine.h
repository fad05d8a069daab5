#pragma once

#include "command_builder.h"
#include "exchange.h"
#include "profile.h"
#include "setting_compare.h"

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace qv {

// A write frame and the settings it carries.
struct WriteStep
{
    Command command;
    CommandFrame frame;
    QStringList keys; // profile keys: "address", "baud_rate", "parity", ...
};

// The seven write commands, in the window's order.
QList<Command> allWriteCommands();

// The write frames of these commands (in the window's order, each once) built from the
// fields, all before any is sent. Throws OperatorError for a field the form's own
// conversion refuses, as the buttons would.
QList<WriteStep> writeSteps(const FieldSnapshot& fields,
                            const QList<Command>& commands = allWriteCommands());
// The seven write frames of a profile's settings. Throws ProfileError (the profile's
// checks, naming `file`) or OperatorError.
QList<WriteStep> writeSteps(const ProfileSettings& settings, const QString& file);

// What became of one write frame: confirmed when the unit answered OK, refused when it
// answered anything else (the answer says what), sent without an answer when it was
// handed to the port and no answer came (the unit may still have applied it), not sent.
enum class StepState { NotSent, SentUnanswered, Confirmed, Refused };

// Confirmed for an answer that ends in OK (blanks and line ends after it aside; noise the
// line picked up before it is no refusal), refused for any other ("ERR", nothing).
StepState answeredState(const QByteArray& answer);

struct StepOutcome
{
    WriteStep step;
    StepState state = StepState::NotSent;
    QByteArray answer; // when confirmed or refused
};

struct WriteResult
{
    enum class Outcome {
        Verified,       // every frame answered, read back equal
        NotVerified,    // every frame answered, no read-back asked for
        Differs,        // every frame answered, the read-back differs
        ReadBackFailed, // every frame answered, the read-back did not come or was unusable
        WriteFailed,    // a frame was not answered (see failure)
        Cancelled,      // stopped between two frames
    };
    Outcome outcome = Outcome::WriteFailed;
    QList<StepOutcome> steps;
    // Why a frame or the read-back went unanswered (WriteFailed, ReadBackFailed).
    std::optional<ExchangeFailure> failure;
    // Why the read-back's answer could not be used (ReadBackFailed without failure).
    QString readBackProblem;
    // The settings read back, and those of the written settings that differ from what
    // was written (numbers compared as numbers).
    std::optional<ProfileSettings> readBack;
    QList<SettingDifference> differences;
    // The unit checked on its RS-485 bus after the read-back, in words ("passed: ...",
    // "FAILED: ..."); empty when no check was made.
    QString busCheck;

    // Profile keys of the settings whose frames ended in `state`, in the window's order.
    QStringList keys(StepState state) const;
    // Profile keys of every setting written (or meant to be).
    QStringList allKeys() const;
};

// "confirmed: all 14 settings; refused: none; sent without an answer, may have been
// applied: none; not sent: none" (the four sets, each named even when empty). Settings are
// named by their keys ("ad1_urv"), or by what `name` makes of a key (the window's labels).
QString describeSets(const WriteResult& result,
                     const std::function<QString(const QString& key)>& name = {});
// Each write's answer: "each write answered OK" when every answered frame got the same
// answer, else "address: answered ERR, baud_rate parity: answered OK, ..."; empty when
// none came.
QString describeAnswers(const WriteResult& result);

// Writes settings to one unit and verifies them: every frame in turn, each sent once
// the answer to the one before has come, then (when asked) a parameter read whose
// values are compared with what was written. The first frame without an answer ends it
// (the unit may be gone or busy; nothing more is sent to it). Reports once through
// finished(); cancel() stops it before the next frame.
class WriteEngine : public QObject
{
    Q_OBJECT
public:
    // `written` holds the values the frames carry, compared after the read-back.
    WriteEngine(Exchange& exchange, const QList<WriteStep>& steps, const ProfileSettings& written,
                bool verify, QObject* parent = nullptr);

    void start();
    // Stops before the next frame (or the read-back); the frame on the line, if any,
    // is awaited first, so its answer is still recorded.
    void cancel();
    bool isRunning() const { return m_running; }
    const WriteResult& result() const { return m_result; }

signals:
    // Step `index` (0-based) of `count` is about to go out: a write frame, or the
    // read-back (index == steps, keys empty).
    void stepStarted(int index, int count, const QStringList& keys);
    void stepAnswered(int index, const QByteArray& answer);
    void finished(const qv::WriteResult& result);

private:
    void sendNext();
    void readBack();
    void compare(const QByteArray& answer);
    void finish(WriteResult::Outcome outcome);

    Exchange& m_exchange;
    ProfileSettings m_written;
    bool m_verify;
    bool m_cancelled = false;
    bool m_running = false;
    qsizetype m_next = 0; // the step to send next
    WriteResult m_result;
};

} // namespace qv

Q_DECLARE_METATYPE(qv::WriteResult)
