#pragma once

#include "change_recorder.h"
#include "cli_options.h"
#include "exit_status.h"

#include <map>
#include <memory>

namespace qv::cli {

class WriteJob;

// qv418k-cli write's register: opened before any port, each unit's "started" entry kept
// before its first frame (else nothing is sent to it), its result entry after the last.
// A result entry that cannot be kept makes the unit's status 5 and its line say NOT
// RECORDED, naming the started entry that stands for it.
class WriteRegister
{
public:
    // Empty when the register is open (or --no-register); otherwise why not, and
    // nothing may be sent.
    QString open(const Invocation& invocation);
    bool isOff() const { return !m_recorder; }

    // Makes `job` read the as-found and keep its started entry before its first frame.
    void attach(WriteJob& job);
    // The result entry of a finished job. Returns the job's status, made worse when the
    // entry could not be kept, and sets `note` to what the unit's line then adds (empty
    // when the entry was kept).
    ExitStatus finish(const WriteJob& job, ExitStatus status, QString& note);

private:
    std::unique_ptr<ChangeRecorder> m_recorder;
    QString m_tag;
    std::map<const WriteJob*, UnitChange> m_changes;
};

} // namespace qv::cli
