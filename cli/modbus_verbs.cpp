// qv418k-cli modbus check and modbus scan: the options and the results of the MODBUS
// check and scan below (modbus/), which do the work on a thread of their own. Over 400
// lines because the two verbs share their options, their help text and their checks of
// addresses, baud rates and profiles; the progress bar is in modbus_progress.cpp.
#include "modbus_verbs.h"

#include "console.h"
#include "exit_status.h"
#include "interrupt_notifier.h"
#include "modbus_progress.h"
#include "modbus_scan.h"
#include "port_name.h"
#include "profile.h"

#include <QCommandLineParser>
#include <QDir>
#include <QEventLoop>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaObject>

#include <atomic>
#include <cstdio>
#include <optional>
#include <thread>

namespace qv::cli {
namespace {

using namespace qv::modbus;

// Thrown by every check of the options and of the profile. runModbus catches it, prints "modbus
// <verb>: <message>" and exits with status 2, so a bad value always stops the run before anything
// is sent.
struct ModbusUsageError
{
    QString message;
};

// Printed for a bare "modbus" (which exits with 2) and for --help or -h (which exit with 0).
const QString kHelp = QStringLiteral(
    "Usage: qv418k-cli modbus check --port P [--address N] [--baud B] [--parity P]\n"
    "                               [--profile FILE] [--answer-ms MS] [--json]\n"
    "       qv418k-cli modbus scan --port P [--addresses 1-247] [--baud B,...]\n"
    "                              [--parity P,...] [--profile FILE] [--answer-ms MS] [--json]\n"
    "Asks units on an RS-485 bus over MODBUS RTU, through the adapter at --port (a serial\n"
    "device: /dev/ttyUSB1, COM4; not a device server).\n"
    "\n"
    "check: one request (read holding register 0) to the address at the baud rate and\n"
    "  parity. A reply, data or a MODBUS exception, passes; otherwise it says what came\n"
    "  back (nothing, another address, a bad CRC, bytes at the wrong speed) and what to try.\n"
    "  --address, --baud and --parity default to the profile's values with --profile FILE,\n"
    "  else to 1, 9600 and None.\n"
    "scan: every address at every baud rate and parity asked for (default: 1-247 at the\n"
    "  instrument's 1200, 2400, 4800, 9600, 19200 and None, Odd, Even), the profile's\n"
    "  setting first, then the faster rates first. A progress bar with the time left on\n"
    "  a terminal; each unit found is printed as it answers. Ctrl+C stops and prints\n"
    "  what was found so far.\n"
    "\n"
    "Options:\n"
    "  --addresses LIST  e.g. 1-247, 5, 1-10,20\n"
    "  --baud B[,B...]   1200, 2400, 4800, 9600 or 19200\n"
    "  --parity P[,...]  None, Odd or Even (also N, O, E)\n"
    "  --answer-ms MS    what a unit takes to answer beyond the frame's silent interval\n"
    "                    (default 20); a probe waits the request's wire time, this and one\n"
    "                    character\n"
    "  --json            the result as one JSON object\n"
    "\n"
    "Exit status: 0 passed (scan: a unit found), 2 usage error (nothing sent), 3 the port\n"
    "could not be opened or was lost, 4 check failed (scan: no unit found), 130 scan\n"
    "stopped by Ctrl+C.\n");

QString text(const std::string& s)
{
    return QString::fromStdString(s);
}

// The adapter's device. A device server cannot carry MODBUS RTU's timing here.
std::string deviceOf(const QString& port)
{
    // A TCP socket or RFC 2217 target gets its own message. Any other kind that is not a serial
    // device is refused with the resolver's own error text.
    const PortTarget target = resolvePortName(port);
    if (target.kind == PortTarget::Kind::TcpSocket || target.kind == PortTarget::Kind::Rfc2217) {
        throw ModbusUsageError{QStringLiteral("--port %1: MODBUS needs the RS-485 adapter's "
                                              "serial device, not a device server")
                                   .arg(port)};
    }
    if (target.kind != PortTarget::Kind::SerialDevice) {
        throw ModbusUsageError{QStringLiteral("--port %1: %2").arg(port, target.error)};
    }
    QString device = target.device;
#ifdef Q_OS_UNIX
    // As every verb of the tool takes it: a relative path from the working directory.
    if (!QDir::isAbsolutePath(device)) {
        // For example, "ttyUSB1" given while working in /dev becomes "/dev/ttyUSB1". cleanPath
        // also removes "./" and ".." parts.
        device = QDir::cleanPath(QDir::current().absoluteFilePath(device));
    }
#endif
    return device.toStdString();
}

int wholeNumber(const QString& option, const QString& value)
{
    bool ok = false;
    // Empty text, non-digits and numbers outside int's range all fail here, and each one gives the
    // same message.
    const int number = value.toInt(&ok);
    if (!ok) {
        throw ModbusUsageError{
            QStringLiteral("--%1 takes a whole number, not \"%2\"").arg(option, value)};
    }
    return number;
}

int baudRate(const QString& value)
{
    const int baud = wholeNumber(QStringLiteral("baud"), value);
    // A number can pass wholeNumber and still fail here: "19200" is accepted, while "9601" is
    // refused.
    if (!isInstrumentBaudRate(baud)) {
        throw ModbusUsageError{QStringLiteral("--baud %1: the instrument has no such baud rate "
                                              "(it has 1200, 2400, 4800, 9600 and 19200)")
                                   .arg(value)};
    }
    return baud;
}

Parity parity(const QString& value)
{
    const auto parsed = parseParity(value.toStdString());
    if (!parsed) {
        throw ModbusUsageError{QStringLiteral("--parity %1: not None, Odd or Even").arg(value)};
    }
    return *parsed;
}

int address(const QString& value)
{
    const int number = wholeNumber(QStringLiteral("address"), value);
    // A number outside the range fails even when it is well formed; for example, "0" and "248" are
    // both refused.
    if (number < kLowestAddress || number > kHighestAddress) {
        throw ModbusUsageError{
            QStringLiteral("--address %1: addresses are from 1 to 247").arg(value)};
    }
    return number;
}

// The address and line setting a profile holds.
struct ProfileLine
{
    int address;
    LineSetting line;
};

// A profile that cannot be loaded keeps the loader's message. A loaded profile whose address, baud
// rate or parity fails the same checks as the options has its file name put in front, as in
// "plant.json: --baud 9601: …".
ProfileLine fromProfile(const QString& file)
{
    Profile profile;
    try {
        profile = loadProfile(file);
    } catch (const ProfileError& error) {
        throw ModbusUsageError{QString::fromStdString(error.what())};
    }
    try {
        // The elements of a braced list are evaluated left to right, so the address is checked
        // first and the first bad value is the one reported.
        return {address(profile.settings.address),
                {baudRate(profile.settings.baudRate), parity(profile.settings.parity)}};
    } catch (const ModbusUsageError& error) {
        throw ModbusUsageError{file + QStringLiteral(": ") + error.message};
    }
}

// Only one parse per object. parse() adds --addresses for scan and --address for check, so the
// other one is refused as an unknown option.
struct ModbusOptions
{
    QCommandLineParser parser;
    QCommandLineOption port{QStringLiteral("port"), {}, QStringLiteral("P")};
    QCommandLineOption address{QStringLiteral("address"), {}, QStringLiteral("N")};
    QCommandLineOption addresses{QStringLiteral("addresses"), {}, QStringLiteral("LIST")};
    QCommandLineOption baud{QStringLiteral("baud"), {}, QStringLiteral("B")};
    QCommandLineOption parity{QStringLiteral("parity"), {}, QStringLiteral("P")};
    QCommandLineOption profile{QStringLiteral("profile"), {}, QStringLiteral("FILE")};
    QCommandLineOption answerMs{QStringLiteral("answer-ms"), {}, QStringLiteral("MS")};
    QCommandLineOption json{QStringLiteral("json")};
    QCommandLineOption help{{QStringLiteral("h"), QStringLiteral("help")}};

