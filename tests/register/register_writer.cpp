// Appends entries to a register from a process of its own, as one more program would:
// register_writer LOCATION COUNT TAG. Prints each entry's number as it is appended. Used
// by the tests of writers at once and of an append cut short by kill -9, and by the
// benchmark that fills a register.
#include "register_store.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fprintf(stderr, "usage: register_writer LOCATION COUNT TAG\n");
        return 2;
    }
    try {
        const auto store = qv::Register::open(arguments[1]);
        const int count = arguments[2].toInt();
        for (int i = 0; i < count; ++i) {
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
    } catch (const qv::RegisterError& error) {
        std::fprintf(stderr, "%s\n", error.what());
        return 1;
    }
    return 0;
}
