#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;

namespace qv {

class FormRegister;

// Register Settings: who records the window's changes (the operator's name; empty: the
// account's), where (the default file, another SQLite file, or postgresql://...), and
// why (a reason, which a register may require). The name and the place are kept between
// runs; the reason for this run. The register named is opened to show how it stands
// (its entries, whether it requires a reason, or why it cannot be used).
class RegisterSettingsDialog : public QDialog
{
    Q_OBJECT
public:
    RegisterSettingsDialog(FormRegister& records, QWidget* parent);

    // Fills the fields from the settings in use and checks the register.
    void reload();
    QLineEdit* operatorField() const { return m_operator; }
    QLineEdit* locationField() const { return m_location; }
    QLineEdit* reasonField() const { return m_reason; }
    QString statusText() const;

public slots:
    void accept() override;

signals:
    // The register named has been checked (its status shown).
    void checked();

private:
    void check();
    void chooseFileLocation();

    FormRegister& m_records;
    QLineEdit* m_operator;
    QLineEdit* m_location;
    QLineEdit* m_reason;
    QLabel* m_reasonLabel;
    QLabel* m_status;
    bool m_requiresReason = false;
    QString m_checkedLocation;
    int m_check = 0;
};

} // namespace qv