    // Parses `arguments` (the verb first); throws ModbusUsageError.
    void parse(const QStringList& arguments, bool scan)
    {
        // Lets "-port" be read as "--port" instead of as a cluster of one-letter options.
        parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
        parser.addOptions({port, baud, parity, profile, answerMs, json, help});
        parser.addOption(scan ? addresses : address);
        // A program name is put in front because parse() skips the first element. The verb then
        // becomes the first positional argument.
        if (!parser.parse(QStringList{QStringLiteral("qv418k-cli")} + arguments)) {
            QString error = parser.errorText();
            // The parser's sentence is lowercased and its final period dropped, so it reads well
            // after "modbus scan: ".
            error[0] = error[0].toLower();
            error.chop(error.endsWith(u'.') ? 1 : 0);
            throw ModbusUsageError{error};
        }
        // Returns before the other checks so that --help works without --port.
        if (parser.isSet(help)) {
            return;
        }
        // The verb itself is the first positional argument. Any second one is refused.
        if (parser.positionalArguments().size() > 1) {
            throw ModbusUsageError{
                QStringLiteral("unexpected argument \"%1\"").arg(parser.positionalArguments()[1])};
        }
        // An empty value, as in --port "", is refused the same way as a missing one.
        if (!parser.isSet(port) || parser.value(port).isEmpty()) {
            throw ModbusUsageError{QStringLiteral("--port is required")};
        }
    }

