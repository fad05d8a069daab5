// The window's register thread on a register this account may only read (an auditor's
// copy on a read-only disk): its history and its status are read, and an entry is refused
// with the reason rather than lost.
#include "register_store.h"
#include "register_worker.h"
#include "tmpfs_mount.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace qv;

class RegisterWorkerTest : public QObject
{
    Q_OBJECT

private slots:
    void aRegisterOnAReadOnlyDiskIsStillRead();
};

void RegisterWorkerTest::aRegisterOnAReadOnlyDiskIsStillRead()
{
    QTemporaryDir dir;
    const QString folder = dir.filePath("ro");
    // The register is placed on its own small tmpfs so that this folder alone can later be
    // remounted read-only.
    TmpfsMount mount(folder, "size=1m");
    if (!mount.mounted()) {
        // Mounting needs rights the machine may lack, so the test is skipped there rather than
        // failed.
        QSKIP("cannot mount a tmpfs here");
    }
    const QString file = folder + "/register.sqlite";
    {
        // The store exists only inside this block, so it goes out of scope before the disk is
        // remounted read-only.
        auto store = Register::open(file);
        for (const char* tag : {"LT-1", "LT-2"}) {
            RegisterEntry entry;
            entry.action = QStringLiteral("write");
            entry.tag = QString::fromLatin1(tag);
            store->append(entry);
        }
    }
    QVERIFY(mount.remountReadOnly());

    RegisterWorker worker;
    worker.setContext(file, RecordContext{});
    QObject receiver;
    bool answered = false;
    QList<RegisterEntry> entries;
    // The non-empty starting text makes the isEmpty checks fail unless a callback has really
    // cleared it.
    QString failure = QStringLiteral("no answer");
    worker.history({}, 10, &receiver, [&](const QList<RegisterEntry>& found, const QString& why) {
        entries = found;
        failure = why;
        answered = true;
    });
    // QTRY_VERIFY keeps the event loop turning while it waits for the callback to set answered.
    QTRY_VERIFY(answered);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(entries.size(), 2);
    // LT-2 was appended last but comes first, so history lists the newest entry first.
    QCOMPARE(entries.first().tag, QStringLiteral("LT-2"));

    answered = false;
    qint64 counted = -1;
    worker.status(&receiver,
                  [&](const std::optional<RegisterWorker::Status>& status, const QString& why) {
                      // A missing status leaves -1, which can never match the expected count of 2.
                      counted = status ? status->entries : -1;
                      failure = why;
                      answered = true;
                  });
    QTRY_VERIFY(answered);
    QVERIFY2(failure.isEmpty(), qPrintable(failure));
    QCOMPARE(counted, 2);

    answered = false;
    RegisterEntry entry;
    entry.action = QStringLiteral("write");
    worker.record(entry, &receiver, [&](const QString& why, qint64) {
        failure = why;
        answered = true;
    });
    QTRY_VERIFY(answered);
    // The write must come back refused, with a reason that names the read-only disk.
    QVERIFY2(failure.contains("read-only disk"), qPrintable(failure));
}

// Runs without a GUI application, since this test uses no widgets.
QTEST_GUILESS_MAIN(RegisterWorkerTest)
#include "tst_register_worker.moc"
