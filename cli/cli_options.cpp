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

struct VerbName
{
    const char* name;
    Verb verb;
};

constexpr VerbName kVerbs[] = {
    {"ports", Verb::Ports}, {"identify", Verb::Identify}, {"read", Verb::Read},
    {"write", Verb::Write}, {"diff", Verb::Diff},         {"monitor", Verb::Monitor},
};

const QCommandLineOption
    kPort(QStringLiteral("port"),
          QStringLiteral("The port: COMn, a device path, socket://HOST:PORT or "
                         "rfc2217://HOST:PORT (socket+tls://, rfc2217+tls:// behind TLS)."),
          QStringLiteral("P"));
const QCommandLineOption
    kTimeout(QStringLiteral("timeout"),
             QStringLiteral("No complete answer within MS is an error (default 2000)."),
             QStringLiteral("MS"), QStringLiteral("2000"));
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
const QCommandLineOption kInterval(QStringLiteral("interval"),
                                   QStringLiteral("Poll every MS (default 1000)."),
                                   QStringLiteral("MS"), QStringLiteral("1000"));
const QCommandLineOption kCount(QStringLiteral("count"),
                                QStringLiteral("Stop after N rows (default: until Ctrl+C)."),
                                QStringLiteral("N"));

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

Verb verbNamed(const QString& name)
{
    for (const VerbName& entry : kVerbs) {
        if (name == QLatin1String(entry.name)) {
            return entry.verb;
        }
    }
    throw UsageError(QStringLiteral("unknown command \"%1\" (see --help)").arg(name).toStdString());
}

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
    positional.removeFirst(); // the verb
    const bool takesProfile = invocation.verb == Verb::Write || invocation.verb == Verb::Diff;
    if (takesProfile && positional.size() == 1) {
        invocation.profile = positional.first();
        return;
    }
    if (takesProfile && positional.isEmpty()) {
        throw UsageError("a profile FILE is required");
    }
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
        const QString cause =
            target.error.startsWith(prefix) ? target.error.mid(prefix.size()) : target.error;
        throw UsageError(QStringLiteral("--port %1: %2").arg(port, cause).toStdString());
    }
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
    if (target.device == port && !QDir::isAbsolutePath(port)) {
        return QDir::cleanPath(QDir::current().absoluteFilePath(port));
    }
#endif
    return port;
}

namespace {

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
    if (!text.isEmpty()) {
        text[0] = text[0].toLower();
    }
    if (text.endsWith(QLatin1Char('.'))) {
        text.chop(1);
    }
    return text.toStdString();
}

} // namespace

// Where the manual is, and what a port is called: on Windows the manual and the profile
// format are HTML documents in the program's folder (and the Start menu), ports are COMn.
#define QV_HELP_TLS                                                                                \
    "                  behind TLS socket+tls://HOST:PORT or rfc2217+tls://HOST:PORT,\n"            \
    "                  options after ?: ca=FILE (the CA that signed the server's\n"                \
    "                  certificate), cert=FILE&key=FILE (a client certificate),\n"                 \
    "                  name=NAME (the name in the server's certificate); without\n"                \
    "                  ca= the server must be trusted (--trust)\n"
#ifdef Q_OS_WIN
#define QV_HELP_MANUAL                                                                             \
    "(see qv418k-cli.html and profile-format.html in the program's folder, also in\n"              \
    "the Start menu).\n"
#define QV_HELP_PORT                                                                               \
    "  --port P        COMn (COM3, COM12; COM3: too), a device (\\\\.\\NAME),\n"                   \
    "                  socket://HOST:PORT or rfc2217://HOST:PORT\n" QV_HELP_TLS
#else
#define QV_HELP_MANUAL "(see qv418k-cli(1) and docs/profile-format.md).\n"
#define QV_HELP_PORT                                                                               \
    "  --port P        COMn, a device path (/dev/ttyUSB0; a relative path is taken\n"              \
    "                  from the working directory), socket://HOST:PORT or\n"                       \
    "                  rfc2217://HOST:PORT\n" QV_HELP_TLS
