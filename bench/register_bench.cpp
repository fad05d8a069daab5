// The register at size: fills a register with N entries (a chain the library's own
// verify accepts), then measures, each in a process of its own so that its memory is its
// own: one tag's history, one synced append, verify. Prints one line per measure.
//   register_bench fill FILE N      N entries, 1000 tags, in one transaction (fast fill)
//   register_bench history FILE TAG the tag's whole history, newest first
//   register_bench append FILE K    K appends, each synced, as the programs make them
//   register_bench verify FILE      the whole chain
//   register_bench open FILE K      K opens and closes, one after another, as programs start
#include "register_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QVariant>

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace qv;

namespace {

long maxRssKiB()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// The processor time of the process so far (every thread, user and system), in ms: on a
// shared machine the wall time also holds the waits for a core.
double cpuMs()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return (usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) * 1e3 +
           (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e3;
}

RegisterEntry benchEntry(qint64 i)
{
    RegisterEntry entry;
    entry.time = QDateTime::currentDateTimeUtc();
    entry.operatorName = QStringLiteral("bench");
    entry.host = QStringLiteral("bench-host");
    entry.program = QStringLiteral("register_bench");
    entry.version = QStringLiteral("1");
    entry.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 8);
    entry.identification = QStringLiteral("QV418K-TR SN%1").arg(i % 1000, 5, 10, QLatin1Char('0'));
    entry.tag = QStringLiteral("T-%1").arg(i % 1000, 4, 10, QLatin1Char('0'));
    entry.action = QStringLiteral("write");
    entry.reason = QStringLiteral("commissioning");
    entry.asFound = ProfileSettings{};
    entry.intended = entry.asFound;
    entry.intended->ad1Urv = QString::number(i % 500);
    entry.asLeft = entry.intended;
    entry.result = QStringLiteral("verified");
    return entry;
}

int fill(const QString& file, qint64 count)
{
    Register::open(file); // the schema
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), "fill");
    db.setDatabaseName(file);
    if (!db.open()) {
        return 1;
    }
    QSqlQuery query(db);
    query.exec("PRAGMA journal_mode=WAL");
    query.exec("SELECT sequence, hash FROM head WHERE id = 1");
    query.next();
    qint64 sequence = query.value(0).toLongLong();
    QString hash = query.value(1).toString();
    query.exec("DROP TRIGGER entries_no_update"); // the head only is updated, at the end
    query.exec("BEGIN");
    query.prepare("INSERT INTO entries (sequence, time_utc, operator, port, identification, tag,"
                  " action, result, content, previous_hash, hash)"
                  " VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)");
    for (qint64 i = 0; i < count; ++i) {
        RegisterEntry entry = benchEntry(i);
        entry.sequence = ++sequence;
        entry.previousHash = hash;
        const QByteArray content = entryContent(entry);
        entry.hash = chainHash(hash, content);
        query.bindValue(0, entry.sequence);
        query.bindValue(1, storedTime(entry.time));
        query.bindValue(2, entry.operatorName);
        query.bindValue(3, entry.port);
        query.bindValue(4, entry.identification);
        query.bindValue(5, entry.tag);
        query.bindValue(6, entry.action);
        query.bindValue(7, entry.result);
        query.bindValue(8, QString::fromUtf8(content));
        query.bindValue(9, entry.previousHash);
        query.bindValue(10, entry.hash);
        if (!query.exec()) {
            return 1;
        }
        hash = entry.hash;
    }
    QSqlQuery head(db);
    head.prepare("UPDATE head SET sequence = ?, hash = ? WHERE id = 1");
    head.addBindValue(sequence);
    head.addBindValue(hash);
    head.exec();
    QSqlQuery(db).exec("COMMIT");
    QSqlQuery(db).exec("CREATE TRIGGER entries_no_update BEFORE UPDATE ON entries"
                       " BEGIN SELECT RAISE(ABORT, 'register entries are never changed'); END");
    std::printf("filled %lld entries\n", static_cast<long long>(sequence));
    return 0;
}

// Opens and closes the register `count` times, as programs that start, record and exit
// do (each open checks the file, its log mode and its schema version).
int opens(const QString& file, int count)
{
    std::vector<double> times;
    QElapsedTimer timer;
    for (int i = 0; i < count; ++i) {
        timer.start();
        Register::open(file);
        times.push_back(timer.nsecsElapsed() / 1e6);
    }
    if (times.empty()) {
        return 2;
    }
    std::sort(times.begin(), times.end());
    std::printf("open and close: median %.2f ms, max %.2f ms of %zu\n", times[times.size() / 2],
                times.back(), times.size());
    return 0;
}

} // namespace

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 3) {
        std::fprintf(stderr, "usage: register_bench fill|history|append|verify|open FILE [ARG]\n");
        return 2;
    }
    const QString what = arguments[1];
    const QString file = arguments[2];
    try {
        if (what == QLatin1String("fill")) {
            return fill(file, arguments.value(3).toLongLong());
        }
        if (what == QLatin1String("open")) {
            return opens(file, arguments.value(3).toInt());
        }
        const long rssBefore = maxRssKiB();
        const auto store = Register::open(file);
        QElapsedTimer timer;
        if (what == QLatin1String("history")) {
            qint64 rows = 0;
            const double cpuBefore = cpuMs();
            timer.start();
            store->history({arguments.value(3), {}, {}, {}}, [&rows](const RegisterEntry&) {
                ++rows;
                return true;
            });
            const double wall = timer.nsecsElapsed() / 1e6;
            std::printf("history of %s: %lld entries in %.1f ms (processor %.1f ms); max RSS %ld "
                        "KiB (%ld KiB at open)\n",
                        qPrintable(arguments.value(3)), static_cast<long long>(rows), wall,
                        cpuMs() - cpuBefore, maxRssKiB(), rssBefore);
        } else if (what == QLatin1String("append")) {
            std::vector<double> times;
            for (int i = 0; i < arguments.value(3).toInt(); ++i) {
                RegisterEntry entry = benchEntry(i);
                timer.start();
                store->append(entry);
                times.push_back(timer.nsecsElapsed() / 1e6);
            }
            std::sort(times.begin(), times.end());
            std::printf("append (synced): median %.2f ms, max %.2f ms of %zu\n",
                        times[times.size() / 2], times.back(), times.size());
        } else if (what == QLatin1String("verify")) {
            const double cpuBefore = cpuMs();
            timer.start();
            const VerifyReport report = store->verify();
            std::printf("verify: %lld entries in %.1f s (processor %.1f s); %s; max RSS %ld KiB\n",
                        static_cast<long long>(report.checked), timer.nsecsElapsed() / 1e9,
                        (cpuMs() - cpuBefore) / 1e3,
                        report.clean() ? "whole" : qPrintable(report.problem), maxRssKiB());
        }
    } catch (const RegisterError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
