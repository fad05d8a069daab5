#pragma once

#include "command_builder.h"
#include "profile.h"

#include <QDateTime>
#include <QDialog>
#include <QList>
#include <QString>

#include <optional>

class QLabel;
class QPushButton;
class QTableWidget;
class Tmainform1;

namespace qv {

class FormLine;

// Compare with Unit... and Compare with File...: the 14 settings as the form labels
// them, the window's value beside the unit's (read now) or the file's, differences
// marked (numbers compared as numbers). From a unit comparison the operator can write
// just the differing settings (through the write engine) or copy the unit's values into
// the fields. Nothing is sent but the parameter read, until the operator asks.
//
// A unit comparison names the port it read and when. It holds only until anything but a
// query is sent on the line (from the form, Write All or this window) or the port closes
// or is lost: from then on it is marked out of date and writes and copies nothing until
// the unit is read again.
class CompareWindow : public QDialog
{
    Q_OBJECT
public:
    CompareWindow(Tmainform1& form, FormLine& line);

    void compareWithUnit();
    void compareWithFile();
    // Compares the fields with a profile already loaded; `source` names it.
    void compareWithProfile(const ProfileSettings& settings, const QString& source);

    void writeDiffering();
    void copyUnitValues();

    enum Column { SettingColumn, WindowColumn, OtherColumn, DiffersColumn };
    QTableWidget* table() const { return m_table; }
    QString statusText() const;
    QPushButton* writeButton() const { return m_write; }
    QPushButton* copyButton() const { return m_copy; }
    QPushButton* againButton() const { return m_refresh; }
    // The write commands whose settings differ, in the form's order.
    QList<Command> differingCommands() const;
    // A unit's values are shown and nothing has made them out of date since the read.
    bool isCurrentUnitComparison() const;

signals:
    void writeRequested(const QList<qv::Command>& commands);

private:
    void showSide(bool unit);
    void fill();
    void readFailed(const QString& why);
    void onFrameSent(const QByteArray& frame);
    void markOutOfDate(const QString& why);

    Tmainform1& m_form;
    FormLine& m_line;
    QLabel* m_status;
    QTableWidget* m_table;
    QPushButton* m_write;
    QPushButton* m_copy;
    QPushButton* m_refresh;
    bool m_fromUnit = false;
    bool m_reading = false;
    std::optional<ProfileSettings> m_other;
    // The unit's port as typed and when its answer came.
    QString m_readPort;
    QDateTime m_readAt;
    // Why the unit's values no longer hold; empty while they do.
    QString m_outOfDate;
};

} // namespace qv
