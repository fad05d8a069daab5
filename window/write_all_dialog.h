#pragma once

#include "change_recorder.h"
#include "command_builder.h"
#include "profile.h"
#include "write_engine.h"

#include <QDialog>
#include <QList>
#include <QStringList>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableWidget;
class Tmainform1;

namespace qv {

class FormLine;

// Write All Settings (and the writing of chosen settings from Compare): the form's
// fields go to the unit frame by frame through the write engine, then are read back.
// Shows progress ("Step 3 of 8: AD1 URV, AD1 LRV, AD1 Starting Point"), can be
// cancelled between frames, and ends with a row per setting: what became of its frame
// (confirmed, sent without an answer, not sent), the unit's answer, and after the
// read-back whether the unit holds the window's value (numbers compared as numbers).
// Fields that cannot be sent stop it before anything is sent, named by their labels.
class WriteAllDialog : public QDialog
{
    Q_OBJECT
public:
    WriteAllDialog(Tmainform1& form, FormLine& line);

    // `action` names the change in the register ("write all", "write differing").
    void run(const QList<Command>& commands, const QString& action);
    void cancel();
    bool isRunning() const { return m_engine != nullptr || m_waiting; }

    // The table's columns.
    enum Column { SettingColumn, WindowColumn, UnitColumn, AnswerColumn, ResultColumn };
    QTableWidget* table() const { return m_table; }
    QString statusText() const;
    QProgressBar* progress() const { return m_progress; }
    QPushButton* cancelButton() const { return m_cancel; }

signals:
    void finished(const qv::WriteResult& result);
    // The change's result entry: its number, or why it was not kept.
    void recorded(qint64 entry, const QString& why);

protected:
    // Closing (or Escape) while frames go out cancels instead, between two frames.
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    void identify(const QString& action, const QStringList& keys);
    void record(const QString& action, const QStringList& keys);
    void begin();
    void recordResult(const WriteResult& result);
    void onStepStarted(int index, int count, const QStringList& keys);
    void onStepAnswered(int index, const QByteArray& answer);
    void onFinished(const WriteResult& result);
    void fillRows(const WriteResult& result);
    int rowOf(const QString& key) const;
    void setCell(int row, int column, const QString& text);

    Tmainform1& m_form;
    FormLine& m_line;
    QLabel* m_status;
    QProgressBar* m_progress;
    QTableWidget* m_table;
    QPushButton* m_cancel;
    QPushButton* m_close;
    WriteEngine* m_engine = nullptr;
    bool m_waiting = false;   // for the identification, the register or the line
    bool m_recording = false; // for the register's started entry
    int m_attempt = 0;        // answers from the register for an earlier run are stale
    UnitChange m_change;      // startedAs > 0 once the started entry is kept
    QList<WriteStep> m_steps;
    ProfileSettings m_written;
};

} // namespace qv