#endif

QString helpText()
{
    return QStringLiteral(
        "Usage: qv418k-cli COMMAND [OPTIONS]\n"
        "Configures QV418K-TR instruments from the command line, with profile "
        "files\n" QV_HELP_MANUAL "\n"
        "Commands:\n"
        "  ports [--json]                     serial ports found: device, description,\n"
        "                                     maker, serial number, USB vendor:product\n"
        "  identify --port P                  the identification (Communication Test\n"
        "                                     answer: one line of printable text)\n"
        "  read --port P [--output FILE] [--identify]\n"
        "                                     the settings, as a profile on stdout or in FILE\n"
        "                                     (--output - is stdout; --identify: with the\n"
        "                                     identification)\n"
        "  read --port P --port P2 ... --output-dir DIR [--identify]\n"
        "                                     one profile per unit in DIR, named by port\n"
        "  write FILE --port P [--port P2 ...] [--no-verify] [--record DIR]\n"
        "        [--operator NAME] [--reason TEXT] [--tag T] [--register FILE|URL | "
        "--no-register]\n"
        "                                     every setting of the profile written, then\n"
        "                                     read back and compared; several ports at once\n"
        "                                     (each change recorded in the register first;\n"
        "                                     address 0 only with --allow-broadcast-address)\n"
        "  apply FILE --port P [--port P2 ...] [--all] [--dry-run] [--json]\n"
        "        [--operator NAME] [--reason TEXT] [--tag T] [--register FILE|URL | "
        "--no-register]\n"
        "                                     read each unit, write only the frames whose\n"
        "                                     settings differ (--all: every frame), read\n"
        "                                     back and compare; --dry-run sends no write;\n"
        "                                     each change recorded in the register first,\n"
        "                                     as write does\n"
        "  commission PLAN [--only TAG ...] [--all] [--dry-run] [--json]\n"
        "        [--operator NAME] [--reason TEXT] [--register FILE|URL | --no-register]\n"
        "                                     the same for every row of a plan (CSV or JSON,\n"
        "                                     see docs/plan-format.md) that has a port; the\n"
        "                                     whole plan is checked first\n"
        "  commission PLAN --bench PORT       the rows without a port, one unit after\n"
        "                                     another on PORT: PASS or FAIL for each; rows\n"
        "                                     done are kept in PLAN.done.json\n"
        "  apply, commission --modbus-port P  each unit, once written and read back equal\n"
        "                                     (or found so), checked on its RS-485 bus\n"
        "                                     through the adapter P at its new address,\n"
        "                                     baud rate and parity (a plan's modbus_port\n"
        "                                     column names it per row); a failed check\n"
        "                                     fails the unit (status 4); the unit gets\n"
        "                                     --modbus-answer-ms MS (default 20) to answer\n"
        "  diff FILE --port P [--port P2 ...] [--record DIR]\n"
        "                                     read, then list the settings that differ\n"
        "                                     (several ports: one line per unit)\n"
        "  register path|verify|require-reason on|off [--register FILE|URL]\n"
        "                                     the register of changes (register --help)\n"
        "  history [--tag T] [--port P] [--identification I] [--since DATE] [--csv|--json]\n"
        "                                     the register's entries, newest first\n"
        "  certificate ENTRY --output FILE.pdf\n"
        "                                     one entry's certificate as a PDF\n"
        "  monitor --port P [--port P2 ...] [--interval MS] [--count N]\n"
        "                                     Real-Time Data polled, CSV on stdout:\n"
        "                                     time,address,UTODV,AD01,AD02 (several\n"
        "                                     ports: time,port,address,...)\n"
        "  modbus check|scan --port P ...     the units' RS-485 side over MODBUS RTU\n"
        "                                     (qv418k-cli modbus --help)\n"
        "\n"
        "Common options:\n" QV_HELP_PORT
        "  --trust SHA256:...  trust the TLS server with this certificate fingerprint\n"
        "                  (openssl x509 -noout -fingerprint -sha256 -in CERT on the\n"
        "                  server) and keep it in the per-user list of known servers\n"
        "  --timeout MS    no complete answer within MS is an error (default 2000);\n"
        "                  also the time to open the port\n"
        "  --trace FILE    every frame sent and byte received, with times, into FILE\n"
        "  --record DIR    write, diff: a JSON file per unit and a line per unit in\n"
        "                  DIR/records.csv\n"
        "  -h, --help      this text (also after a command)\n"
        "  --version       the program's version\n"
        "\n"
        "Exit status:\n"
        "  0  done\n"
        "  1  the instrument differs from the profile (diff, or write's read-back),\n"
        "     or the unit refused a setting (write --no-verify)\n"
        "  2  usage or profile error; nothing was sent (read: or FILE could not be written;\n"
        "     --trace, --record: or they could not be written)\n"
        "  3  a port could not be opened or was lost\n"
        "  4  no complete answer in time, or one whose values cannot be used (apply,\n"
        "     commission: or the unit failed its MODBUS check)\n"
        "  5  apply, commission: settings written and read back equal (changed)\n"
        "  6  apply, commission: a frame went unanswered; the unit may hold it\n"
        "  7  the register could not be opened or written: before the first frame, nothing\n"
        "     was sent; after it, the unit's result line says NOT RECORDED\n"
        "  130  write interrupted by Ctrl+C (the settings written are reported)\n"
        "With several ports, every command exits with the highest status of any port\n"
        "(apply and commission: the worst, in the order 130, 2, 7, 6, 3, 4, 1, 5, 0).\n");
}

