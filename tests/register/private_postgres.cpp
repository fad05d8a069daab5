#include "private_postgres.h"

#include <QDir>
#include <QFile>
#include <QThread>

#include <grp.h>
#include <pwd.h>
#include <signal.h>
#include <unistd.h>

namespace {

QString postgresBin()
{
    for (const char* version : {"17", "16", "15"}) {
        const QString bin =
            QStringLiteral("/usr/lib/postgresql/%1/bin").arg(QLatin1String(version));
        if (QFile::exists(bin + QStringLiteral("/initdb"))) {
            return bin;
        }
    }
    return {};
}

} // namespace

PrivatePostgres::PrivatePostgres()
{
    m_bin = postgresBin();
    if (m_bin.isEmpty()) {
        m_problem = QStringLiteral("PostgreSQL is not installed (Debian: postgresql)");
        return;
    }
    if (::geteuid() == 0) {
        const passwd* account = ::getpwnam("postgres");
        if (account == nullptr) {
            m_problem = QStringLiteral("no account \"postgres\" to run the server as");
            return;
        }
        if (::chown(QFile::encodeName(m_dir.path()).constData(), account->pw_uid,
                    account->pw_gid) != 0) {
            m_problem = QStringLiteral("cannot give the folder to postgres");
            return;
        }
    }
    m_port = 54000 + int(::getpid() % 1000);
    const QString passwordFile = m_dir.filePath(QStringLiteral("pw"));
    {
        QFile file(passwordFile);
        file.open(QIODevice::WriteOnly);
        file.write("secret-pw\n");
    }
    QFile::setPermissions(passwordFile, QFileDevice::ReadOwner | QFileDevice::ReadOther |
                                            QFileDevice::WriteOwner);
    QProcess initdb;
    initdb.setProcessChannelMode(QProcess::MergedChannels);
    const QStringList command =
        asOwner(m_bin + QStringLiteral("/initdb"),
                {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-U"),
                 QStringLiteral("qv"), QStringLiteral("--auth=scram-sha-256"),
                 QStringLiteral("--pwfile=") + passwordFile, QStringLiteral("--no-sync"),
                 QStringLiteral("-E"), QStringLiteral("UTF8"), QStringLiteral("--locale=C")});
    initdb.start(command.first(), command.mid(1));
    if (!initdb.waitForFinished(120000) || initdb.exitCode() != 0) {
        m_problem = QStringLiteral("initdb failed: ") + QString::fromLocal8Bit(initdb.readAll());
        return;
    }
    if (!start()) {
        m_problem = QStringLiteral("the server did not start");
    }
}

PrivatePostgres::~PrivatePostgres()
{
    stop();
}

QStringList PrivatePostgres::asOwner(const QString& program, const QStringList& arguments) const
{
    if (::geteuid() != 0) {
        return QStringList{program} + arguments;
    }
    return QStringList{QStringLiteral("setpriv"), QStringLiteral("--reuid=postgres"),
                       QStringLiteral("--regid=postgres"), QStringLiteral("--init-groups"),
                       program} +
           arguments;
}

QString PrivatePostgres::location(const QString& password) const
{
    return QStringLiteral("postgresql://qv:%1@localhost:%2/postgres?host=%3")
        .arg(password)
        .arg(m_port)
        .arg(m_dir.path());
}

bool PrivatePostgres::start()
{
    m_server = std::make_unique<QProcess>();
    m_server->setProcessChannelMode(QProcess::MergedChannels);
    m_server->setStandardOutputFile(m_dir.filePath(QStringLiteral("server.log")),
                                    QIODevice::Append);
    const QStringList command = asOwner(
        m_bin + QStringLiteral("/postgres"),
        {QStringLiteral("-D"), m_dir.filePath(QStringLiteral("data")), QStringLiteral("-k"),
         m_dir.path(), QStringLiteral("-p"), QString::number(m_port), QStringLiteral("-c"),
         QStringLiteral("listen_addresses="), QStringLiteral("-c"), QStringLiteral("fsync=on")});
    m_server->start(command.first(), command.mid(1));
    if (!m_server->waitForStarted(10000)) {
        return false;
    }
    // Ready once the socket answers.
    for (int i = 0; i < 200; ++i) {
        QProcess ready;
        ready.start(
            m_bin + QStringLiteral("/pg_isready"),
            {QStringLiteral("-h"), m_dir.path(), QStringLiteral("-p"), QString::number(m_port)});
        if (ready.waitForFinished(5000) && ready.exitCode() == 0) {
            return true;
        }
        QThread::msleep(50);
    }
    return false;
}

void PrivatePostgres::stop()
{
    if (!m_server || m_server->state() == QProcess::NotRunning) {
        return;
    }
    ::kill(pid_t(m_server->processId()), SIGINT);
    if (!m_server->waitForFinished(30000)) {
        ::kill(pid_t(m_server->processId()), SIGKILL);
        m_server->waitForFinished(5000);
    }
}

QStringList PrivatePostgres::psqlArguments(const QString& sql) const
{
    return {QStringLiteral("-h"),
            m_dir.path(),
            QStringLiteral("-p"),
            QString::number(m_port),
            QStringLiteral("-U"),
            QStringLiteral("qv"),
            QStringLiteral("-d"),
            QStringLiteral("postgres"),
            QStringLiteral("-v"),
            QStringLiteral("ON_ERROR_STOP=1"),
            QStringLiteral("-At"),
            QStringLiteral("-c"),
            sql};
}

QByteArray PrivatePostgres::psql(const QString& sql)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("secret-pw"));
    process.setProcessEnvironment(environment);
    process.start(m_bin + QStringLiteral("/psql"), psqlArguments(sql));
    if (!process.waitForFinished(30000) || process.exitCode() != 0) {
        return {};
    }
    return process.readAllStandardOutput();
}

std::unique_ptr<QProcess> PrivatePostgres::psqlRunning(const QString& sql)
{
    auto process = std::make_unique<QProcess>();
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("PGPASSWORD"), QStringLiteral("secret-pw"));
    process->setProcessEnvironment(environment);
    process->start(m_bin + QStringLiteral("/psql"), psqlArguments(sql));
    process->waitForStarted(10000);
    return process;
}

void PrivatePostgres::signalAll(int signal)
{
    if (!m_server || m_server->state() == QProcess::NotRunning) {
        return;
    }
    const qint64 postmaster = m_server->processId();
    // The server's own processes: the postmaster and its children.
    for (const QString& entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs)) {
        bool isPid = false;
        const qint64 pid = entry.toLongLong(&isPid);
        if (!isPid || pid == postmaster) {
            continue;
        }
        QFile stat(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!stat.open(QIODevice::ReadOnly)) {
            continue;
        }
        // "pid (name) state ppid ...": the name may hold spaces, so after the last ')'.
        const QByteArray line = stat.readAll();
        const QList<QByteArray> after = line.mid(line.lastIndexOf(')') + 2).split(' ');
        if (after.size() > 1 && after[1].toLongLong() == postmaster) {
            ::kill(pid_t(pid), signal);
        }
    }
    ::kill(pid_t(postmaster), signal);
}

void PrivatePostgres::freeze()
{
    signalAll(SIGSTOP);
}

void PrivatePostgres::thaw()
{
    signalAll(SIGCONT);
}
