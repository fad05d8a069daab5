#pragma once

#include "command_builder.h"
#include "profile.h"

#include <QDialog>
#include <QList>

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
    // The write commands whose settings differ, in the form's order.
    QList<Command> differingCommands() const;

signals:
    void writeRequested(const QList<qv::Command>& commands);

private:
    void fill();
    void readFailed(const QString& why);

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
};

} // namespace qv
