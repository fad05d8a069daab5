/*
 * Runs register work on a thread of its own. post() queues a lambda on m_home, which lives on that
 * thread; the function that lambda returns is queued back to this object and runs only if the
 * receiver still exists. Side holds the location, context and the recorder or reader opened on
 * demand, and is touched only on that thread; the queued lambdas reach it by sharing m_side. Each
 * request wraps its call in work that catches std::exception and turns it into a reason string.
 * setContext closes whatever is open, so the next request opens the new place; the destructor
 * closes it on the thread and then stops the thread.
 */
#include "register_worker.h"

#include <exception>

namespace qv {

// What lives on the register's thread: the register's connections are made, used and
// closed there only (Qt Sql ties a connection to the thread that made it).
struct RegisterWorker::Side
{
    QString location;
    RecordContext context;
    std::unique_ptr<ChangeRecorder> recorder;
    std::unique_ptr<Register> reader; // for reading when nothing was written yet

    // The recorder, opened when first wanted; throws RegisterError when it cannot be.
    ChangeRecorder& writer()
    {
        if (!recorder) {
            // Opening the recorder drops the reader, so a Side keeps one register open at a time;
            // store() then reads through the recorder.
            reader.reset();
            recorder = std::make_unique<ChangeRecorder>(location, context);
        }
        return *recorder;
    }
    // Reading needs no reason, so it does not go through the recorder's checks.
    Register& store()
    {
        if (recorder) {
            return recorder->store();
        }
        if (!reader) {
            // Made on first use like the recorder's; one this account may only read (an
            // auditor's copy) is still read, and what stops writing is said when writing.
            try {
                // The writable open is tried first, then a read-only one. When both fail, the bare
                // throw below rethrows the error of the writable open, not that of the read-only
                // one.
                reader = Register::open(location);
            } catch (const RegisterError&) {
                try {
                    reader = Register::openToRead(location);
                } catch (const RegisterError&) {
                }
                if (!reader) {
                    throw;
                }
            }
        }
        return *reader;
    }
    void close()
    {
        // Destroying them here, on the register's thread, is what closes their connections on the
        // thread that made them.
        recorder.reset();
        reader.reset();
    }
};

namespace {

QString why(const std::exception& failure)
{
    // what() is taken as UTF-8 text.
    return QString::fromUtf8(failure.what());
}

} // namespace

RegisterWorker::RegisterWorker(QObject* parent)
    : QObject(parent), m_home(new QObject), m_side(std::make_shared<Side>())
{
    m_thread.setObjectName(QStringLiteral("register"));
    // m_home is made without a parent, since Qt will not move an object that has one to another
    // thread. The finished connection deletes it on that thread once the thread's loop ends.
    m_home->moveToThread(&m_thread);
    connect(&m_thread, &QThread::finished, m_home, &QObject::deleteLater);
    m_thread.start();
}

RegisterWorker::~RegisterWorker()
{
    // The connections are closed on their own thread, after any request under way.
    QMetaObject::invokeMethod(
        m_home, [side = m_side] { side->close(); }, Qt::BlockingQueuedConnection);
    // The blocking call above ran after every request queued before it, so quitting here drops no
    // request already made. wait() keeps m_thread from being destroyed while it still runs.
    m_thread.quit();
    m_thread.wait();
}

void RegisterWorker::post(QObject* receiver, std::function<std::function<void()>(Side&)> work)
{
    // The answer goes through this object, on its own thread, where the receiver can be
    // checked safely; this object outlives the thread (the destructor waits for it).
    QPointer<QObject> target(receiver);
    // Both hops are queued. The work runs in order on the register's thread, and its answer is
    // posted to this object, where the QPointer tells whether the receiver was deleted meanwhile.
    // Capturing this is sound because the destructor waits for the thread.
    QMetaObject::invokeMethod(
        m_home,
        [this, side = m_side, target, work = std::move(work)] {
            std::function<void()> answer = work(*side);
            QMetaObject::invokeMethod(
                this,
                [target, answer = std::move(answer)] {
                    if (target) {
                        answer();
                    }
                },
                Qt::QueuedConnection);
        },
        Qt::QueuedConnection);
}

void RegisterWorker::setContext(const QString& location, const RecordContext& context)
{
    QMetaObject::invokeMethod(
        m_home,
        [side = m_side, location, context] {
            // Closing first makes the next request open the new place; requests queued before this
            // one still use the old.
            side->close();
            side->location = location;
            side->context = context;
        },
        Qt::QueuedConnection);
}

void RegisterWorker::begin(const UnitChange& change, QObject* receiver,
                           std::function<void(const QString&, const UnitChange&)> done)
{
    post(receiver, [change, done = std::move(done)](Side& side) -> std::function<void()> {
        QString failure;
        // The copy lets begin() fill in the started entry's number; that copy is what done
        // receives.
        UnitChange begun = change;
        try {
            failure = side.writer().begin(begun);
        } catch (const std::exception& error) {
            failure = why(error);
        }
        return [done, failure, begun] { done(failure, begun); };
    });
}

void RegisterWorker::finish(const UnitChange& change, const WriteResult& result, QObject* receiver,
                            std::function<void(const QString&, qint64)> done)
{
    // Wrapping the change in a shared pointer lets both finish overloads share one body.
    finish(std::make_shared<const UnitChange>(change), result, receiver, std::move(done));
}

void RegisterWorker::begin(std::shared_ptr<UnitChange> change, QObject* receiver,
                           std::function<void(const QString&)> done)
{
    post(receiver, [change, done = std::move(done)](Side& side) -> std::function<void()> {
        QString failure;
        try {
            // begin() writes the number into the shared change on the register's thread. A later
            // finish() of the same pointer runs after it, because requests run in order, so it
            // reads that number even before this answer reaches the receiver.
            failure = side.writer().begin(*change);
        } catch (const std::exception& error) {
            failure = why(error);
        }
        return [done, failure] { done(failure); };
    });
}

void RegisterWorker::finish(std::shared_ptr<const UnitChange> change, const WriteResult& result,
                            QObject* receiver, std::function<void(const QString&, qint64)> done)
{
    post(receiver, [change, result, done = std::move(done)](Side& side) -> std::function<void()> {
        QString failure;
        qint64 entry = 0;
        try {
            ChangeRecorder& recorder = side.writer();
            failure = recorder.finish(*change, result);
            // The sequence is read only when finish succeeded; 0 tells done that no entry was
            // kept.
            entry = failure.isEmpty() ? recorder.lastSequence() : 0;
        } catch (const std::exception& error) {
            failure = why(error);
        }
        return [done, failure, entry] { done(failure, entry); };
    });
}

void RegisterWorker::record(const RegisterEntry& entry, QObject* receiver,
                            std::function<void(const QString&, qint64)> done)
{
    post(receiver, [entry, done = std::move(done)](Side& side) -> std::function<void()> {
        QString failure;
        RegisterEntry kept = entry;
        try {
            failure = side.writer().record(kept);
        } catch (const std::exception& error) {
            failure = why(error);
        }
        // As in finish, 0 stands for no entry kept.
        const qint64 sequence = failure.isEmpty() ? kept.sequence : 0;
        return [done, failure, sequence] { done(failure, sequence); };
    });
}

void RegisterWorker::history(const HistoryFilter& filter, int limit, QObject* receiver,
                             std::function<void(const QList<RegisterEntry>&, const QString&)> done)
{
    post(receiver, [filter, limit, done = std::move(done)](Side& side) -> std::function<void()> {
        QList<RegisterEntry> entries;
        QString failure;
        try {
            // The callback's result says whether to go on: with limit 50, reading stops once the
            // 50th summary is appended. With a limit of 0 or less, one entry is still appended
            // before the test stops the read.
            side.store().history(filter, [&entries, limit](const RegisterEntry& entry) {
                RegisterEntry summary;
                summary.sequence = entry.sequence;
                summary.time = entry.time;
                // Each listed text is cut to kSummaryText characters; the entry's other fields
                // keep their defaults in the summary.
                for (const auto& [to, from] :
                     {std::pair{&summary.operatorName, &entry.operatorName},
                      std::pair{&summary.host, &entry.host}, std::pair{&summary.port, &entry.port},
                      std::pair{&summary.identification, &entry.identification},
                      std::pair{&summary.tag, &entry.tag},
                      std::pair{&summary.action, &entry.action},
                      std::pair{&summary.reason, &entry.reason},
                      std::pair{&summary.result, &entry.result}}) {
                    *to = from->left(kSummaryText);
                }
                // The hash is copied whole, not cut like the texts.
                summary.hash = entry.hash;
                entries.append(summary);
                return entries.size() < limit;
            });
        } catch (const std::exception& error) {
            failure = why(error);
        }
        return [done, entries, failure] { done(entries, failure); };
    });
}

void RegisterWorker::entry(
    qint64 sequence, QObject* receiver,
    std::function<void(const std::optional<RegisterEntry>&, const QString&)> done)
{
    post(receiver, [sequence, done = std::move(done)](Side& side) -> std::function<void()> {
        std::optional<RegisterEntry> found;
        QString failure;
        try {
            // A missing entry is an empty optional with an empty reason, which done can tell apart
            // from a register that cannot be read.
            found = side.store().entry(sequence);
        } catch (const std::exception& error) {
            failure = why(error);
        }
        return [done, found, failure] { done(found, failure); };
    });
}

void RegisterWorker::status(QObject* receiver,
                            std::function<void(const std::optional<Status>&, const QString&)> done)
{
    post(receiver, [done = std::move(done)](Side& side) -> std::function<void()> {
        std::optional<Status> status;
        QString failure;
        try {
            // store() is used, so a register this account may only read still reports its status.
            Register& store = side.store();
            status = Status{store.location(), store.requiresReason(), store.count()};
        } catch (const std::exception& error) {
            failure = why(error);
        }
        return [done, status, failure] { done(status, failure); };
    });
}

} // namespace qv
