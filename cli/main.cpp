// qv418k-cli: scripted, batch and parallel configuration of QV418K-TR instruments.

#include "cli_options.h"
#include "commands.h"
#include "commission_command.h"
#include "console.h"
#include "descriptor_budget.h"
#include "exit_status.h"
#include "interrupt_notifier.h"
#include "known_servers.h"
#ifdef QV_HAVE_MODBUS
#include "modbus_verbs.h"
#endif
#include "register_verbs.h"

#include <QCoreApplication>

using namespace qv::cli;

int main(int argc, char* argv[])
{
    // Installed before any arguments are looked at, so a Ctrl+C in these first moments still ends
    // the program with status 130.
    exitOnUnhandledInterrupt();
    // A returned status ends the program here, before any QCoreApplication exists. An empty
    // optional means these arguments are not a register verb, and handling goes on below.
    if (const std::optional<int> status = runRegisterVerb(argc, argv)) {
        return *status;
    }
    QCoreApplication application(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("qv418k-cli"));
    QCoreApplication::setApplicationVersion(QStringLiteral(QV418K_VERSION));

    // Raised before any verb opens ports, because unitsAtOnce counts free descriptors against the
    // soft limit.
    raiseOpenFileLimit();
    // A negative result means these arguments are not a commission verb. Any status of zero or
    // above is the exit status.
    if (const int status = runCommissionVerbs(QCoreApplication::arguments().mid(1)); status >= 0) {
        return status;
    }
#ifdef QV_HAVE_MODBUS
    // runModbus is given the arguments from index 2, so it drops the program name and the word
    // "modbus", and its own verb comes first.
    if (isModbusVerb(QCoreApplication::arguments().mid(1)))
        return runModbus(QCoreApplication::arguments().mid(2));
#endif
    Invocation invocation;
    try {
        // A parse error ends the run with status 2 before any port is opened.
        invocation = parseArguments(QCoreApplication::arguments().mid(1));
    } catch (const UsageError& error) {
        printError(QString::fromStdString(error.what()));
        return exitCode(ExitStatus::UsageError);
    }
    qv::trustFingerprintsForThisRun(invocation.trust);

    switch (invocation.verb) {
    case Verb::Help:
        printText(invocation.helpText.toUtf8());
        return exitCode(ExitStatus::Done);
    case Verb::Version:
        printResult(QStringLiteral("qv418k-cli " QV418K_VERSION));
        return exitCode(ExitStatus::Done);
    case Verb::Ports:
        return runPorts(invocation);
    case Verb::Identify:
        return runIdentify(invocation);
    case Verb::Read:
        return runRead(invocation);
    case Verb::Diff:
        return runDiff(invocation);
    case Verb::Write:
        return runWrite(invocation);
    case Verb::Monitor:
        return runMonitor(invocation);
    }
    // Reached only if the verb holds a value that the switch does not name.
    return exitCode(ExitStatus::UsageError);
}
