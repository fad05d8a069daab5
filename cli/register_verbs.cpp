// qv418k-cli register path|verify|require-reason, history and certificate: the options
// and output of the register below (register/). Just over the usual length because the
// five verbs share how the register is chosen and opened, and history its three formats.
#include "register_verbs.h"

#include "certificate.h"
#include "cli_output.h"
#include "console.h"
#include "entry_readings.h"
#include "exit_status.h"
#include "register_location.h"
#include "register_store.h"
#include "safe_file.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QGuiApplication>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <memory>

namespace qv::cli {

namespace {

// Added to the parser for every verb here; its value, empty when the option is absent, goes
// through registerLocation to choose the register.
const QCommandLineOption
    kRegisterOption(QStringLiteral("register"),
                    QStringLiteral("The register: a file, or postgresql://USER@HOST/DATABASE."),
                    QStringLiteral("FILE|URL"));

// Printed for -h/--help whichever verb is given, since help is checked before the verb's own
// arguments.
QString registerHelp()
{
    return QStringLiteral(
        "Usage:\n"
        "  qv418k-cli register path [--register FILE|URL]\n"
        "      where the register is (the default: one SQLite file per user)\n"
        "  qv418k-cli register verify [--register FILE|URL]\n"
        "      checks every entry's hash and its link to the one before; names the first\n"
        "      entry altered, removed or put out of order (exit status 1)\n"
        "  qv418k-cli register require-reason on|off [--register FILE|URL]\n"
        "      whether every change must be given a reason (--reason TEXT)\n"
        "  qv418k-cli history [--tag T] [--port P] [--identification I] [--since DATE]\n"
        "                     [--csv | --json] [--register FILE|URL]\n"
        "      the entries, newest first; DATE as 2026-12-01 or 2026-12-01T08:00 (local\n"
        "      time) or with an offset (2026-12-01T08:00+01:00, ...Z); in --csv a text\n"
        "      beginning with = + - @, a tab or a carriage return starts with ' (so that a\n"
        "      spreadsheet does not run it as a formula)\n"
        "  qv418k-cli certificate ENTRY --output FILE.pdf [--register FILE|URL]\n"
        "      one entry's certificate as a PDF\n"
        "Exit status: 0 done, 1 the register's chain is broken (verify), 2 usage error,\n"
        "5 the register cannot be opened or read.\n");
}

// A text from the register shown on a terminal: control characters as \xHH, so an entry
// cannot move the cursor or clear the screen.
QString shown(const QString& text)
{
    QString out;
    for (const QChar c : text) {
        // Characters below 0x20 and DEL (0x7f) are escaped; a newline becomes \x0A, so one entry
        // stays on one table row.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f) {
            out += QString::asprintf("\\x%02X", c.unicode());
        } else {
            out += c;
        }
    }
    return out;
}

QString clipped(const QString& text, int width)
{
    const QString one = shown(text);
    // Escapes come first and clipping second, so escapes count against the width. With width 12, a
    // 16-character name keeps its first 9 characters plus "...", exactly 12.
    return one.size() <= width ? one : one.left(width - 3) + QStringLiteral("...");
}

QJsonValue settingsJson(const std::optional<ProfileSettings>& settings)
{
    // Absent settings become JSON null rather than an empty object, so absence is told apart from
    // a set with no values.
    if (!settings) {
        return QJsonValue::Null;
    }
    QJsonObject object;
    for (const Setting& field : settingsTable()) {
        // Each settingsTable row gives a JSON key and a pointer to the ProfileSettings member
        // holding its value, so the object has one key per table row.
        object.insert(QLatin1String(field.key), (*settings).*field.member);
    }
    return object;
}

QJsonObject entryJson(const RegisterEntry& entry)
{
    // The readings as kept, their time also as a person reads it (local, with offset).
    QJsonObject readings = entry.readings;
    // taken_at_local is added only when readingsTakenAt finds a time; the entry's own readings
    // stay untouched, since `readings` is a copy.
    if (const std::optional<QDateTime> taken = readingsTakenAt(readings)) {
        readings.insert(QLatin1String("taken_at_local"), shownTime(*taken));
    }
    QJsonArray changes;
    for (const SettingChange& change : entry.changes()) {
        changes.append(
            QJsonObject{{"key", change.key}, {"old", change.oldValue}, {"new", change.newValue}});
    }
    QJsonArray frames;
    for (const FrameRecord& frame : entry.frames) {
        frames.append(QJsonObject{{"keys", frame.keys},
                                  {"frame", frame.frame},
                                  {"state", frame.state},
                                  {"answer", frame.answer}});
    }
    return QJsonObject{
        {"entry", entry.sequence},
        {"time_utc", storedTime(entry.time)},
        {"time_local", shownTime(entry.time)},
        {"operator", entry.operatorName},
        {"host", entry.host},
        {"program", entry.program},
        {"version", entry.version},
        {"port", entry.port},
        {"identification", entry.identification},
        {"tag", entry.tag},
        {"plan", entry.plan.isEmpty() && entry.planHash.isEmpty()
                     ? QJsonValue(QJsonValue::Null)
                     : QJsonValue(QJsonObject{{"path", entry.plan}, {"sha256", entry.planHash}})},
        {"action", entry.action},
        {"reason", entry.reason},
        {"result", entry.result},
        {"result_detail", entry.resultDetail},
        {"as_found", settingsJson(entry.asFound)},
        {"intended", settingsJson(entry.intended)},
        {"as_left", settingsJson(entry.asLeft)},
        {"changes", changes},
        {"frames", frames},
        {"readings", readings},
        {"hash", entry.hash},
    };
}

// A field of `history --csv`, safe to open in a spreadsheet: a text beginning with = + - @,
// a tab or a carriage return would run there as a formula (a tag or reason is anyone's
// text), so it gets a single quote in front, as OWASP advises against CSV injection; the
// field is then quoted as CSV. --json keeps every text exactly.
QString spreadsheetField(const QString& text)
{
    static const QString formulaStart = QStringLiteral("=+-@\t\r");
    const bool formula = !text.isEmpty() && formulaStart.contains(text.front());
    // For example, a tag "=SUM(A1)" becomes "'=SUM(A1)" before csvField quotes it; an empty text
    // gets no quote.
    return csvField(formula ? u'\'' + text : text);
}

QString changesText(const RegisterEntry& entry)
{
    QStringList parts;
    for (const SettingChange& change : entry.changes()) {
        // Each change reads as key, old value, " -> ", new value, and several are joined with ";
        // ", as in "K 1 -> 2; L 0 -> 5".
        parts << change.key + u' ' + change.oldValue + QStringLiteral(" -> ") + change.newValue;
    }
    return parts.join(QStringLiteral("; "));
}

// --since: a date (local midnight), a local date and time, or one with its offset.
std::optional<QDateTime> sinceTime(const QString& text)
{
    // The date-only form is tried first, so a bare date means the start of that day in local time;
    // otherwise the text is read as a date and time, local unless it carries an offset or Z.
    const QDate date = QDate::fromString(text, Qt::ISODate);
    if (date.isValid()) {
        return date.startOfDay();
    }
    const QDateTime time = QDateTime::fromString(text, Qt::ISODate);
    if (time.isValid()) {
        return time;
    }
    return std::nullopt;
}

// History, verify and certificates only read: a register this account may only read will do.
std::unique_ptr<Register> openRegisterToRead(const QCommandLineParser& parser)
{
    return Register::openToRead(registerLocation(parser.value(kRegisterOption)));
}

int registerFailure(const RegisterError& error)
{
    // A RegisterError from opening or reading the register ends the verb with the register exit
    // status and its message on stderr.
    printError(QString::fromUtf8(error.what()));
    return exitCode(ExitStatus::RegisterError);
}

int usage(const QString& message)
{
    printError(message);
    return exitCode(ExitStatus::UsageError);
}

int runRegisterCommand(QCommandLineParser& parser, const QStringList& positional)
{
    // positional[0] is the verb "register" itself, so path and verify expect two arguments and
    // require-reason three.
    const QString what = positional.value(1);
    if (what == QLatin1String("path") && positional.size() == 2) {
        printResult(registerLocation(parser.value(kRegisterOption)));
        return exitCode(ExitStatus::Done);
    }
    if (what == QLatin1String("verify") && positional.size() == 2) {
        const auto store = openRegisterToRead(parser);
        const VerifyReport report = store->verify();
        // A broken chain is not an exception: the problem goes to stderr, the summary to stdout,
        // and the verb returns Differs.
        if (!report.clean()) {
            printError(store->location() + QStringLiteral(": ") + report.problem);
            printResult(QStringLiteral("broken at entry %1: %2 (%3 entries before it are whole)")
                            .arg(report.firstBad)
                            .arg(report.problem)
                            .arg(report.checked));
            return exitCode(ExitStatus::Differs);
        }
        printResult(QStringLiteral("%1 entries checked, the chain is whole").arg(report.checked));
        return exitCode(ExitStatus::Done);
    }
    if (what == QLatin1String("require-reason") && positional.size() == 3 &&
        (positional[2] == QLatin1String("on") || positional[2] == QLatin1String("off"))) {
        // This is the only register subcommand that writes, so it opens with Register::open
        // instead of read-only.
        const auto store = Register::open(registerLocation(parser.value(kRegisterOption)));
        store->setRequiresReason(positional[2] == QLatin1String("on"));
        printResult(positional[2] == QLatin1String("on")
                        ? QStringLiteral("%1: every change needs a reason").arg(store->location())
                        : QStringLiteral("%1: a reason is optional").arg(store->location()));
        return exitCode(ExitStatus::Done);
    }
    // A missing or unknown word, or a wrong count of arguments, ends here.
    return usage(QStringLiteral("register takes path, verify or require-reason on|off (see "
                                "qv418k-cli register --help)"));
}

int runHistory(QCommandLineParser& parser, const QCommandLineOption& tag,
               const QCommandLineOption& port, const QCommandLineOption& identification,
               const QCommandLineOption& since, const QCommandLineOption& csv,
               const QCommandLineOption& json)
{
    // Checked before --since is parsed or the register is opened, so a conflicting command touches
    // nothing.
    if (parser.isSet(csv) && parser.isSet(json)) {
        return usage(QStringLiteral("--csv and --json exclude each other"));
    }
    // Option values go into the filter as given, empty when unset; since stays default unless
    // --since is given.
    HistoryFilter filter{parser.value(tag), parser.value(port), parser.value(identification), {}};
    if (parser.isSet(since)) {
        const std::optional<QDateTime> time = sinceTime(parser.value(since));
        if (!time) {
            return usage(QStringLiteral("--since takes a date (2026-12-01) or a date and time "
                                        "(2026-12-01T08:00, with +01:00 or Z), not \"%1\"")
                             .arg(parser.value(since)));
        }
        filter.since = *time;
    }
    const auto store = openRegisterToRead(parser);
    qint64 shownCount = 0;
    if (parser.isSet(json)) {
        // One entry at a time: the array is written as it is read.
        printText("[");
        store->history(filter, [&shownCount](const RegisterEntry& entry) {
            const QByteArray object =
                QJsonDocument(entryJson(entry)).toJson(QJsonDocument::Compact);
            printText((shownCount++ == 0 ? QByteArray("\n") : QByteArray(",\n")) + object);
            return true;
        });
        printText("\n]\n");
        // No "no entry matches" message is printed in JSON; the empty array says it.
        return exitCode(ExitStatus::Done);
    }
    if (parser.isSet(csv)) {
        // The header's fourteen names follow the order of the fields built below.
        printResult(QStringLiteral("entry,time_utc,operator,host,program,version,port,"
                                   "identification,tag,action,reason,result,changes,hash"));
        store->history(filter, [](const RegisterEntry& entry) {
            QStringList fields = {QString::number(entry.sequence),
                                  storedTime(entry.time),
                                  entry.operatorName,
                                  entry.host,
                                  entry.program,
                                  entry.version,
                                  entry.port,
                                  entry.identification,
                                  entry.tag,
                                  entry.action,
                                  entry.reason,
                                  entry.result,
                                  changesText(entry),
                                  entry.hash};
            // Every field, the number and time included, goes through spreadsheetField, which also
            // quotes it as CSV.
            for (QString& field : fields) {
                field = spreadsheetField(field);
            }
            printResult(fields.join(u','));
            return true;
        });
        return exitCode(ExitStatus::Done);
    }
    // In QString::arg a positive width pads on the left and a negative one on the right, so ENTRY
    // is right-aligned in 6 columns and the others left-aligned; REASON, last, is not padded.
    const QString format = QStringLiteral("%1  %2  %3  %4  %5  %6  %7  %8");
    printResult(format.arg(QStringLiteral("ENTRY"), 6)
                    .arg(QStringLiteral("TIME"), -26)
                    .arg(QStringLiteral("OPERATOR"), -12)
                    .arg(QStringLiteral("TAG"), -12)
                    .arg(QStringLiteral("PORT"), -20)
                    .arg(QStringLiteral("ACTION"), -16)
                    .arg(QStringLiteral("RESULT"), -26)
                    .arg(QStringLiteral("REASON")));
    store->history(filter, [&format, &shownCount](const RegisterEntry& entry) {
        ++shownCount;
        // Texts are clipped to their column widths so the columns line up; the reason, last on the
        // line, is cut at 60, and the time is padded but not clipped.
        printResult(format.arg(entry.sequence, 6)
                        .arg(shownTime(entry.time), -26)
                        .arg(clipped(entry.operatorName, 12), -12)
                        .arg(clipped(entry.tag, 12), -12)
                        .arg(clipped(entry.port, 20), -20)
                        .arg(clipped(entry.action, 16), -16)
                        .arg(clipped(entry.result, 26), -26)
                        .arg(clipped(entry.reason, 60)));
        return true;
    });
    // An empty result gets a message on stderr, yet the exit status stays Done.
    if (shownCount == 0) {
        printError(QStringLiteral("no entry matches"));
    }
    return exitCode(ExitStatus::Done);
}

int runCertificate(QCommandLineParser& parser, const QStringList& positional,
                   const QCommandLineOption& output)
{
    bool ok = false;
    // positional[1] is the entry number: text that is not an integer, zero, a negative number or
    // an extra argument is a usage error.
    const qint64 sequence = positional.value(1).toLongLong(&ok);
    if (positional.size() != 2 || !ok || sequence < 1) {
        return usage(QStringLiteral("certificate takes one ENTRY number (see qv418k-cli history)"));
    }
    const QString file = parser.value(output);
    if (file.isEmpty()) {
        return usage(QStringLiteral("certificate needs --output FILE.pdf"));
    }
    // The output path is checked before the register is opened, so a file that cannot be replaced
    // fails without reading the register.
    if (const QString problem = replaceProblem(file); !problem.isEmpty()) {
        return usage(file + QStringLiteral(": cannot be written: ") + problem);
    }
    const auto store = openRegisterToRead(parser);
    const std::optional<RegisterEntry> entry = store->entry(sequence);
    // A number past the register's entries is a usage error, not a register error.
    if (!entry) {
        printError(QStringLiteral("%1: there is no entry %2").arg(store->location()).arg(sequence));
        return exitCode(ExitStatus::UsageError);
    }
    try {
        writeCertificate(*entry, store->location(), file);
    } catch (const FileError& error) {
        printError(QString::fromStdString(error.what()));
        return exitCode(ExitStatus::UsageError);
    }
    printResult(QStringLiteral("certificate of entry %1 written to %2").arg(sequence).arg(file));
    return exitCode(ExitStatus::Done);
}

} // namespace

