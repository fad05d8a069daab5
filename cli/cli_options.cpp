/*
 * Turns the tool's argument list into a checked Invocation. parseArguments handles --help, -h and
 * --version only as the first word, looks up the verb, then builds a QCommandLineParser that
 * carries just the options that verb accepts, so an option of another verb fails as unknown. After
 * parsing, takePositional, takePorts and the per-verb checks fill the Invocation and throw
 * UsageError at the first problem. The option objects are file-scope constants shared by
 * addOptions, registerOptions and the readers, so each value is looked up through the same object
 * that was added.
 */
#include "cli_options.h"

#include "file_name.h"
#include "known_servers.h"
#include "port_name.h"

#include <QCommandLineParser>
#include <QDir>
#include <QRegularExpression>

#include <limits>

namespace qv::cli {

namespace {

// Pairs a command word with its Verb for the linear search in verbNamed; Help and Version have no
// entry and are reached only through --help or --version.
struct VerbName
{
    const char* name;
    Verb verb;
};

constexpr VerbName kVerbs[] = {
    {"ports", Verb::Ports}, {"identify", Verb::Identify}, {"read", Verb::Read},
    {"write", Verb::Write}, {"diff", Verb::Diff},         {"monitor", Verb::Monitor},
};

// May be given several times: takePorts reads every occurrence with parser.values.
const QCommandLineOption
    kPort(QStringLiteral("port"),
          QStringLiteral("The port: COMn, a device path, socket://HOST:PORT or "
                         "rfc2217://HOST:PORT (socket+tls://, rfc2217+tls:// behind TLS)."),
          QStringLiteral("P"));
// The default text is kCommandAnswerTimeout's count, so without --timeout positiveNumber parses
// this text and yields the same milliseconds as the Invocation default.
const QCommandLineOption
    kTimeout(QStringLiteral("timeout"),
             QStringLiteral("No complete answer within MS is an error (default %1).")
                 .arg(kCommandAnswerTimeout.count()),
             QStringLiteral("MS"), QString::number(kCommandAnswerTimeout.count()));
const QCommandLineOption
    kTrace(QStringLiteral("trace"),
           QStringLiteral("Write every frame sent and chunk received into FILE."),
           QStringLiteral("FILE"));
const QCommandLineOption
    kRecord(QStringLiteral("record"),
            QStringLiteral("Keep each unit's record in DIR (a JSON file each, a line in "
                           "DIR/records.csv)."),
            QStringLiteral("DIR"));
const QCommandLineOption
    kTrust(QStringLiteral("trust"),
           QStringLiteral("Trust the TLS device server whose certificate has this SHA-256 "
                          "fingerprint, and keep it among the trusted servers."),
           QStringLiteral("SHA256:..."));
const QCommandLineOption
    kRegister(QStringLiteral("register"),
              QStringLiteral("The register of changes: a file, or postgresql://USER@HOST/DB "
                             "(default: qv418k-cli register path)."),
              QStringLiteral("FILE|URL"));
const QCommandLineOption kNoRegister(QStringLiteral("no-register"),
                                     QStringLiteral("Write without recording the change."));
const QCommandLineOption kOperator(QStringLiteral("operator"),
                                   QStringLiteral("Who makes the change (default: the account)."),
                                   QStringLiteral("NAME"));
const QCommandLineOption kReason(QStringLiteral("reason"),
                                 QStringLiteral("Why the change is made, for the register."),
                                 QStringLiteral("TEXT"));
const QCommandLineOption
    kReadings(QStringLiteral("readings"),
              QStringLiteral("Once a unit holds what was meant, ask one real-time reading and "
                             "keep it in its register entry."));
const QCommandLineOption kTag(QStringLiteral("tag"),
                              QStringLiteral("The unit's tag, for the register."),
                              QStringLiteral("T"));
const QCommandLineOption kHelp({QStringLiteral("h"), QStringLiteral("help")},
                               QStringLiteral("This text."));
const QCommandLineOption
    kOutput(QStringLiteral("output"),
            QStringLiteral("Write the profile into FILE (atomically) instead of stdout."),
            QStringLiteral("FILE"));
const QCommandLineOption
    kOutputDir(QStringLiteral("output-dir"),
               QStringLiteral("With several ports: one profile per unit in DIR, named by port."),
               QStringLiteral("DIR"));
const QCommandLineOption
    kIdentify(QStringLiteral("identify"),
              QStringLiteral("Also keep the Communication Test answer in the profile."));
const QCommandLineOption kJson(QStringLiteral("json"), QStringLiteral("Print JSON."));
const QCommandLineOption
    kNoVerify(QStringLiteral("no-verify"),
              QStringLiteral("Do not read the settings back: the result (\"sent, not "
                             "verified\") shows only each answer."));
const QCommandLineOption
    kAllowBroadcast(QStringLiteral("allow-broadcast-address"),
                    QStringLiteral("Let the profile give address 0, the Modbus broadcast "
                                   "address."));
// The default "1000" matches Invocation::interval, and positiveNumber always parses it for
// monitor.
const QCommandLineOption kInterval(QStringLiteral("interval"),
                                   QStringLiteral("Poll every MS (default 1000)."),
                                   QStringLiteral("MS"), QStringLiteral("1000"));
// Has no default: count is read only when the option is set, and stays empty for "until Ctrl+C".
const QCommandLineOption kCount(QStringLiteral("count"),
                                QStringLiteral("Stop after N rows (default: until Ctrl+C)."),
                                QStringLiteral("N"));

// toInt fails on empty text, a fraction or a number beyond int, and values below 1 are refused
// too; "--timeout 0" throws "--timeout takes a whole number from 1, not \"0\"", the name being the
// option's last one.
int positiveNumber(const QCommandLineParser& parser, const QCommandLineOption& option)
{
    bool ok = false;
    const QString text = parser.value(option);
    const int value = text.toInt(&ok);
    if (!ok || value < 1) {
        throw UsageError(QStringLiteral("--%1 takes a whole number from 1, not \"%2\"")
                             .arg(option.names().constLast(), text)
                             .toStdString());
    }
    return value;
}

// The comparison is exact and case-sensitive, so "Read" is an unknown command.
Verb verbNamed(const QString& name)
{
    for (const VerbName& entry : kVerbs) {
        if (name == QLatin1String(entry.name)) {
            return entry.verb;
        }
    }
    throw UsageError(QStringLiteral("unknown command \"%1\" (see --help)").arg(name).toStdString());
}

// kHelp is added for every verb so that "read --help" reaches the help check in parseArguments;
// ports returns after --json, so --port and the rest are unknown options for it, and identify gets
// only the common four.
void addOptions(QCommandLineParser& parser, Verb verb)
{
    parser.addOption(kHelp);
    if (verb == Verb::Ports) {
        parser.addOption(kJson);
        return;
    }
    parser.addOption(kPort);
    parser.addOption(kTimeout);
    parser.addOption(kTrace);
    parser.addOption(kTrust);
    if (verb == Verb::Read) {
        parser.addOption(kOutput);
        parser.addOption(kOutputDir);
        parser.addOption(kIdentify);
    } else if (verb == Verb::Write) {
        parser.addOption(kNoVerify);
        parser.addOption(kRecord);
        // With true, --tag is among the options, matching registerChoice(parser, true) in
        // parseArguments.
        parser.addOptions(registerOptions(true));
        parser.addOption(kAllowBroadcast);
    } else if (verb == Verb::Diff) {
        parser.addOption(kRecord);
    } else if (verb == Verb::Monitor) {
        parser.addOption(kInterval);
        parser.addOption(kCount);
    }
}

// The profile argument of write and diff; no positional argument for the others.
void takePositional(const QCommandLineParser& parser, Invocation& invocation)
{
    QStringList positional = parser.positionalArguments();
    // The parser was given the program name and then the whole list, whose first word was already
    // checked to be a verb, so the verb is the first positional.
    positional.removeFirst(); // the verb
    const bool takesProfile = invocation.verb == Verb::Write || invocation.verb == Verb::Diff;
    if (takesProfile && positional.size() == 1) {
        invocation.profile = positional.first();
        return;
    }
    if (takesProfile && positional.isEmpty()) {
        throw UsageError("a profile FILE is required");
    }
    // For write or diff with two or more positionals the first extra one is named: "write a.json
    // b.json" reports "b.json".
    if (!positional.isEmpty()) {
        throw UsageError(QStringLiteral("unexpected argument \"%1\"")
                             .arg(positional.at(takesProfile ? 1 : 0))
                             .toStdString());
    }
}

} // namespace

// The name the tool opens for a --port: a device server's address or COMn as given, a
// device path relative to the working directory as every command-line tool takes it.
// Throws UsageError for an address that can never be opened.
QString portToOpen(const QString& port)
{
    static const QRegularExpression scheme(QStringLiteral("^([A-Za-z][A-Za-z0-9+.-]*)://"));
    const PortTarget target = resolvePortName(port);
    if (target.kind == PortTarget::Kind::Invalid) {
        // "Cannot connect to ADDRESS: cause": the address goes in front, once.
        const QString prefix =
            QStringLiteral("Cannot connect to %1: ").arg(escapeControlCharacters(target.typed));
        // The cause is stripped of a leading "Cannot connect to ADDRESS: " so the message reads
        // "--port X: cause" rather than naming the address twice.
        const QString cause =
            target.error.startsWith(prefix) ? target.error.mid(prefix.size()) : target.error;
        throw UsageError(QStringLiteral("--port %1: %2").arg(port, cause).toStdString());
    }
    // Device servers and other non-serial kinds are kept exactly as typed.
    if (target.kind != PortTarget::Kind::SerialDevice) {
        return port;
    }
    const QRegularExpressionMatch match = scheme.match(port);
    if (match.hasMatch()) {
        throw UsageError(QStringLiteral("--port %1: unknown scheme \"%2://\" (use "
                                        "socket://HOST:PORT or rfc2217://HOST:PORT, "
                                        "socket+tls:// or rfc2217+tls:// behind TLS)")
                             .arg(port, match.captured(1))
                             .toStdString());
    }
#ifdef Q_OS_UNIX
    // Only when the device is the typed text itself and relative: in /dev, "./ttyUSB0" becomes
    // "/dev/ttyUSB0" after cleanPath removes the "./".
    if (target.device == port && !QDir::isAbsolutePath(port)) {
        return QDir::cleanPath(QDir::current().absoluteFilePath(port));
    }
#endif
    return port;
}

namespace {

// Duplicates are compared on the name portToOpen returns, so on Unix "ttyS0" and "./ttyS0" typed
// in the same folder are refused as the same port given twice.
void takePorts(const QCommandLineParser& parser, Invocation& invocation)
{
    const QStringList given = parser.values(kPort);
    if (given.isEmpty()) {
        throw UsageError("--port is required");
    }
    if (invocation.verb == Verb::Identify && given.size() > 1) {
        throw UsageError("identify takes one --port");
    }
    for (const QString& port : given) {
        if (port.isEmpty()) {
            throw UsageError("--port is empty");
        }
        const QString opened = portToOpen(port);
        if (invocation.ports.contains(opened)) {
            throw UsageError(QStringLiteral("--port %1 is given twice").arg(port).toStdString());
        }
        invocation.ports.append(opened);
    }
}

// --output-dir names each unit's file by its port: two ports whose names would be the
// same file (on Windows or on Linux) would overwrite one another, so they are refused.
void refuseFileNameClash(const QStringList& ports)
{
    // Each name is compared with every earlier one only; the message names the earlier port first.
    for (qsizetype i = 0; i < ports.size(); ++i) {
        const QString name = fileNameFor(ports[i], QStringLiteral(".json"));
        for (qsizetype j = 0; j < i; ++j) {
            if (sameFileName(name, fileNameFor(ports[j], QStringLiteral(".json")))) {
                throw UsageError(QStringLiteral("--port %1 and --port %2 would both be read into "
                                                "%3 in --output-dir; read them one at a time")
                                     .arg(ports[j], ports[i], name)
                                     .toStdString());
            }
        }
    }
}

// Qt's parser says "Missing value after '--port'."; the tool's lines start in lower
// case and end without a period.
std::string inToolStyle(QString text)
{
    // "Missing value after '--port'." becomes "missing value after '--port'"; an empty text stays
    // empty.
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    return text.toStdString();
}

} // namespace

// Returns the same constants registerChoice reads, so values are found through the options the
// parser was given.
QList<QCommandLineOption> registerOptions(bool withTag)
{
    QList<QCommandLineOption> options{kRegister, kNoRegister, kOperator, kReason, kReadings};
    if (withTag) {
        options.append(kTag);
    }
    return options;
}

// All values are read before checking; the checks run in order, so "--register= --no-register" is
// reported as an empty --register.
RegisterChoice registerChoice(const QCommandLineParser& parser, bool withTag)
{
    RegisterChoice choice;
    choice.location = parser.value(kRegister);
    choice.off = parser.isSet(kNoRegister);
    choice.operatorName = parser.value(kOperator);
    choice.reason = parser.value(kReason);
    choice.readings = parser.isSet(kReadings);
    if (withTag) {
        choice.tag = parser.value(kTag);
    }
    if (parser.isSet(kRegister) && choice.location.isEmpty()) {
        throw UsageError("--register is empty");
    }
    if (choice.off && parser.isSet(kRegister)) {
        throw UsageError("--register and --no-register exclude each other");
    }
    if (choice.off && choice.readings) {
        throw UsageError("--readings keeps a reading in the register entry: it cannot be used "
                         "with --no-register");
    }
    return choice;
}

Invocation parseArguments(const QStringList& arguments)
{
    Invocation invocation;
    // --help, -h and --version are recognised here only as the first word; after a verb, --help
    // goes through the parser instead.
    if (arguments.isEmpty()) {
        throw UsageError("a command is required (see --help)");
    }
    const QString& first = arguments.first();
    if (first == QLatin1String("--help") || first == QLatin1String("-h")) {
        invocation.helpText = helpText();
        return invocation;
    }
    if (first == QLatin1String("--version")) {
        invocation.verb = Verb::Version;
        return invocation;
    }
    invocation.verb = verbNamed(first);

    QCommandLineParser parser;
    // A single-dash word such as "-port" is taken as the long option "--port".
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    addOptions(parser, invocation.verb);
    // QCommandLineParser::parse treats the first element as the program name, so one is put in
    // front of the arguments.
    if (!parser.parse(QStringList{QStringLiteral("qv418k-cli")} + arguments)) {
        throw UsageError(inToolStyle(parser.errorText()));
    }
    // Checked before the positional arguments, so "write --help" needs no profile.
    if (parser.isSet(kHelp)) {
        invocation.helpText = helpText();
        invocation.verb = Verb::Help;
        return invocation;
    }
    takePositional(parser, invocation);
    // ports returns before any port, trust or timeout is read, since those options were never
    // added for it.
    if (invocation.verb == Verb::Ports) {
        invocation.json = parser.isSet(kJson);
        return invocation;
    }
    takePorts(parser, invocation);
    // Each fingerprint is normalized; a single malformed one fails the whole command.
    for (const QString& given : parser.values(kTrust)) {
        const std::optional<QString> fingerprint = normalizeFingerprint(given);
        if (!fingerprint) {
            throw UsageError(QStringLiteral("--trust takes SHA256: and the certificate's 64 hex "
                                            "digits (colons allowed), not \"%1\"")
                                 .arg(given)
                                 .toStdString());
        }
        invocation.trust << *fingerprint;
    }
    invocation.trace = parser.value(kTrace);
    // Only write and diff add kRecord, so only they read it.
    if (invocation.verb == Verb::Write || invocation.verb == Verb::Diff) {
        invocation.record = parser.value(kRecord);
        if (parser.isSet(kRecord) && invocation.record.isEmpty()) {
            throw UsageError("--record is empty");
        }
    }
    if (parser.isSet(kTrace) && invocation.trace.isEmpty()) {
        throw UsageError("--trace is empty");
    }
    invocation.timeout = std::chrono::milliseconds(positiveNumber(parser, kTimeout));
    if (invocation.verb == Verb::Read) {
        invocation.output = parser.value(kOutput);
        invocation.outputDir = parser.value(kOutputDir);
        invocation.identify = parser.isSet(kIdentify);
        // Checked before the empty --output, so giving both options is reported first; "-" is the
        // way to ask for stdout explicitly.
        if (parser.isSet(kOutput) && parser.isSet(kOutputDir)) {
            throw UsageError("--output and --output-dir exclude each other");
        }
        if (parser.isSet(kOutput) && invocation.output.isEmpty()) {
            throw UsageError("--output is empty (use - for standard output)");
        }
        // With one port and --output-dir, refuseFileNameClash still runs but finds nothing to
        // compare.
        if (invocation.ports.size() > 1 && !parser.isSet(kOutputDir)) {
            throw UsageError("read with several ports needs --output-dir DIR");
        }
        if (parser.isSet(kOutputDir)) {
            refuseFileNameClash(invocation.ports);
        }
    } else if (invocation.verb == Verb::Write) {
        invocation.verify = !parser.isSet(kNoVerify);
        invocation.changes = registerChoice(parser, true);
        invocation.allowBroadcast = parser.isSet(kAllowBroadcast);
    } else if (invocation.verb == Verb::Monitor) {
        // interval is always set for monitor, from --interval or its default.
        invocation.interval = std::chrono::milliseconds(positiveNumber(parser, kInterval));
        if (parser.isSet(kCount)) {
            invocation.count = positiveNumber(parser, kCount);
        }
    }
    return invocation;
}

} // namespace qv::cli
