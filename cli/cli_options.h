#pragma once

#include "answer_deadlines.h"

#include <QCommandLineOption>
#include <QString>
#include <QStringList>

#include <chrono>
#include <optional>
#include <stdexcept>

class QCommandLineParser;

namespace qv::cli {

enum class Verb { Ports, Identify, Read, Write, Diff, Monitor, Help, Version };

// The register options of a command that changes units (write, apply, commission).
struct RegisterChoice
{
    QString location; // empty: the default
    bool off = false; // --no-register
    QString operatorName;
    QString reason;
    QString tag; // --tag: the entries' tag when the unit has none of its own
    // --readings: one real-time reading asked once the unit holds what was meant, kept
    // in its result entry.
    bool readings = false;
};

// What the command line asks for, checked: a verb's required arguments are there and
// every number is in range.
struct Invocation
{
    Verb verb = Verb::Help;
    // Every verb that talks to an instrument has one or more (identify: one); a device
    // path is made absolute.
    QStringList ports;
    QString profile;             // write, diff
    QString output;              // read: the file, empty or "-" for stdout
    QString outputDir;           // read: one profile per unit in this folder
    bool identify = false;       // read: also the Communication Test answer
    bool json = false;           // ports
    bool verify = true;          // write
    bool allowBroadcast = false; // write: address 0 (Modbus broadcast) allowed
    std::chrono::milliseconds timeout = kCommandAnswerTimeout;
    std::chrono::milliseconds interval{1000}; // monitor
    std::optional<int> count;                 // monitor: rows, none for until Ctrl+C
    QString record;                           // write, diff: the folder of unit records
    QString trace;                            // every verb but ports: the traffic into FILE
    QStringList trust;      // TLS device servers' fingerprints trusted for this run, normalized
    RegisterChoice changes; // write: the register and who, why, which tag
    QString helpText;       // Help: the text to print
};

// A command line that cannot be followed; what() says why, in one line.
class UsageError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// The register options (--register, --no-register, --operator, --reason, --readings;
// --tag with `withTag`), and what a parser that took them was given. Throws UsageError
// for an empty --register, or --register or --readings with --no-register.
QList<QCommandLineOption> registerOptions(bool withTag);
RegisterChoice registerChoice(const QCommandLineParser& parser, bool withTag);

// The name the tool opens for a --port: a device server's address or COMn as given, a
// device path relative to the working directory made absolute. Throws UsageError for an
// address that can never be opened.
QString portToOpen(const QString& port);

// `arguments` without the program name. Throws UsageError.
Invocation parseArguments(const QStringList& arguments);

// The whole help: subcommands, common options and exit statuses.
QString helpText();

} // namespace qv::cli
