// Appends entries to a register from a process of its own, as one more program would:
// register_writer LOCATION COUNT TAG [OPENS [wait]]. Opens the register OPENS times (1
// unless given), appending COUNT entries each time and closing it again, as programs that
// start, record a change and exit do. With "wait" it first prints "ready" and waits for a
// line on its standard input, so that several writers can be let go at the same moment.
// Prints each entry's number as it is appended. Used by the tests of writers at once, of
// opens racing other writers, and of an append cut short by kill -9.
#include "register_store.h"

#include <QCoreApplication>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() < 4 || arguments.size() > 6) {
        std::fprintf(stderr, "usage: register_writer LOCATION COUNT TAG [OPENS [wait]]\n");
        return 2;
    }
    const int count = arguments[2].toInt();
    const int opens = arguments.size() > 4 ? arguments[4].toInt() : 1;
    if (arguments.size() > 5) {
        // The gate: a file the test holds locked; every writer waits for a shared lock on
        // it, so that unlocking it lets them all go at once.
        const int gate = ::open(QFile::encodeName(arguments[5]).constData(), O_RDONLY);
        std::printf("ready\n");
        std::fflush(stdout);
        if (gate < 0 || ::flock(gate, LOCK_SH) != 0) {
            return 2;
        }
        ::close(gate);
    }
    int i = 0;
    try {
        for (int open = 0; open < opens; ++open) {
            const auto store = qv::Register::open(arguments[1]);
            for (int n = 0; n < count; ++n, ++i) {
                qv::RegisterEntry entry;
                entry.operatorName = QStringLiteral("writer");
                entry.host = qv::hostName();
                entry.program = QStringLiteral("register_writer");
                entry.version = QStringLiteral("1");
                entry.port = QStringLiteral("/dev/ttyUSB%1").arg(i % 4);
                entry.tag = arguments[3];
                entry.action = QStringLiteral("write");
                entry.reason = QStringLiteral("entry %1 of %2").arg(i).arg(arguments[3]);
                entry.intended = qv::ProfileSettings{};
                entry.intended->ad1Urv = QString::number(i);
                entry.asLeft = entry.intended;
                entry.result = QStringLiteral("verified");
                store->append(entry);
                std::printf("%lld\n", static_cast<long long>(entry.sequence));
                std::fflush(stdout);
            }
        }
    } catch (const qv::RegisterError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
