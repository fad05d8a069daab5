/*
 * Per-test set-up for CLI tests against simulators: QTest calls init before each test to make a
 * fresh temporary folder, and cleanup after it to stop every simulator the test started and remove
 * the folder. startSim keeps each SimProcess in m_sims until then.
 */
#include "cli_sim_fixture.h"

void CliSimFixture::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

void CliSimFixture::cleanup()
{
    for (auto& sim : m_sims) {
        QVERIFY(sim->stop());
    }
    m_sims.clear();
    m_dir.reset();
}

SimProcess& CliSimFixture::startSim(const QStringList& options)
{
    m_sims.push_back(std::make_unique<SimProcess>(options));
    SimProcess& sim = *m_sims.back();
    // Only a warning: the simulator is returned anyway, and the test's own checks fail on it.
    if (!sim.isRunning() || sim.address().isEmpty()) {
        qWarning("the simulator did not start");
    }
    return sim;
}

QString CliSimFixture::writeFile(const QString& name, const QByteArray& bytes)
{
    const QString path = m_dir->filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly)) {
        file.write(bytes);
    }
    return path;
}

QMap<QString, QString> CliSimFixture::simSettings(SimProcess& sim)
{
    const QMap<QString, QString> config = sim.config();
    QMap<QString, QString> settings;
    // Each profile key takes the simulator value named in kSimKeys; a name missing from the config
    // gives an empty string.
    for (const auto& [profileKey, simKey] : kSimKeys) {
        settings.insert(profileKey, config.value(simKey));
    }
    return settings;
}
