/*
 * Turns the command line into a StartRequest. parseStartArguments sets up a QCommandLineParser
 * with the help and version options and two positional slots. Parse errors, help and version
 * become print-and-exit requests. The positional arguments are then sorted by their ending into at
 * most one port and one profile. The helpers printAndExit and usageError build those
 * print-and-exit requests, and a usage error always carries the full help text. Nothing here opens
 * the port or reads the profile.
 */
#include "start_arguments.h"

#include <QCommandLineParser>
#include <QFileInfo>

namespace qv {

namespace {

// Usage errors exit with 2, not 0. main answers a nonzero request before Qt starts only when the
// list holds no options, so an option that may be Qt's gets a second parse.
constexpr int kUsageExitCode = 2;

QString helpText(const QString& program)
{
    return QStringLiteral(
               "Usage: %1 [PORT] [PROFILE.json]\n"
               "Configuration utility for the QV418K-TR instrument.\n"
               "\n"
               "PORT is put into the COM Port box; press \"Open\" to open it. It is named as\n"
               "the box takes it: COM1..COM19 (/dev/ttyS0..18 on Linux), a device path such as\n"
               "/dev/ttyUSB0, socket://HOST:PORT for a serial device server in raw TCP mode, or\n"
               "rfc2217://HOST:PORT for one speaking Telnet with the COM port option (RFC 2217).\n"
               "\n"
               "PROFILE.json, a settings file saved by this program or by qv418k-cli, is loaded\n"
               "into the fields at start; nothing is sent to the instrument until a button is\n"
               "pressed.\n"
               "\n"
               "Options:\n"
               "  -h, --help     show this help and exit\n"
               "  -v, --version  show the version and exit\n")
        .arg(program);
}

// No port is named *.json; a file manager passes the profile it opens by its path.
bool isProfileName(const QString& argument)
{
    return argument.endsWith(QStringLiteral(".json"), Qt::CaseInsensitive);
}

// portName and profilePath stay empty, so a print-and-exit request never carries a port or
// profile.
StartRequest printAndExit(const QString& text, bool toStderr, int exitCode)
{
    StartRequest request;
    request.action = StartRequest::Action::PrintAndExit;
    request.output = text;
    request.toStderr = toStderr;
    request.exitCode = exitCode;
    return request;
}

// For example, "qv418k-config: one port at most, got 2", a blank line, then the whole help on
// stderr.
StartRequest usageError(const QString& program, const QString& problem)
{
    return printAndExit(QStringLiteral("%1: %2\n\n%3").arg(program, problem, helpText(program)),
                        true, kUsageExitCode);
}

} // namespace

StartRequest parseStartArguments(const QStringList& arguments, const QString& version)
{
    // An empty list still gets a program name, so argv.first() below always has an entry.
    const QStringList argv =
        arguments.isEmpty() ? QStringList{QStringLiteral("qv418k-config")} : arguments;
    // Only the file name appears in messages: "/usr/bin/qv418k-config" gives "qv418k-config".
    const QString program = QFileInfo(argv.first()).fileName();
    QCommandLineParser parser;
    const QCommandLineOption help(QStringList{QStringLiteral("h"), QStringLiteral("help")});
    const QCommandLineOption showVersion(
        QStringList{QStringLiteral("v"), QStringLiteral("version")});
    parser.addOption(help);
    parser.addOption(showVersion);
    parser.addPositionalArgument(QStringLiteral("PORT"), QString());
    parser.addPositionalArgument(QStringLiteral("PROFILE.json"), QString());
    // An unknown option such as "--foo" fails here, and the parser's text names it.
    if (!parser.parse(argv))
        return usageError(program, parser.errorText());
    // Help is checked before version, so "-h -v" prints the help.
    if (parser.isSet(help))
        return printAndExit(helpText(program), false, 0);
    if (parser.isSet(showVersion))
        return printAndExit(QStringLiteral("%1 %2\n").arg(program, version), false, 0);
    QStringList ports;
    QStringList profiles;
    // Each argument is sorted by its own ending, so "COM3 a.json" and "a.json COM3" give the same
    // request.
    for (const QString& argument : parser.positionalArguments())
        (isProfileName(argument) ? profiles : ports).append(argument);
    // For example, "COM1 COM2" is refused with "one port at most, got 2".
    if (ports.size() > 1)
        return usageError(program, QStringLiteral("one port at most, got %1").arg(ports.size()));
    if (profiles.size() > 1)
        return usageError(program,
                          QStringLiteral("one profile at most, got %1").arg(profiles.size()));
    StartRequest request;
    if (!ports.isEmpty())
        request.portName = ports.first();
    if (!profiles.isEmpty())
        request.profilePath = profiles.first();
    return request;
}

} // namespace qv