QList<QCommandLineOption> registerOptions(bool withTag)
{
    QList<QCommandLineOption> options{kRegister, kNoRegister, kOperator, kReason};
    if (withTag) {
        options.append(kTag);
    }
    return options;
}

RegisterChoice registerChoice(const QCommandLineParser& parser, bool withTag)
{
    RegisterChoice choice;
    choice.location = parser.value(kRegister);
    choice.off = parser.isSet(kNoRegister);
    choice.operatorName = parser.value(kOperator);
    choice.reason = parser.value(kReason);
    if (withTag) {
        choice.tag = parser.value(kTag);
    }
    if (parser.isSet(kRegister) && choice.location.isEmpty()) {
        throw UsageError("--register is empty");
    }
    if (choice.off && parser.isSet(kRegister)) {
        throw UsageError("--register and --no-register exclude each other");
    }
    return choice;
}

Invocation parseArguments(const QStringList& arguments)
{
    Invocation invocation;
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
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    addOptions(parser, invocation.verb);
    if (!parser.parse(QStringList{QStringLiteral("qv418k-cli")} + arguments)) {
        throw UsageError(inToolStyle(parser.errorText()));
    }
    if (parser.isSet(kHelp)) {
        invocation.helpText = helpText();
        invocation.verb = Verb::Help;
        return invocation;
    }
    takePositional(parser, invocation);
    if (invocation.verb == Verb::Ports) {
        invocation.json = parser.isSet(kJson);
        return invocation;
    }
    takePorts(parser, invocation);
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
        if (parser.isSet(kOutput) && parser.isSet(kOutputDir)) {
            throw UsageError("--output and --output-dir exclude each other");
        }
        if (parser.isSet(kOutput) && invocation.output.isEmpty()) {
            throw UsageError("--output is empty (use - for standard output)");
        }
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
        invocation.interval = std::chrono::milliseconds(positiveNumber(parser, kInterval));
        if (parser.isSet(kCount)) {
            invocation.count = positiveNumber(parser, kCount);
        }
    }
    return invocation;
}

} // namespace qv::cli
