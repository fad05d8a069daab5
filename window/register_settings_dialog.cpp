/*
 * Edits the operator name, register location and reason held by a FormRegister, and shows whether
 * the named register can be used. The constructor builds the fields and calls reload(), which
 * copies the settings in use into them and calls check(). check() asks a fresh RegisterWorker for
 * the register's status; when the answer arrives, it fills the status line and records whether a
 * reason is required. accept() keeps the dialog open while a reason is required and the reason
 * field is blank; otherwise it hands all three texts to FormRegister::setSettings.
 */
#include "register_settings_dialog.h"

#include "file_chooser.h"
#include "form_register.h"
#include "register_entry.h"
#include "register_location.h"
#include "register_worker.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QVBoxLayout>

namespace qv {

RegisterSettingsDialog::RegisterSettingsDialog(FormRegister& records, QWidget* parent)
    : QDialog(parent), m_records(records), m_operator(new QLineEdit(this)),
      m_location(new QLineEdit(this)), m_reason(new QLineEdit(this)),
      m_reasonLabel(new QLabel(tr("Reason:"), this)), m_status(new QLabel(this))
{
    setObjectName(QStringLiteral("registerSettings"));
    setWindowTitle(tr("Register Settings"));
    m_operator->setObjectName(QStringLiteral("registerOperator"));
    m_operator->setMaxLength(200);
    m_location->setObjectName(QStringLiteral("registerLocation"));
    m_reason->setObjectName(QStringLiteral("registerReason"));
    m_reason->setMaxLength(10000);
    m_status->setObjectName(QStringLiteral("registerStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // While the operator field is empty it shows what accountName() returns.
    m_operator->setPlaceholderText(accountName());

    auto* browse = new QPushButton(tr("File..."), this);
    browse->setObjectName(QStringLiteral("registerBrowse"));
    auto* byDefault = new QPushButton(tr("Default"), this);
    byDefault->setObjectName(QStringLiteral("registerDefault"));
    connect(browse, &QPushButton::clicked, this, &RegisterSettingsDialog::chooseFileLocation);
    // Default empties the field and checks at once; an empty text resolves through
    // chosenRegisterLocation to the same place the placeholder shows.
    connect(byDefault, &QPushButton::clicked, this, [this] {
        m_location->clear();
        check();
    });
    // editingFinished fires on Enter or loss of focus, not on each keystroke, so a register is
    // opened once per finished edit rather than once per character typed.
    connect(m_location, &QLineEdit::editingFinished, this, &RegisterSettingsDialog::check);

    auto* place = new QHBoxLayout;
    place->addWidget(m_location, 1);
    place->addWidget(browse);
    place->addWidget(byDefault);
    auto* form = new QFormLayout;
    form->addRow(tr("Operator:"), m_operator);
    form->addRow(tr("Register:"), place);
    form->addRow(m_reasonLabel, m_reason);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &RegisterSettingsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(m_status);
    layout->addWidget(buttons);
    resize(560, 220);
    reload();
}

QString RegisterSettingsDialog::statusText() const
{
    return m_status->text();
}

void RegisterSettingsDialog::reload()
{
    m_operator->setText(m_records.operatorSetting());
    m_location->setText(m_records.locationSetting());
    // The placeholder is the location an empty field resolves to.
    m_location->setPlaceholderText(chosenRegisterLocation({}));
    m_reason->setText(m_records.reason());
    check();
}

void RegisterSettingsDialog::chooseFileLocation()
{
    const QString path = chooseFile(this, FileChoice::Open, tr("Register File"),
                                    tr("Registers (*.sqlite);;All files (*)"));
    // A cancelled chooser gives an empty path; the field then keeps its text and no check runs.
    if (path.isEmpty())
        return;
    m_location->setText(path);
    check();
}

// Opens the register named on the register's own thread; the answer fills the status.
void RegisterSettingsDialog::check()
{
    const QString location = chosenRegisterLocation(m_location->text().trimmed());
    // The comparison is on resolved locations, so two texts that resolve to the same place are
    // checked once. Because "Checking..." fills the status at once, a check already under way also
    // stops a repeat.
    if (location == m_checkedLocation && !m_status->text().isEmpty())
        return;
    m_checkedLocation = location;
    m_status->setText(tr("Checking %1...").arg(location));
    // Each check gets a number, and an answer whose number is no longer the latest is dropped. If
    // checks 1 and 2 start in turn and check 1 answers last, check 2's status stays on screen.
    const int check = ++m_check;
    // A worker of its own: the register in use stays as it is until OK.
    auto* worker = new RegisterWorker(this);
    // setContext is queued before status(), and the worker runs requests in order, so the status
    // read is that of this location.
    worker->setContext(location, m_records.context());
    worker->status(this, [this, check, worker](const std::optional<RegisterWorker::Status>& status,
                                               const QString& why) {
        // The worker is freed after every answer, stale or not; its destructor closes the register
        // on the worker's thread.
        worker->deleteLater();
        if (check != m_check)
            return;
        // A register that cannot be opened counts as requiring no reason, so accept() does not
        // hold on it.
        m_requiresReason = status && status->requiresReason;
        m_reasonLabel->setText(m_requiresReason ? tr("Reason (required):") : tr("Reason:"));
        m_status->setText(status
                              ? tr("%1: %n entries; %2", nullptr, int(status->entries))
                                    .arg(status->location, status->requiresReason
                                                               ? tr("every change needs a reason")
                                                               : tr("a reason is optional"))
                              : tr("This register cannot be used: %1").arg(why));
        emit checked();
    });
}

void RegisterSettingsDialog::accept()
{
    // m_requiresReason holds the answer of the latest check that has come back. A reason of spaces
    // only counts as blank.
    if (m_requiresReason && m_reason->text().trimmed().isEmpty()) {
        m_status->setText(tr("This register requires a reason for every change: give one."));
        m_reason->setFocus();
        return;
    }
    // The untrimmed texts are stored; trimming served only the blank test above.
    m_records.setSettings(m_operator->text(), m_location->text(), m_reason->text());
    QDialog::accept();
}

} // namespace qv
