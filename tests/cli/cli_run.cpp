/*
 * Runs the built qv418k-cli as a child process to its end and collects its exit code, stdout and
 * stderr, plus small helpers for the tests: a failure description, splitting output into lines,
 * and the checked-in sample profile read or copied into a folder. runCli blocks until the process
 * ends or kRunMs passes.
 */
#include "cli_run.h"

#include <QFile>
#include <QProcess>

CliRun runCli(const QStringList& arguments)
{
    QProcess process;
    process.start(QStringLiteral(QV418K_CLI_PATH), arguments);
    CliRun run;
    // A run still going after kRunMs is killed and reaped; exitCode stays -1 and err says so.
    if (!process.waitForFinished(kRunMs)) {
        process.kill();
        process.waitForFinished();
        run.err = QStringLiteral("<did not finish>");
        return run;
    }
    // A crash also gives -1, so the tests cannot take it for a real status.
    run.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    run.out = QString::fromUtf8(process.readAllStandardOutput());
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

QString describe(const CliRun& run)
{
    // One arg() call fills %2 and %3 together, so a "%3" inside stdout is not replaced by stderr.
    return QStringLiteral("exit %1\nstdout:\n%2\nstderr:\n%3")
        .arg(run.exitCode)
        .arg(run.out, run.err);
}

QStringList lines(const QString& text)
{
    // "a\nb\n" splits into "a", "b", "" and loses the last; an empty text gives one empty part and
    // so an empty list.
    QStringList all = text.split(u'\n');
    if (!all.isEmpty() && all.constLast().isEmpty()) {
        all.removeLast();
    }
    return all;
}

QByteArray sampleProfile()
{
    QFile file(QStringLiteral(QV_SAMPLE_PROFILE));
    // Empty bytes when the file cannot be opened.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString writeSampleProfile(const QString& folder)
{
    // The path is returned even when the file could not be written, so a later run fails on it
    // instead of here.
    const QString path = folder + QStringLiteral("/p.json");
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write(sampleProfile());
    return path;
}