    Micros answerTime() const
    {
        // Checked only when called, which both verbs do before anything is sent, so a bad value
        // still ends with status 2 and an untouched bus.
        if (!parser.isSet(answerMs)) {
            return kDefaultAnswerTime;
        }
        const int ms = wholeNumber(QStringLiteral("answer-ms"), parser.value(answerMs));
        if (ms < 0 || ms > 10000) {
            throw ModbusUsageError{QStringLiteral("--answer-ms is from 0 to 10000")};
        }
        // The multiplication is done in long long: for example, 20 ms becomes 20,000 µs.
        return Micros(ms * 1000LL);
    }
};

// These names go into the JSON "outcome" field. "unknown" is returned only for a value outside the
// listed ones.
const char* outcomeName(CheckResult::Outcome outcome)
{
    switch (outcome) {
    case CheckResult::Outcome::Answered:
        return "answered";
    case CheckResult::Outcome::NoAnswer:
        return "no_answer";
    case CheckResult::Outcome::OtherAddress:
        return "other_address";
    case CheckResult::Outcome::BadReply:
        return "bad_reply";
    case CheckResult::Outcome::WrongSpeed:
        return "wrong_speed";
    case CheckResult::Outcome::PortError:
        return "port_error";
    case CheckResult::Outcome::BadSettings:
        return "bad_settings";
    }
    return "unknown";
}

QJsonObject lineJson(const LineSetting& line)
{
    return {{"baud", line.baud}, {"parity", text(parityName(line.parity))}};
}

// Each setting starts from the CheckSettings default, is replaced by the profile's value, and then
// by any option given. For example, a profile with address 5 at 19200 baud plus --baud 9600 checks
// address 5 at 9600.
int runCheck(const ModbusOptions& o)
{
    CheckSettings settings;
    settings.port = deviceOf(o.parser.value(o.port));
    if (o.parser.isSet(o.profile)) {
        const ProfileLine given = fromProfile(o.parser.value(o.profile));
        settings.address = given.address;
        settings.line = given.line;
    }
    if (o.parser.isSet(o.address)) {
        settings.address = address(o.parser.value(o.address));
    }
    if (o.parser.isSet(o.baud)) {
        settings.line.baud = baudRate(o.parser.value(o.baud));
    }
    if (o.parser.isSet(o.parity)) {
        settings.line.parity = parity(o.parser.value(o.parity));
    }
    settings.answerTime = o.answerTime();

    // Blocks this thread until the check ends. No InterruptNotifier exists here, so Ctrl+C takes
    // the program's unhandled path.
    const CheckResult result = checkUnit(settings);
    if (o.parser.isSet(o.json)) {
        QJsonObject object = lineJson(settings.line);
        object.insert("passed", result.passed);
        object.insert("outcome", outcomeName(result.outcome));
        object.insert("port", text(settings.port));
        object.insert("address", settings.address);
        object.insert("words", text(result.words));
        object.insert("advice", text(result.advice));
        object.insert("received", text(hexBytes(result.received, 257)));
        // Microseconds become fractional milliseconds: for example, 20,500 µs gives 20.5.
        object.insert("elapsed_ms", double(result.elapsed.count()) / 1000.0);
        printText(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    } else if (result.passed) {
        printResult(text(result.words));
    } else {
        // A failure goes to stderr as two lines: first what came back, then what to try.
        printError(text(settings.port) + QStringLiteral(": ") + text(result.words));
        printError(QStringLiteral("try: ") + text(result.advice));
    }
    if (result.passed) {
        return exitCode(ExitStatus::Done);
    }
    // Only the PortError outcome gives status 3. Every other failure gives 4.
    return exitCode(result.outcome == CheckResult::Outcome::PortError ? ExitStatus::PortError
                                                                      : ExitStatus::NoAnswer);
}

// Each comma-separated item is trimmed and checked, so "9600, 19200" is accepted. One bad item
// refuses the whole list, and duplicates are kept.
std::vector<int> baudList(const QString& value)
{
    std::vector<int> bauds;
    for (const QString& part : value.split(u',')) {
        bauds.push_back(baudRate(part.trimmed()));
    }
    return bauds;
}

std::vector<Parity> parityList(const QString& value)
{
    std::vector<Parity> parities;
    for (const QString& part : value.split(u',')) {
        parities.push_back(parity(part.trimmed()));
    }
    return parities;
}

int runScan(const ModbusOptions& o)
{
    ScanRequest request;
    request.port = deviceOf(o.parser.value(o.port));
    // Without --addresses the whole range "1-247" is scanned. A non-empty error from
    // parseAddresses refuses the run.
    const AddressList list = parseAddresses(
        o.parser.isSet(o.addresses) ? o.parser.value(o.addresses).toStdString() : "1-247");
    if (!list.error.empty()) {
        throw ModbusUsageError{QStringLiteral("--addresses: ") + text(list.error)};
    }
    request.addresses = list.addresses;
    std::optional<LineSetting> given;
    if (o.parser.isSet(o.profile)) {
        const ProfileLine fromFile = fromProfile(o.parser.value(o.profile));
        given = fromFile.line;
        // The profile's address is asked first.
        auto& a = request.addresses;
        if (const auto at = std::find(a.begin(), a.end(), fromFile.address); at != a.end()) {
            // Moves only that address to the front and keeps the others in their order: [1, 2, 3,
            // 4, 5] with address 4 becomes [4, 1, 2, 3, 5]. An address outside the list leaves it
            // as it is.
            std::rotate(a.begin(), at, at + 1);
        }
    }
    const std::vector<int> bauds =
        o.parser.isSet(o.baud) ? baudList(o.parser.value(o.baud)) : instrumentBaudRates();
    const std::vector<Parity> parities =
        o.parser.isSet(o.parity) ? parityList(o.parser.value(o.parity)) : instrumentParities();
    // The profile's setting is dropped when its baud rate or parity is not among those asked for,
    // so scanOrder receives no setting outside the lists.
    if (given && (std::find(bauds.begin(), bauds.end(), given->baud) == bauds.end() ||
                  std::find(parities.begin(), parities.end(), given->parity) == parities.end())) {
        given.reset(); // not among the settings asked for
    }
    request.lines = scanOrder(given, bauds, parities);
    request.answerTime = o.answerTime();
    const bool json = o.parser.isSet(o.json);

    // Lives only for the scan. Ctrl+C sets stop, which scan() reads on the worker thread, and that
    // is why stop is atomic.
    InterruptNotifier interrupt;
    std::atomic<bool> stop{false};
    QObject::connect(&interrupt, &InterruptNotifier::interrupted, [&stop] { stop = true; });
    QEventLoop loop;
    QObject context;
    ScanProgressView view(stderrIsTerminal());
    ScanResult result;
    // The scan runs on its own thread, so this thread's event loop stays free to deliver Ctrl+C
    // and to print progress.
    std::thread worker([&] {
        result = scan(
            request,
            [&](const ScanProgress& progress, const FoundUnit* found) {
                // The progress and any found unit are copied by value into the queued call, so the
                // call needs nothing from the worker's stack once it has been posted.
                const std::optional<FoundUnit> unit =
                    found ? std::optional<FoundUnit>(*found) : std::nullopt;
                // context lives on this thread, so the call is queued and runs on the event loop
                // here. view and json are captured by reference, and both outlive the join below.
                QMetaObject::invokeMethod(&context, [&view, &json, progress, unit] {
                    if (unit) {
                        view.clear();
                        if (!json) {
                            printResult(QStringLiteral("found: ") + text(unit->words));
                        }
                    }
                    view.show(progress);
                });
            },
            stop);
        // Posted after every progress call this worker has already queued, so the loop runs those
        // calls before it quits.
        QMetaObject::invokeMethod(&context, [&loop] { loop.quit(); });
    });
    loop.exec();
    // The worker assigns result before it posts the quit, and joining makes that write visible
    // before result is read below.
    worker.join();
    // Runs any call still posted to context, so every found unit is printed before the summary.
    QCoreApplication::sendPostedEvents(&context);
    view.clear();

    if (json) {
        QJsonArray found;
        for (const FoundUnit& unit : result.found) {
            QJsonObject object = lineJson(unit.line);
            object.insert("address", unit.address);
            object.insert("words", text(unit.words));
            found.append(object);
        }
        QJsonArray notes;
        for (const std::string& note : result.notes) {
            notes.append(text(note));
        }
        // "port_error" is an empty string when the port held. "elapsed_ms" has the same fractional
        // form as check's.
        const QJsonObject object{{"found", found},
                                 {"notes", notes},
                                 {"stopped", result.stopped},
                                 {"port_error", text(result.portError)},
                                 {"probes", qint64(result.probes)},
                                 {"elapsed_ms", double(result.elapsed.count()) / 1000.0}};
        printText(QJsonDocument(object).toJson(QJsonDocument::Compact) + '\n');
    } else {
        for (const std::string& note : result.notes) {
            printError(QStringLiteral("heard ") + text(note));
        }
        // For example: "2 unit(s) found in 1482 probes, 3:05", with the Ctrl+C note added when the
        // scan was stopped.
        printResult(QStringLiteral("%1 unit(s) found in %2 probes, %3%4")
                        .arg(result.found.size())
                        .arg(result.probes)
                        .arg(duration(result.elapsed))
                        .arg(result.stopped ? QStringLiteral(" (stopped by Ctrl+C: the scan "
                                                             "did not finish)")
                                            : QString()));
    }
    // A lost port comes first: status 3, even if units were found or Ctrl+C was pressed.
    if (!result.portError.empty()) {
        printError(text(request.port) + QStringLiteral(": ") + text(result.portError) +
                   QStringLiteral(" (units found before are listed)"));
        return exitCode(ExitStatus::PortError);
    }
    if (result.stopped) {
        return exitCode(ExitStatus::Interrupted);
    }
    // Otherwise status 130 when stopped, then 0 when at least one unit answered, and 4 when none
    // did.
    return exitCode(result.found.empty() ? ExitStatus::NoAnswer : ExitStatus::Done);
}

} // namespace

bool isModbusVerb(const QStringList& arguments)
{
    // Given the arguments without the program name, so "modbus" must be the first word.
    return !arguments.isEmpty() && arguments.first() == QLatin1String("modbus");
}

int runModbus(const QStringList& arguments)
{
    // value(0) gives an empty string when nothing follows "modbus".
    const QString verb = arguments.value(0);
    if (verb.isEmpty() || verb == QLatin1String("--help") || verb == QLatin1String("-h")) {
        printText(kHelp.toUtf8());
        // A bare "modbus" prints the help but exits with 2. An asked-for help exits with 0.
        return exitCode(verb.isEmpty() ? ExitStatus::UsageError : ExitStatus::Done);
    }
    try {
        // Checked before the options are parsed, so the message names the unknown verb instead of
        // reporting an option error.
        if (verb != QLatin1String("check") && verb != QLatin1String("scan")) {
            throw ModbusUsageError{
                QStringLiteral("unknown modbus command \"%1\" (check or scan)").arg(verb)};
        }
        ModbusOptions options;
        options.parse(arguments, verb == QLatin1String("scan"));
        if (options.parser.isSet(options.help)) {
            printText(kHelp.toUtf8());
            return exitCode(ExitStatus::Done);
        }
        // Both runners can also throw ModbusUsageError for values checked after parsing, and the
        // catch below handles those too.
        return verb == QLatin1String("scan") ? runScan(options) : runCheck(options);
    } catch (const ModbusUsageError& error) {
        printError(QStringLiteral("modbus ") + verb + QStringLiteral(": ") + error.message);
        return exitCode(ExitStatus::UsageError);
    }
}

} // namespace qv::cli