QString registerLocation(const QString& named)
{
    // Used for --register by all the verbs here; the choice of location, the default included, is
    // left to chosenRegisterLocation.
    return chosenRegisterLocation(named);
}

std::optional<int> runRegisterVerb(int argc, char* argv[])
{
    const QByteArray verb = argc > 1 ? QByteArray(argv[1]) : QByteArray();
    if (verb != "register" && verb != "history" && verb != "certificate") {
        // nullopt tells the caller that argv[1] is none of register, history or certificate.
        return std::nullopt;
    }
    std::unique_ptr<QCoreApplication> application;
    // Only certificate needs Qt Gui, for laying out the PDF; the other verbs run on
    // QCoreApplication.
    if (verb == "certificate") {
        // Text is laid out with Qt Gui's fonts; no display is needed.
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) {
            // Set only when no platform is chosen, so an explicit QT_QPA_PLATFORM stays in force;
            // it must be set before the application object exists.
            qputenv("QT_QPA_PLATFORM", "offscreen");
        }
        application = std::make_unique<QGuiApplication>(argc, argv);
    } else {
        application = std::make_unique<QCoreApplication>(argc, argv);
    }
    QCoreApplication::setApplicationName(QStringLiteral("qv418k-cli"));

    QCommandLineParser parser;
    // With ParseAsLongOptions, -register is read like --register and -help like --help.
    parser.setSingleDashWordOptionMode(QCommandLineParser::ParseAsLongOptions);
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("This text."));
    const QCommandLineOption tag(QStringLiteral("tag"), QStringLiteral("Tag."),
                                 QStringLiteral("T"));
    const QCommandLineOption port(QStringLiteral("port"), QStringLiteral("Port."),
                                  QStringLiteral("P"));
    const QCommandLineOption identification(QStringLiteral("identification"),
                                            QStringLiteral("Identification."), QStringLiteral("I"));
    const QCommandLineOption since(QStringLiteral("since"), QStringLiteral("Since."),
                                   QStringLiteral("DATE"));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("CSV."));
    const QCommandLineOption json(QStringLiteral("json"), QStringLiteral("JSON."));
    const QCommandLineOption output(QStringLiteral("output"), QStringLiteral("PDF file."),
                                    QStringLiteral("FILE"));
    parser.addOption(help);
    parser.addOption(kRegisterOption);
    // Options are added per verb, so --tag given to certificate, or --output to history, fails
    // parsing as an unknown option.
    if (verb == "history") {
        parser.addOptions({tag, port, identification, since, csv, json});
    } else if (verb == "certificate") {
        parser.addOption(output);
    }
    // The parser gets the whole argument list, so the verb itself comes back as the first
    // positional argument.
    if (!parser.parse(QCoreApplication::arguments())) {
        return usage(parser.errorText() + QStringLiteral(" (see qv418k-cli register --help)"));
    }
    if (parser.isSet(help)) {
        printText(registerHelp().toUtf8());
        return exitCode(ExitStatus::Done);
    }
    // An empty value would reach registerLocation exactly as an absent option does, so it is
    // rejected here.
    if (parser.isSet(kRegisterOption) && parser.value(kRegisterOption).isEmpty()) {
        return usage(QStringLiteral("--register is empty"));
    }
    const QStringList positional = parser.positionalArguments();
    // A RegisterError can come from opening or reading the register in any of the three verbs,
    // even after history has printed part of its output; each one becomes the register exit
    // status.
    try {
        if (verb == "register") {
            return runRegisterCommand(parser, positional);
        }
        if (verb == "history") {
            // positional[0] is "history"; any further argument is named in the message.
            if (positional.size() != 1) {
                return usage(QStringLiteral("unexpected argument \"%1\"").arg(positional.value(1)));
            }
            return runHistory(parser, tag, port, identification, since, csv, json);
        }
        return runCertificate(parser, positional, output);
    } catch (const RegisterError& error) {
        return registerFailure(error);
    }
}

} // namespace qv::cli
