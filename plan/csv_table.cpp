/*
 * Turns UTF-8 CSV bytes into a header and rows tagged with their starting line, throwing CsvError
 * with "header" or "row N" in front on any malformed input. The separator is chosen from the
 * header line alone. Then a single pass over the characters fills cells, with quoted fields able
 * to hold separators, doubled quotes and newlines. The line counter advances on newlines inside
 * quotes too, so row numbers follow the text's physical lines.
 */
#include "csv_table.h"

#include <QStringDecoder>

#include <algorithm>

namespace qv {

namespace {

// The separator the header line uses outside quotes: ';' when it has more of them than
// commas (a spreadsheet in a locale with the decimal comma), else ','.
QChar detectSeparator(QStringView text)
{
    qsizetype commas = 0;
    qsizetype semicolons = 0;
    bool quoted = false;
    for (const QChar c : text) {
        if (c == u'"') {
            // Toggling on each quote means a doubled quote toggles twice and leaves the state
            // unchanged.
            quoted = !quoted;
        } else if (!quoted && (c == u'\n' || c == u'\r')) {
            break;
        } else if (!quoted && c == u',') {
            ++commas;
        } else if (!quoted && c == u';') {
            ++semicolons;
        }
    }
    // A tie, including none of either, picks the comma.
    return semicolons > commas ? u';' : u',';
}

[[noreturn]] void fail(int row, const QString& why)
{
    const QString where = row == 0 ? QStringLiteral("header") : QStringLiteral("row %1").arg(row);
    throw CsvError((where + QStringLiteral(": ") + why).toStdString());
}

} // namespace

CsvTable readCsv(const QByteArray& bytes, int maxRows)
{
    // Stateless decoding means any invalid sequence shows in hasError after the one decode call.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString text = decoder.decode(bytes);
    if (decoder.hasError()) {
        throw CsvError("not UTF-8 text (save the sheet as \"CSV UTF-8\")");
    }
    QStringView rest(text);
    // The byte-order mark is dropped before separator detection, so it never joins the first
    // header cell.
    if (rest.startsWith(QChar(0xFEFF))) {
        rest = rest.mid(1);
    }
    const QChar separator = detectSeparator(rest);

    CsvTable table;
    QStringList cells;
    QString cell;
    bool inQuotes = false;
    bool afterQuote = false;  // a quoted field has closed; only a separator or end may follow
    bool cellStarted = false; // the current cell has a character or opened a quote
    int line = 0;             // 0: the header, then the row numbers
    int rowStart = 0;         // the row a record began on
    const auto endCell = [&] {
        // trimmed() also strips blanks at the ends of a quoted field's own text.
        cells.append(cell.trimmed());
        cell.clear();
        afterQuote = false;
        cellStarted = false;
    };
    const auto endRecord = [&] {
        endCell();
        if (rowStart == 0) {
            table.header = cells;
        } else {
            // Rows holding only separators or blanks are skipped, but they still advance the line
            // count.
            const bool empty = std::all_of(cells.begin(), cells.end(),
                                           [](const QString& c) { return c.isEmpty(); });
            if (!empty) {
                // Fewer cells than the header is accepted; more is an error.
                if (cells.size() > table.header.size()) {
                    fail(rowStart, QStringLiteral("%1 cells, the header has %2")
                                       .arg(cells.size())
                                       .arg(table.header.size()));
                }
                // The check comes before appending, so exactly maxRows rows are accepted. With
                // maxRows 0, the first data row fails.
                if (table.rows.size() == maxRows) {
                    fail(rowStart, QStringLiteral("more than %1 rows").arg(maxRows));
                }
                table.rows.append({rowStart, cells});
            }
        }
        cells.clear();
        rowStart = ++line;
    };

    for (qsizetype i = 0; i < rest.size(); ++i) {
        const QChar c = rest[i];
        if (inQuotes) {
            if (c == u'"') {
                if (i + 1 < rest.size() && rest[i + 1] == u'"') {
                    cell += u'"';
                    ++i;
                } else {
                    inQuotes = false;
                    afterQuote = true;
                }
            } else {
                // Only '\n' counts as a line, so "\r\n" inside quotes counts once.
                if (c == u'\n') {
                    ++line;
                }
                cell += c;
            }
            continue;
        }
        if (c == separator) {
            endCell();
        } else if (c == u'\r' || c == u'\n') {
            // "\r\n" ends one record, and a lone '\r' ends one too.
            if (c == u'\r' && i + 1 < rest.size() && rest[i + 1] == u'\n') {
                ++i;
            }
            endRecord();
        } else if (afterQuote) {
            // Blanks after a closing quote are tolerated until the separator.
            if (!c.isSpace()) {
                fail(rowStart,
                     QStringLiteral("text after a closing quote in cell %1").arg(cells.size() + 1));
            }
        } else if (c == u'"' && !cellStarted) {
            inQuotes = true;
            cellStarted = true;
            cell.clear(); // blanks before the opening quote are not part of the field
        } else {
            cell += c;
            cellStarted = cellStarted || !c.isSpace();
        }
    }
    if (inQuotes) {
        fail(rowStart, QStringLiteral("a quoted field is not closed"));
    }
    // This catches a last record without a final newline. After a newline both cell and cells are
    // empty, so no extra record is added, while afterQuote keeps a final empty quoted field.
    if (!cell.isEmpty() || !cells.isEmpty() || afterQuote) {
        endRecord();
    }
    return table;
}

} // namespace qv
