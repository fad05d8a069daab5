#pragma once

#include <QDateTime>
#include <QHash>
#include <QString>

namespace qv {

// The rows of a plan that are done, so that a bench stopped (or a PC restarted) goes on
// where it was. Kept in a file beside the plan, PLAN.done.json, replaced atomically after
// each row through the safe-file writer. This is the one place that says where done rows
// are kept: once units are recorded in the register, this reads and writes there instead.
class DoneRows
{
public:
    explicit DoneRows(const QString& planPath);

    QString path() const { return m_path; }
    // Reads the file if there is one; the reason when it cannot be used, else empty.
    QString load();
    bool isDone(const QString& tag) const { return m_done.contains(tag); }
    qsizetype count() const { return m_done.size(); }
    // Marks the row done and replaces the file; the reason when it could not be written
    // (the row is then not marked).
    QString markDone(const QString& tag, const QString& outcome);

private:
    QByteArray serialized() const;

    QString m_path;
    struct Done
    {
        QDateTime time;
        QString outcome;
    };
    QHash<QString, Done> m_done;
};

} // namespace qv
