/*
 * Builds the History window and runs its two queries. The first lists register entries that match
 * a filter, a page at a time, from the register worker; the second fetches the full entry behind a
 * clicked row and shows it as text plus a settings table. Listing by the open unit first asks the
 * unit for its identification over the form's line, then lists by it; listing by tag goes straight
 * to the register. Each answer arrives in a callback that compares the request number captured
 * when it was sent with the current one, so an answer overtaken by a newer search or a newer row
 * is dropped. Text from the register passes through cellText before it reaches any label or cell.
 */
#include "history_window.h"

#include "certificate_output.h"
#include "command_builder.h"
#include "entry_readings.h"
#include "form_register.h"
#include "mainform1.h"
#include "parameter_answer.h"
#include "register_worker.h"
#include "serial_link.h"
#include "settings_table.h"

#include <QBrush>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSplitter>
#include <QTableWidget>
#include <QVBoxLayout>

namespace qv {

namespace {

// A text from the register, as one line of a table cell: control characters shown as
// \xHH (a stranger's register must not lay out the window), cut when long.
QString cellText(const QString& text, qsizetype limit = 120)
{
    QString out;
    // Walks only the first limit characters, so a 10000-character tag costs no more than the cut.
    // Each code below 0x20, or equal to 0x7f, becomes a four-character escape: a tab shows as
    // \x09.
    for (const QChar c : text.left(limit)) {
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            out += QString::asprintf("\\x%02X", c.unicode());
        else
            out += c;
    }
    // The ellipsis depends on the original length: a text of exactly limit characters is shown
    // whole, and one of limit+1 characters shows its first limit characters followed by three
    // dots.
    return text.size() > limit ? out + QStringLiteral("...") : out;
}

QTableWidgetItem* item(const QString& text)
{
    auto* cell = new QTableWidgetItem(text);
    // Cells are read-only. openRow and showMore read the entry number back from the Entry cell's
    // text.
    cell->setFlags(cell->flags() & ~Qt::ItemIsEditable);
    return cell;
}

QString valueOf(const std::optional<ProfileSettings>& settings, const Setting& field)
{
    // Reads the field's member through the table's pointer-to-member. An absent set of settings
    // gives the translated word unknown for every row.
    return settings ? (*settings).*field.member : HistoryWindow::tr("unknown");
}

} // namespace

// Qt::Window with the form as parent makes History its own top-level window, deleted with the
// form; every widget below is parented to this window. The list's 9 columns and the settings
// table's 5 must match the Column and SettingsColumn enums, which index them.
HistoryWindow::HistoryWindow(Tmainform1& form, FormRegister& records)
    : QWidget(&form, Qt::Window), m_form(form), m_records(records), m_client(form.lineOwner()),
      m_tag(new QLineEdit(this)), m_unit(new QPushButton(tr("Unit on the Open Port"), this)),
      m_show(new QPushButton(tr("Show Tag"), this)), m_status(new QLabel(this)),
      m_list(new QTableWidget(0, 9, this)), m_more(new QPushButton(tr("More"), this)),
      m_entryText(new QLabel(this)), m_settings(new QTableWidget(0, 5, this)),
      m_certificate(new QPushButton(tr("Certificate..."), this))
{
    setObjectName(QStringLiteral("historyWindow"));
    setWindowTitle(tr("History"));
    m_tag->setObjectName(QStringLiteral("historyTag"));
    m_tag->setPlaceholderText(tr("Tag"));
    m_tag->setMaxLength(10000);
    m_unit->setObjectName(QStringLiteral("historyUnit"));
    m_show->setObjectName(QStringLiteral("historyShowTag"));
    m_status->setObjectName(QStringLiteral("historyStatus"));
    m_status->setWordWrap(true);
    m_status->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_list->setObjectName(QStringLiteral("historyList"));
    m_list->setHorizontalHeaderLabels({tr("Entry"), tr("Time"), tr("Operator"), tr("Action"),
                                       tr("Result"), tr("Tag"), tr("Identification"), tr("Port"),
                                       tr("Reason")});
    m_list->verticalHeader()->hide();
    m_list->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setWordWrap(false);
    m_list->horizontalHeader()->setStretchLastSection(true);
    m_more->setObjectName(QStringLiteral("historyMore"));
    m_more->setEnabled(false);
    m_entryText->setObjectName(QStringLiteral("historyEntry"));
    m_entryText->setWordWrap(true);
    // Plain text keeps any markup stored in an entry from being rendered as rich text.
    m_entryText->setTextFormat(Qt::PlainText);
    m_entryText->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_settings->setObjectName(QStringLiteral("historySettings"));
    m_settings->setHorizontalHeaderLabels(
        {tr("Setting"), tr("As found"), tr("Sent"), tr("As left"), tr("Changed")});
    m_settings->verticalHeader()->hide();
    m_settings->horizontalHeader()->setStretchLastSection(true);
    m_certificate->setObjectName(QStringLiteral("historyCertificate"));
    m_certificate->setEnabled(false);

    connect(m_unit, &QPushButton::clicked, this, &HistoryWindow::showOpenUnit);
    connect(m_show, &QPushButton::clicked, this, [this] { showTag(m_tag->text()); });
    connect(m_tag, &QLineEdit::returnPressed, this, [this] { showTag(m_tag->text()); });
    connect(m_more, &QPushButton::clicked, this, &HistoryWindow::showMore);
    // Both signals may fire for one click; openRow skips a row whose entry is already shown.
    connect(m_list, &QTableWidget::cellActivated, this, [this](int row, int) { openRow(row); });
    connect(m_list, &QTableWidget::cellClicked, this, [this](int row, int) { openRow(row); });
    connect(m_certificate, &QPushButton::clicked, this, &HistoryWindow::certificate);

    auto* top = new QHBoxLayout;
    top->addWidget(m_unit);
    top->addSpacing(12);
    top->addWidget(m_tag, 1);
    top->addWidget(m_show);
    auto* listPane = new QWidget(this);
    auto* listLayout = new QVBoxLayout(listPane);
    listLayout->setContentsMargins(0, 0, 0, 0);
    listLayout->addWidget(m_list);
    listLayout->addWidget(m_more, 0, Qt::AlignLeft);
    auto* entryPane = new QWidget(this);
    auto* entryLayout = new QVBoxLayout(entryPane);
    entryLayout->setContentsMargins(0, 0, 0, 0);
    entryLayout->addWidget(m_entryText);
    entryLayout->addWidget(m_settings);
    entryLayout->addWidget(m_certificate, 0, Qt::AlignLeft);
    auto* split = new QSplitter(Qt::Vertical, this);
    split->addWidget(listPane);
    split->addWidget(entryPane);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(m_status);
    layout->addWidget(split, 1);
    resize(820, 640);
}

QString HistoryWindow::statusText() const
{
    return m_status->text();
}

QString HistoryWindow::entryText() const
{
    return m_entryText->text();
}

void HistoryWindow::showOpenUnit()
{
    // The request number is bumped before the port check, so even a click with no port open makes
    // a pending list answer or identification stale.
    ++m_request;
    m_client.abandon();
    // Both callbacks capture the port name read here, so the status and unitIdentified name the
    // port the query went to.
    const QString port = m_form.link().portName();
    if (!m_form.PortOpen()) {
        m_status->setText(tr("No port is open: open the unit's port, or type a tag."));
        return;
    }
    m_status->setText(tr("Reading the identification of the unit on %1...").arg(port));
    const int request = m_request;
    m_client.exchange(
        buildCommand(Command::LinkTest, {}),
        [this, request, port](const QByteArray& answer) {
            if (request != m_request)
                return;
            QString problem;
            const std::optional<QString> identification =
                identificationFromAnswer(answer, &problem);
            if (!identification) {
                m_status->setText(
                    tr("The unit on %1 gave no identification: %2").arg(port, problem));
                return;
            }
            // The identification is recorded against the port in the form's register first, and
            // then used as the list filter.
            m_records.unitIdentified(port, *identification);
            showIdentification(*identification);
        },
        [this, request, port](const ExchangeFailure& failure) {
            if (request != m_request)
                return;
            m_status->setText(
                tr("The unit on %1 could not be identified: %2").arg(port, failure.message));
        });
}

void HistoryWindow::showTag(const QString& tag)
{
    // A blank or whitespace-only tag starts no search and leaves the current list in place.
    // Otherwise the trimmed tag is the filter, and the status shows at most 60 characters of it.
    if (tag.trimmed().isEmpty()) {
        m_status->setText(tr("Type a tag first."));
        return;
    }
    HistoryFilter filter;
    filter.tag = tag.trimmed();
    list(filter, tr("tag \"%1\"").arg(cellText(filter.tag, 60)));
}

void HistoryWindow::showIdentification(const QString& identification)
{
    HistoryFilter filter;
    filter.identification = identification;
    list(filter, tr("unit \"%1\"").arg(cellText(identification, 60)));
}

void HistoryWindow::list(const HistoryFilter& filter, const QString& what)
{
    m_filter = filter;
    m_what = what;
    // Clearing the rows and the open entry before fetch makes a new filter start from an empty
    // list. showMore calls fetch without this, so its page is appended.
    m_list->setRowCount(0);
    clearEntry();
    fetch();
}

void HistoryWindow::showMore()
{
    if (m_list->rowCount() == 0)
        return;
    // Pages arrive newest first, so the last row is the oldest listed. Its entry number becomes
    // the filter's before bound; the filter's other fields stay as list set them.
    m_filter.before = m_list->item(m_list->rowCount() - 1, EntryColumn)->text().toLongLong();
    fetch();
}

void HistoryWindow::fetch()
{
    // Shares m_request with showOpenUnit, so starting a list also makes an identification still
    // awaited stale.
    const int request = ++m_request;
    m_client.abandon();
    // More stays disabled while a page is awaited, so the same page cannot be asked for twice.
    m_more->setEnabled(false);
    m_status->setText(tr("Searching the register for %1...").arg(m_what));
    m_records.worker().history(
        m_filter, kPage, this,
        [this, request](const QList<RegisterEntry>& entries, const QString& why) {
            if (request != m_request)
                return;
            // A failed read keeps the rows already listed and leaves More disabled. listed is
            // still emitted, so a listener learns that the page has ended.
            if (!why.isEmpty()) {
                m_status->setText(tr("The register cannot be read: %1").arg(why));
                emit listed();
                return;
            }
            for (const RegisterEntry& entry : entries) {
                const int row = m_list->rowCount();
                m_list->insertRow(row);
                m_list->setItem(row, EntryColumn, item(QString::number(entry.sequence)));
                m_list->setItem(row, TimeColumn, item(shownTime(entry.time)));
                m_list->setItem(row, OperatorColumn, item(cellText(entry.operatorName)));
                m_list->setItem(row, ActionColumn, item(cellText(entry.action)));
                m_list->setItem(row, ResultColumn, item(cellText(entry.result)));
                m_list->setItem(row, TagColumn, item(cellText(entry.tag)));
                m_list->setItem(row, IdentificationColumn, item(cellText(entry.identification)));
                m_list->setItem(row, PortColumn, item(cellText(entry.port)));
                m_list->setItem(row, ReasonColumn, item(cellText(entry.reason)));
            }
            // A full page means older entries may remain. With exactly 200 matching entries, More
            // stays enabled after the first page; the second fetch returns none, adds no rows and
            // turns More off.
            const bool more = entries.size() == kPage;
            m_more->setEnabled(more);
            m_status->setText(
                m_list->rowCount() == 0
                    ? tr("No entry for %1 in %2.").arg(m_what, m_records.location())
                    : tr("%n entries for %1, newest first%2.", nullptr, m_list->rowCount())
                          .arg(m_what, more ? tr(" (More shows older ones)") : QString()));
            // Columns are sized only while the list holds at most one page: after a first page of
            // 200 rows they are sized, and once a later page brings the count to 201 or more they
            // keep their widths.
            if (m_list->rowCount() <= kPage)
                m_list->resizeColumnsToContents();
            emit listed();
        });
}

void HistoryWindow::openRow(int row)
{
    QTableWidgetItem* cell = m_list->item(row, EntryColumn);
    // A row without an Entry cell opens nothing.
    if (cell == nullptr)
        return;
    const qint64 sequence = cell->text().toLongLong();
    // Clicking the row of the entry already shown does nothing, so the double signal from one
    // click does not reload it.
    if (m_opened && m_opened->sequence == sequence)
        return;
    clearEntry();
    m_entryText->setText(tr("Opening entry %1...").arg(sequence));
    // Entries have their own counter, separate from the list's, so paging the list does not drop
    // an entry that is opening, while a click on another row does.
    const int request = ++m_entryRequest;
    m_records.worker().entry(
        sequence, this,
        [this, request, sequence](const std::optional<RegisterEntry>& entry, const QString& why) {
            if (request != m_entryRequest)
                return;
            if (!entry) {
                // No entry and no reason means the entry number was not found; a reason means the
                // register could not be read.
                m_entryText->setText(
                    why.isEmpty() ? tr("Entry %1 is no longer in the register.").arg(sequence)
                                  : tr("Entry %1 cannot be read: %2").arg(sequence).arg(why));
            } else {
                showEntry(*entry);
            }
            emit entryOpened();
        });
}

void HistoryWindow::clearEntry()
{
    // Bumping the entry counter makes any entry answer still in flight stale, so a new list or a
    // new row never shows an entry from before.
    ++m_entryRequest;
    m_opened.reset();
    m_entryText->clear();
    m_settings->setRowCount(0);
    m_certificate->setEnabled(false);
}

void HistoryWindow::showEntry(const RegisterEntry& entry)
{
    m_opened = entry;
    QStringList lines;
    lines << tr("Entry %1, %2: %3 by %4 on %5 (%6 %7)")
                 .arg(entry.sequence)
                 .arg(shownTime(entry.time), cellText(entry.action), cellText(entry.operatorName),
                      cellText(entry.host), cellText(entry.program), cellText(entry.version));
    lines << tr("Unit: %1; tag: %2; port: %3")
                 .arg(entry.identification.isEmpty() ? tr("not identified")
                                                     : cellText(entry.identification),
                      entry.tag.isEmpty() ? tr("none") : cellText(entry.tag), cellText(entry.port));
    lines << tr("Reason: %1")
                 .arg(entry.reason.isEmpty() ? tr("none given") : cellText(entry.reason, 400));
    lines << tr("Result: %1 (%2)").arg(cellText(entry.result), cellText(entry.resultDetail, 600));
    if (const QString readings = readingsText(entry.readings); !readings.isEmpty())
        lines << tr("Readings: %1").arg(cellText(readings, 400));
    for (const FrameRecord& frame : entry.frames) {
        lines << tr("Frame %1: %2; answer %3")
                     .arg(cellText(frame.frame, 80), cellText(frame.state),
                          frame.answer.isEmpty() ? tr("none") : cellText(frame.answer, 80));
    }
    m_entryText->setText(lines.join(u'\n'));

    QStringList changed;
    // Only the keys in the entry's changes() are marked, whatever the three value columns show.
    for (const SettingChange& change : entry.changes())
        changed << change.key;
    const auto& table = settingsTable();
    m_settings->setRowCount(int(table.size()));
    for (int row = 0; row < int(table.size()); ++row) {
        const Setting& field = table[row];
        const bool isChanged = changed.contains(QLatin1String(field.key));
        // As found always has a value, the word unknown when none was read. Sent and As left stay
        // blank when the entry has no such settings, so a blank cell and unknown mean different
        // things.
        const QString cells[] = {field.labelText(), cellText(valueOf(entry.asFound, field)),
                                 entry.intended ? cellText(valueOf(entry.intended, field))
                                                : QString(),
                                 entry.asLeft ? cellText(valueOf(entry.asLeft, field)) : QString(),
                                 isChanged ? tr("changed") : QString()};
        for (int column = 0; column < 5; ++column) {
            QTableWidgetItem* cell = item(cells[column]);
            // Every cell of a changed setting's row is bold and dark red, not only the Changed
            // column.
            if (isChanged) {
                QFont font = cell->font();
                font.setBold(true);
                cell->setFont(font);
                cell->setForeground(QBrush(Qt::darkRed));
            }
            m_settings->setItem(row, column, cell);
        }
    }
    m_settings->resizeColumnsToContents();
    // Certificate is enabled only once an entry is shown; clearEntry disables it again.
    m_certificate->setEnabled(true);
}

void HistoryWindow::certificate()
{
    if (!m_opened)
        return;
    // Whatever presentCertificate returns becomes the status text. With no entry open, the click
    // does nothing.
    m_status->setText(presentCertificate(*m_opened, m_records.location(), this));
}

} // namespace qv
