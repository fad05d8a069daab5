/*
 * Shows the form's fields beside either a fresh Parameter Read answer from the unit or a loaded
 * profile, row by row, and lets a current unit comparison be written back or copied into the
 * fields. compareWithUnit reads through FormLine: it acquires the line, exchanges one read, and
 * releases the line on either outcome. compareWithFile and compareWithProfile fill in a file's
 * side instead. fill() redraws the table, the status and the buttons from m_other, m_fromUnit and
 * m_outOfDate. The link's signals call markOutOfDate, which blocks writing and copying until the
 * unit is read again.
 */
#include "compare_window.h"

#include "bring_to_front.h"
#include "file_chooser.h"
#include "form_extras.h"
#include "form_register.h"
#include "link_exchange.h"
#include "mainform1.h"
#include "parameter_answer.h"
#include "serial_link.h"
#include "setting_compare.h"
#include "settings_table_view.h"
#include "shown_bytes.h"
#include "unit_actions.h"

#include <QDialogButtonBox>
#include <QFileInfo>
#include <QLabel>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <exception>

namespace qv {

CompareWindow::CompareWindow(Tmainform1& form, FormLine& line)
    : QDialog(&form), m_form(form), m_line(line), m_status(new QLabel(this)),
      m_table(new QTableWidget(int(settingsTable().size()), 4, this)),
      m_write(new QPushButton(tr("Write Differing Settings"), this)),
      m_copy(new QPushButton(tr("Copy Unit Values to Fields"), this)),
      m_refresh(new QPushButton(tr("Compare Again"), this))
{
    setObjectName(QStringLiteral("compareWindow"));
    m_status->setObjectName(QStringLiteral("compareStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_table->setObjectName(QStringLiteral("compareTable"));
    setUpSettingsTableView(*m_table);
    m_write->setObjectName(QStringLiteral("compareWrite"));
    m_copy->setObjectName(QStringLiteral("compareCopy"));
    m_refresh->setObjectName(QStringLiteral("compareAgain"));
    // Every cell gets an item up front, so the item() calls in fill() and setText never meet an
    // empty cell.
    for (int row = 0; row < m_table->rowCount(); ++row) {
        for (int column = 0; column < m_table->columnCount(); ++column)
            m_table->setItem(row, column, new QTableWidgetItem);
        m_table->item(row, SettingColumn)->setText(settingsTable()[row].labelText());
    }
    // What makes a unit's values out of date, heard in one place: the link reports every
    // frame that leaves, whoever sent it, and the end of the port.
    SerialLink& link = form.link();
    connect(&link, &SerialLink::frameSent, this, &CompareWindow::onFrameSent);
    connect(&link, &SerialLink::closed, this,
            [this] { markOutOfDate(tr("the port was closed after the unit was read")); });
    connect(&link, &SerialLink::connectionLost, this,
            [this] { markOutOfDate(tr("the connection was lost after the unit was read")); });
    connect(m_write, &QPushButton::clicked, this, &CompareWindow::writeDiffering);
    connect(m_copy, &QPushButton::clicked, this, &CompareWindow::copyUnitValues);
    // With a unit shown this reads the unit again. With a file shown it only compares the current
    // fields with the profile already held, without reloading the file.
    connect(m_refresh, &QPushButton::clicked, this, [this] {
        if (m_fromUnit)
            compareWithUnit();
        else
            fill();
    });

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Close, this);
    buttons->addButton(m_write, QDialogButtonBox::ActionRole);
    buttons->addButton(m_copy, QDialogButtonBox::ActionRole);
    buttons->addButton(m_refresh, QDialogButtonBox::ActionRole);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::close);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(m_status);
    layout->addWidget(m_table);
    layout->addWidget(buttons);
    resize(560, 480);
}

QString CompareWindow::statusText() const
{
    return m_status->text();
}

void CompareWindow::showSide(bool unit)
{
    m_fromUnit = unit;
    m_table->setHorizontalHeaderLabels(
        {tr("Setting"), tr("Window"), unit ? tr("Unit") : tr("File"), QString()});
    m_refresh->setText(unit ? tr("Read Again") : tr("Compare Again"));
}

void CompareWindow::compareWithUnit()
{
    setWindowTitle(tr("Compare with Unit"));
    bringToFront(*this);
    // A read already under way is not doubled; the call only brings the window forward.
    if (m_reading)
        return;
    showSide(true);
    // The old unit values and any out-of-date reason go before the read, so the table shows the
    // window's side alone until the answer comes.
    m_other.reset();
    m_outOfDate.clear();
    m_readPort = m_form.link().portName();
    fill();
    if (!m_form.PortOpen()) {
        m_status->setText(tr("The unit cannot be read: the port is not open."));
        return;
    }
    m_status->setText(tr("Reading the unit..."));
    m_reading = true;
    // acquire returns false when the line is taken by a write, and the read is then never sent.
    // m_reading is set before this call and cleared again on refusal.
    const bool acquired = m_line.acquire([this] {
        m_line.exchange().exchange(
            buildCommand(Command::ParameterRead, {}),
            [this](const QByteArray& answer) {
                // Both the answer and the failure handlers clear m_reading and release the line,
                // so a failed read does not keep the line taken.
                m_reading = false;
                m_line.release();
                QString problem;
                // The read time is stamped when the answer arrives, even if the answer proves
                // unusable.
                m_readAt = QDateTime::currentDateTime();
                m_other = settingsFromAnswer(answer, &problem);
                if (!m_other) {
                    readFailed(tr("its answer cannot be used (%1)").arg(problem));
                    return;
                }
                // The as-found of a change written from here.
                m_form.extras().records().unitRead(m_readPort, *m_other);
                fill();
            },
            [this](const ExchangeFailure& failure) {
                m_reading = false;
                m_line.release();
                readFailed(failure.message);
            });
    });
    if (!acquired) {
        m_reading = false;
        m_status->setText(tr("The unit cannot be read while settings are being written."));
    }
}

void CompareWindow::readFailed(const QString& why)
{
    // Dropping m_other before fill() empties the unit column and hides the differences. The status
    // line is then overwritten with the failure.
    m_other.reset();
    fill();
    m_status->setText(tr("The unit could not be read: %1").arg(why));
}

void CompareWindow::compareWithFile()
{
    // A pending unit answer would later replace whatever file side was loaded here, so no file is
    // chosen meanwhile.
    if (m_reading) {
        show();
        raise();
        return; // the unit's answer is still coming; its table comes first
    }
    const QString path = chooseFile(&m_form, FileChoice::Open, tr("Compare with File"),
                                    tr("Instrument profiles (*.json);;All files (*)"));
    if (path.isEmpty())
        return;
    try {
        // loadProfile failures arrive as exceptions. Their text is shown in a window switched to
        // the file side with no values.
        compareWithProfile(loadProfile(path).settings, QFileInfo(path).fileName());
    } catch (const std::exception& failure) {
        setWindowTitle(tr("Compare with File"));
        showSide(false);
        m_other.reset();
        fill();
        m_status->setText(
            tr("The file cannot be compared: %1").arg(QString::fromUtf8(failure.what())));
        show();
    }
}

void CompareWindow::compareWithProfile(const ProfileSettings& settings, const QString& source)
{
    setWindowTitle(tr("Compare with File: %1").arg(source));
    showSide(false);
    m_other = settings;
    fill();
    bringToFront(*this);
}

// The window's values as they are now beside the other side's.
void CompareWindow::fill()
{
    // Each Setting names a ProfileSettings member through a member pointer, so one loop covers
    // every row. A row can differ only when another side exists.
    const ProfileSettings window = fromFieldSnapshot(m_form.fields());
    int differing = 0;
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const Setting& field = settingsTable()[row];
        const QString mine = window.*field.member;
        m_table->item(row, WindowColumn)->setText(mine);
        const QString other = m_other ? m_other.value().*field.member : QString();
        m_table->item(row, OtherColumn)->setText(other);
        const bool differs = m_other && !sameSettingValue(field, mine, other);
        differing += differs ? 1 : 0;
        m_table->item(row, DiffersColumn)->setText(differs ? tr("differs") : QString());
        markDifferingRow(*m_table, row, differs);
    }
    m_table->resizeColumnsToContents();
    const QString side = m_fromUnit ? tr("the unit") : tr("the file");
    // Without another side the status is left as the caller set it, for example the read or
    // failure message.
    if (m_other) {
        m_status->setText(differing == 0 ? tr("The window and %1 agree in all %2 settings.")
                                               .arg(side)
                                               .arg(settingsTable().size())
                                         : tr("%n setting(s) differ between the window and %1.",
                                              nullptr, differing)
                                               .arg(side));
        // The port and time are added after the agree or differ sentence.
        if (m_fromUnit)
            m_status->setText(m_status->text() + u' ' +
                              tr("(unit on %1, read at %2)")
                                  .arg(m_readPort, m_readAt.toString(QStringLiteral("HH:mm:ss"))));
        // The out-of-date reason goes on a line of its own above the rest.
        if (m_fromUnit && !m_outOfDate.isEmpty())
            m_status->setText(tr("Out of date: %1. Nothing here can be written or copied until "
                                 "\"Read Again\".")
                                  .arg(m_outOfDate) +
                              u'\n' + m_status->text());
    }
    // The write and copy buttons appear only for a unit comparison. Write also needs at least one
    // differing row.
    m_write->setVisible(m_fromUnit);
    m_copy->setVisible(m_fromUnit);
    m_write->setEnabled(isCurrentUnitComparison() && differing > 0);
    m_copy->setEnabled(isCurrentUnitComparison());
}

