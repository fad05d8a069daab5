#pragma once

#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A PostgreSQL server of the test's own: a cluster made with initdb in a temporary
// folder, the server listening only on a Unix socket in it (no TCP), logins by password.
// Run as the account "postgres" when the test runs as root (the server refuses root),
// started and stopped by its process id.
class PrivatePostgres
{
public:
    PrivatePostgres();
    ~PrivatePostgres();

    // Why no server could be made (no PostgreSQL installed, ...); empty when it runs.
    QString problem() const { return m_problem; }
    // postgresql://qv:PASSWORD@localhost:PORT/postgres?host=SOCKETDIR
    QString location(const QString& password = QStringLiteral("secret-pw")) const;
    bool start();
    // Stops the server (fast shutdown, SIGINT) and waits for it.
    void stop();
    // Runs SQL through psql as the cluster's owner; its output, or empty on failure.
    QByteArray psql(const QString& sql);
    // The same, left running (a transaction holding a lock); stopped by its process id
    // when the returned process is deleted.
    std::unique_ptr<QProcess> psqlRunning(const QString& sql);
    // Stops (SIGSTOP) and continues (SIGCONT) the server and every process of it: a
    // server that takes connections and then answers nothing.
    void freeze();
    void thaw();

private:
    QStringList psqlArguments(const QString& sql) const;
    void signalAll(int signal);
    QStringList asOwner(const QString& program, const QStringList& arguments) const;

    QTemporaryDir m_dir;
    QString m_bin;
    QString m_problem;
    std::unique_ptr<QProcess> m_server;
    int m_port = 54329;
};
