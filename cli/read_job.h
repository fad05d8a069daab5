#pragma once

#include "exit_status.h"
#include "profile.h"

#include <QObject>
#include <QString>

#include <chrono>

namespace qv::cli {

class UnitSession;

// Reads one unit: opens its port, asks for the Communication Test answer when told to,
// then for the settings. Reports once through finished(); a failure of this unit
// touches no other, so many run side by side in one event loop, as writes do.
class ReadJob : public QObject
{
    Q_OBJECT
public:
    ReadJob(const QString& port, std::chrono::milliseconds timeout, bool identify,
            QObject* parent = nullptr);

    void start();

    UnitSession& session() { return *m_session; }
    QString port() const;
    ExitStatus status() const { return m_status; }
    // Why the read failed (without the port); empty when it did not.
    QString failure() const { return m_failure; }
    // read_from, read_at, the identification (when asked for) and the settings, once done.
    const Profile& profile() const { return m_profile; }

signals:
    void finished();

private:
    void readSettings();
    void finish(ExitStatus status, const QString& failure = {});

    UnitSession* m_session;
    bool m_identify;
    ExitStatus m_status = ExitStatus::Done;
    QString m_failure;
    Profile m_profile;
};

} // namespace qv::cli
