#pragma once

#include "change_recorder.h"
#include "command_builder.h"
#include "profile.h"
#include "reading.h"
#include "write_engine.h"

#include <QByteArray>
#include <QJsonObject>
#include <QMap>
#include <QObject>
#include <QString>

#include <memory>
#include <optional>

class QDialog;
class QLabel;
class QTimer;
class Tmainform1;

namespace qv {

class RegisterWorker;

// The window's side of the register: who records (the operator's name, the register's
// place, both kept between runs; the reason, for this run), what this run knows of each
// unit (its identification and the settings last read from it, the as-found of the next
// change), and the entries of the form's own "Set" buttons.
//
// A Set button sends its frame as it always has; as it leaves, a started entry (the
// values sent, the frame about to be answered) goes to the register's thread, and once
// the answer has settled, or the answer's wait is over, the result entry (the frame, the
// unit's answer) that names it. So a window killed between the frame and its answer
// still leaves the frame's trace; a window closed meanwhile records the frame as sent
// without an answer. An entry the register cannot take is reported once, in a notice
// beside the form that blocks nothing; the notice comes back only after an entry has
// been kept again.
//
// The real-time readings this run took of a unit (the form's Real-Time Data, Live
// Readings' polls) are kept with their time; the entries of that unit carry the latest,
// until another unit is identified on the port.
class FormRegister : public QObject
{
    Q_OBJECT
public:
    explicit FormRegister(Tmainform1& form);
    ~FormRegister() override;

    RegisterWorker& worker() { return *m_worker; }

    // As set in Register Settings (empty: the account's name, the default register).
    QString operatorSetting() const { return m_operator; }
    QString locationSetting() const { return m_location; }
    QString reason() const { return m_reason; }
    // Keeps the operator and the register's place with QSettings; the reason is kept for
    // this run only. The register is opened again with them.
    void setSettings(const QString& operatorName, const QString& location, const QString& reason);
    // What entries are made with: the operator (or the account) and the register in use.
    QString operatorName() const;
    QString location() const;
    RecordContext context() const;

    // What this run knows of the unit on a port.
    struct KnownUnit
    {
        QString identification;                  // empty: not read
        std::optional<ProfileSettings> settings; // none: not read (as-found unknown)
        QJsonObject readings; // the latest real-time readings (entry_readings.h); empty: none
    };
    KnownUnit knownUnit(const QString& port) const;
    void unitIdentified(const QString& port, const QString& identification);
    void unitRead(const QString& port, const ProfileSettings& settings);
    // After a write: the read-back is now the last read; without one, what the unit holds
    // is unknown again.
    void unitWritten(const QString& port, const WriteResult& result);
    // A complete real-time reading of the unit on the port.
    void unitReadingTaken(const QString& port, const Reading& reading);

    // The notice beside the form; null until an entry could not be kept.
    QDialog* notice() const { return m_notice; }
    QString noticeText() const;

signals:
    // A Set button's entry: its number, or why it was not kept.
    void setRecorded(qint64 entry, const QString& why);
    void settingsChanged();

private:
    struct PendingSet
    {
        Command command = Command::WriteAddress;
        QByteArray frame;
        QString port;
        ProfileSettings values; // the form's fields when the frame was built
        bool answered = false;
        QByteArray answer;
        // The change as its started entry has it; its number is set on the register's
        // thread, where the result entry reads it.
        std::shared_ptr<UnitChange> change;
        qint64 id = 0; // which Set, for reporting it once
    };

    void onCommandSent(Command command, const QByteArray& frame);
    void onFrameSent(const QByteArray& frame);
    void onChunk();
    void onSettled();
    void finishSet();
    void recordSet(const PendingSet& set);
    void setNotRecorded(const QString& why, qint64 setId);
    void applyContext();

    Tmainform1& m_form;
    RegisterWorker* m_worker;
    QString m_operator;
    QString m_location;
    QString m_reason;
    QMap<QString, KnownUnit> m_units; // by port
    std::optional<PendingSet> m_pendingSet;
    QTimer* m_answerWait;
    QDialog* m_notice = nullptr;
    QLabel* m_noticeText = nullptr;
    bool m_noticeShown = false;
    int m_unrecorded = 0;
    qint64 m_sets = 0;           // Sets made in this run
    qint64 m_lastUnrecorded = 0; // the last Set counted in m_unrecorded
    QString m_lastFailure;
};

// The register's settings as kept between runs.
QString storedOperatorName();
QString storedRegisterLocation();

} // namespace qv
