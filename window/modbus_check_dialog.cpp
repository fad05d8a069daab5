/*
 * Checks a unit over a second RS-485 port with MODBUS, using the address, baud rate and parity
 * held in the main form's fields. Building the dialog lists the system's serial ports. Check runs
 * startCheck: takeFields turns the form's fields into settings or a problem text, and only with
 * settings does a worker thread run modbus::checkUnit. When the thread finishes, showResult
 * formats that result. At most one check runs at a time; m_thread is non-null only while one does.
 */
#include "modbus_check_dialog.h"

#include "item_lists.h"
#include "mainform1.h"
#include "port_listing.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QThread>
#include <QVBoxLayout>

namespace qv {
namespace {

// The MODBUS Address field as a unit address; nullopt when it is none (empty, "000", "abc").
std::optional<int> fieldAddress(const std::string& text)
{
    bool ok = false;
    const int address = QString::fromStdString(text).trimmed().toInt(&ok);
    // After trimming, toInt reports failure for empty or non-numeric text, and a number outside
    // the MODBUS address range is refused as well.
    if (!ok || address < modbus::kLowestAddress || address > modbus::kHighestAddress) {
        return std::nullopt;
    }
    return address;
}

} // namespace

ModbusCheckDialog::ModbusCheckDialog(Tmainform1& form) : QDialog(&form), m_form(form)
{
    setObjectName(QStringLiteral("modbusCheckDialog"));
    setWindowTitle(tr("Check Modbus"));
    m_port = new QComboBox(this);
    m_port->setObjectName(QStringLiteral("modbusPort"));
    m_port->setEditable(true);
    m_port->setMinimumContentsLength(24);
    m_port->setAccessibleName(tr("RS-485 port"));
    m_settings = new QLabel(this);
    m_settings->setObjectName(QStringLiteral("modbusSettings"));
    m_result = new QLabel(tr("Not checked yet."), this);
    m_result->setObjectName(QStringLiteral("modbusResult"));
    m_result->setWordWrap(true);
    m_result->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_result->setMinimumWidth(380);
    // Room for the result and what to try, so the dialog does not jump with each result.
    m_result->setMinimumHeight(fontMetrics().lineSpacing() * 7);
    m_result->setAlignment(Qt::AlignTop | Qt::AlignLeft);

    auto* fields = new QFormLayout;
    fields->addRow(tr("RS-485 port:"), m_port);
    fields->addRow(tr("Unit:"), m_settings);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    m_checkButton = buttons->addButton(tr("Check"), QDialogButtonBox::ActionRole);
    m_checkButton->setObjectName(QStringLiteral("modbusCheckButton"));
    m_checkButton->setDefault(true);
    connect(m_checkButton, &QPushButton::clicked, this, &ModbusCheckDialog::startCheck);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(tr("Asks the unit over its RS-485 port (MODBUS RTU, through "
                                    "a second adapter) at the address, baud rate and parity "
                                    "in the form's fields."),
                                 this));
    layout->itemAt(0)->widget()->setProperty("wordWrap", true);
    layout->addLayout(fields);
    layout->addWidget(m_result);
    layout->addWidget(buttons);
    listPorts();
}

ModbusCheckDialog::~ModbusCheckDialog()
{
    // A check ends on its own within its time limit (under half a second).
    if (m_thread != nullptr) {
        // Waiting here keeps the dialog alive while the worker thread may still write
        // m_lastResult.
        m_thread->wait();
        delete m_thread;
    }
}

void ModbusCheckDialog::listPorts()
{
    // clear() empties an editable box's text, so the typed port is saved first and put back after
    // refilling.
    const QString typed = m_port->currentText();
    m_port->clear();
    for (const FoundPort& found : systemSerialPorts()) {
        m_port->addItem(found.name);
    }
    m_port->setCurrentText(typed);
}

void ModbusCheckDialog::takeFields()
{
    const FieldSnapshot fields = m_form.fields();
    const std::optional<int> address = fieldAddress(fields.station);
    const std::string baud = itemText(kBaudRateItems, fields.baudIndex);
    const std::string parity = itemText(kParityItems, fields.parityIndex);
    // Both outcomes are reset first, so settings from an earlier check never outlive a field that
    // has since gone bad.
    m_settingsToCheck.reset();
    m_fieldProblem.clear();
    // The address is judged first, so a bad address is reported even when baud rate and parity are
    // also missing.
    if (!address) {
        m_fieldProblem = tr("The MODBUS Address field holds \"%1\": a unit has an address "
                            "from 1 to 247.")
                             .arg(QString::fromStdString(fields.station));
    } else if (baud.empty() || parity.empty()) {
        m_fieldProblem = tr("Choose a baud rate and a parity in the form first.");
    } else {
        modbus::CheckSettings settings;
        settings.address = *address;
        // The baud item's text is read as a number, and the parity item's text is parsed into the
        // line's parity.
        settings.line = {std::stoi(baud), *modbus::parseParity(parity)};
        m_settingsToCheck = settings;
    }
    // The Unit row shows either the settings about to be checked or the reason none can be.
    m_settings->setText(m_settingsToCheck ? tr("address %1 at %2")
                                                .arg(m_settingsToCheck->address)
                                                .arg(QString::fromStdString(
                                                    modbus::describe(m_settingsToCheck->line)))
                                          : m_fieldProblem);
}

void ModbusCheckDialog::startCheck()
{
    // A press while a check is still running is ignored.
    if (m_thread != nullptr) {
        return;
    }
    takeFields();
    if (!m_settingsToCheck) {
        m_result->setText(m_fieldProblem + tr(" Nothing was sent."));
        // A check that sends nothing still emits checkFinished, so each press ends with that
        // signal.
        emit checkFinished();
        return;
    }
    const QString port = m_port->currentText().trimmed();
    if (port.isEmpty()) {
        m_result->setText(tr("Type or choose the RS-485 adapter's port first."));
        emit checkFinished();
        return;
    }
    // The thread captures its own copy of the settings, with the port and answer time added; it
    // writes only m_lastResult, which showResult reads after the thread has finished.
    modbus::CheckSettings settings = *m_settingsToCheck;
    settings.port = port.toStdString();
    settings.answerTime = m_answerTime;
    m_checkButton->setEnabled(false);
    m_result->setText(tr("Checking address %1 at %2 on %3...")
                          .arg(settings.address)
                          .arg(QString::fromStdString(modbus::describe(settings.line)), port));
    m_thread = QThread::create([this, settings] { m_lastResult = modbus::checkUnit(settings); });
    // Connected before start, so the finished signal cannot be missed.
    connect(m_thread, &QThread::finished, this, &ModbusCheckDialog::showResult);
    m_thread->start();
}

void ModbusCheckDialog::showResult()
{
    // deleteLater is used because this runs from the thread's own finished signal; clearing
    // m_thread lets a new check start.
    m_thread->deleteLater();
    m_thread = nullptr;
    m_checkButton->setEnabled(true);
    QString text = QString::fromStdString(m_lastResult.words);
    // The first letter is raised and a full stop added, so words "a b" become "A b.".
    text[0] = text[0].toUpper();
    text += u'.';
    if (!m_lastResult.passed) {
        QString advice = QString::fromStdString(m_lastResult.advice);
        advice[0] = advice[0].toUpper();
        text = tr("Failed: %1\nTry: %2.").arg(text, advice);
    } else {
        text = tr("Passed: %1").arg(text);
    }
    m_result->setText(text);
    // The dialog resizes to fit a longer result.
    adjustSize();
    emit checkFinished();
}

} // namespace qv
