#pragma once

#include "change_recorder.h"
#include "register_store.h"

#include <QList>
#include <QObject>
#include <QPointer>
#include <QThread>

#include <functional>
#include <memory>
#include <optional>

namespace qv {

// The window's way into the register: every append and query runs on a thread of its
// own, so a slow disk, a large register or a database server that does not answer never
// holds up the form (a click is answered while an entry is synced or a history read).
// Requests run one at a time in the order made; each answer comes back on the thread of
// the object named with it, and is dropped when that object is gone by then.
//
// The register is opened on first use and kept open; a new location or context (the
// register settings) closes it, and the next request opens the new one. A request whose
// register cannot be opened answers why, and the next request tries again.
class RegisterWorker : public QObject
{
    Q_OBJECT
public:
    explicit RegisterWorker(QObject* parent = nullptr);
    ~RegisterWorker() override;

    void setContext(const QString& location, const RecordContext& context);

    // The started entry of a change (ChangeRecorder::begin): `done` gets why not (empty
    // when kept) and the change with its started entry's number.
    void begin(const UnitChange& change, QObject* receiver,
               std::function<void(const QString& why, const UnitChange& change)> done);
    // The result entry of a change begun: why not (empty when kept) and its number.
    void finish(const UnitChange& change, const WriteResult& result, QObject* receiver,
                std::function<void(const QString& why, qint64 entry)> done);
    // The same for a change whose frame goes out without waiting (a Set button's): the
    // started entry's number is set in `change` on the register's thread, where the
    // finish() of the same `change`, asked later, reads it, whenever this answer arrives.
    void begin(std::shared_ptr<UnitChange> change, QObject* receiver,
               std::function<void(const QString& why)> done);
    void finish(std::shared_ptr<const UnitChange> change, const WriteResult& result,
                QObject* receiver, std::function<void(const QString& why, qint64 entry)> done);
    // An entry of its own: why not (empty when kept) and its number.
    void record(const RegisterEntry& entry, QObject* receiver,
                std::function<void(const QString& why, qint64 entry)> done);
    // Up to `limit` entries matching `filter`, newest first (filter.before pages on), or
    // why they cannot be read. As summaries: no settings, frames or detail, and texts cut
    // to kSummaryText characters, so a page of a stranger's register stays small.
    static constexpr qsizetype kSummaryText = 300;
    void history(const HistoryFilter& filter, int limit, QObject* receiver,
                 std::function<void(const QList<RegisterEntry>& entries, const QString& why)> done);
    // One entry whole; none when there is no such entry; or why it cannot be read.
    void
    entry(qint64 sequence, QObject* receiver,
          std::function<void(const std::optional<RegisterEntry>& entry, const QString& why)> done);
    // Whether the register requires a reason, its place as shown and its number of
    // entries; or why it cannot be opened.
    struct Status
    {
        QString location;
        bool requiresReason = false;
        qint64 entries = 0;
    };
    void status(QObject* receiver,
                std::function<void(const std::optional<Status>& status, const QString& why)> done);

private:
    struct Side;
    // Runs `work` on the register's thread; `work` returns what runs on `receiver`'s.
    void post(QObject* receiver, std::function<std::function<void()>(Side&)> work);

    QThread m_thread;
    QObject* m_home; // lives on m_thread
    std::shared_ptr<Side> m_side;
};

} // namespace qv
