#pragma once

// What the tests of qv418k-cli against running simulators share: simulators started and
// stopped per test, a temporary folder, the simulator's settings in profile keys.
#include "cli_run.h"
#include "profile.h"
#include "sim_process.h"

#include <QDateTime>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSerialPort>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>

#include <cerrno>
#include <cstring>
#include <memory>
#include <signal.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <vector>

// A well-formed monitor row: an ISO time and four readings, the address 001.
inline bool isReadingRow(const QString& line)
{
    const QStringList fields = line.split(u',');
    if (fields.size() != 5 || fields[1] != QLatin1String("001")) {
        return false;
    }
    if (!QDateTime::fromString(fields[0], Qt::ISODateWithMs).isValid()) {
        return false;
    }
    for (int i = 2; i < 5; ++i) {
        bool number = false;
        fields[i].toDouble(&number);
        if (!number) {
            return false;
        }
    }
    return true;
}

// What the simulator's `show` calls each profile setting, and how it shows it.
inline const QList<QPair<QString, QString>> kSimKeys = {
    {"address", "address"},          {"baud_rate", "baud"},      {"parity", "parity"},
    {"output_variable", "variable"}, {"output_4ma", "ma4"},      {"output_20ma", "ma20"},
    {"ad1_urv", "ad1urv"},           {"ad1_lrv", "ad1lrv"},      {"ad1_start", "ad1start"},
    {"ad2_urv", "ad2urv"},           {"ad2_lrv", "ad2lrv"},      {"ad2_start", "ad2start"},
    {"ad1_fine_tuning", "pz1"},      {"ad2_fine_tuning", "pz2"},
};

// A configuration other than the simulator's factory one, in the instrument's form.
inline const QList<QPair<QString, QString>> kOtherSettings = {
    {"address", "042"},    {"baud", "4"},       {"parity", "2"},     {"variable", "1"},
    {"ma4", "03.50"},      {"ma20", "19.75"},   {"ad1urv", "120.5"}, {"ad1lrv", "-01.5"},
    {"ad1start", "002.0"}, {"ad2urv", "080.0"}, {"ad2lrv", "010.0"}, {"ad2start", "011.5"},
    {"pz1", "150"},        {"pz2", "007"},
};

// The three sets and the answers of a unit whose every frame was answered "OK".
inline const QString kAllConfirmed = " (confirmed: all 14 settings; refused: none; sent without an "
                                     "answer, may have been applied: none; not "
                                     "sent: none; each write answered OK)";

// Each of the seven frames' answers in a result line, in the window's order.
inline QString answersOf(const QStringList& answers)
{
    const QStringList steps = {"address",
                               "baud_rate parity",
                               "output_variable output_4ma output_20ma",
                               "ad1_urv ad1_lrv ad1_start",
                               "ad2_urv ad2_lrv ad2_start",
                               "ad1_fine_tuning",
                               "ad2_fine_tuning"};
    QStringList parts;
    for (qsizetype i = 0; i < answers.size(); ++i) {
        parts << steps[i] + ": answered " + answers[i];
    }
    return parts.join(QStringLiteral(", "));
}

// The profile keys from the n-th on, in the window's order: a "not sent" set.
inline QString keysFrom(qsizetype first)
{
    QStringList keys;
    for (qsizetype i = first; i < kSimKeys.size(); ++i) {
        keys << kSimKeys[i].first;
    }
    return keys.join(QStringLiteral(", "));
}

class CliSimFixture : public QObject
{
    Q_OBJECT
protected:
    SimProcess& startSim(const QStringList& options = {});
    QString writeFile(const QString& name, const QByteArray& bytes);
    // The simulator's configuration in profile keys.
    QMap<QString, QString> simSettings(SimProcess& sim);

    std::vector<std::unique_ptr<SimProcess>> m_sims;
    std::unique_ptr<QTemporaryDir> m_dir;

private slots:
    void init();
    void cleanup();
};