bool CompareWindow::isCurrentUnitComparison() const
{
    return m_fromUnit && m_other.has_value() && m_outOfDate.isEmpty();
}

void CompareWindow::onFrameSent(const QByteArray& frame)
{
    // Queries, the Parameter Read included, leave the unit's values valid; any other frame on the
    // link, whoever sent it, makes them stale.
    if (!isQueryFrame(bytesView(frame)))
        markOutOfDate(tr("something was written to the unit after it was read"));
}

// A unit read still under way counts too: its answer may predate what was written.
void CompareWindow::markOutOfDate(const QString& why)
{
    // Only the first reason is kept. A reason that comes while a read is pending is kept without
    // redrawing, and the answer's fill() then shows it as out of date.
    if (!m_fromUnit || !m_outOfDate.isEmpty() || (!m_other && !m_reading))
        return;
    m_outOfDate = why;
    if (m_other)
        fill();
}

QList<Command> CompareWindow::differingCommands() const
{
    QList<Command> commands;
    if (!m_other)
        return commands;
    const ProfileSettings window = fromFieldSnapshot(m_form.fields());
    // Several settings may share one write command; each command is listed once, in
    // settingsTable() order. For example, two differing settings that share a command give a
    // single entry.
    for (const Setting& field : settingsTable()) {
        if (!sameSettingValue(field, window.*field.member, m_other.value().*field.member) &&
            !commands.contains(field.command))
            commands << field.command;
    }
    return commands;
}

void CompareWindow::writeDiffering()
{
    // The guard is checked again because this is public and callable without the button.
    if (!isCurrentUnitComparison())
        return;
    const QList<Command> commands = differingCommands();
    if (!commands.isEmpty())
        emit writeRequested(commands);
}

void CompareWindow::copyUnitValues()
{
    if (!isCurrentUnitComparison())
        return;
    // After the copy the fields equal the unit's values, so the redraw finds no difference and
    // disables writing.
    m_form.setFields(toFieldSnapshot(*m_other));
    fill();
    m_status->setText(tr("The unit's values are now in the window's fields (nothing was "
                         "sent)."));
}

} // namespace qv
