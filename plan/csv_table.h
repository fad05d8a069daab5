#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <stdexcept>

namespace qv {

// A table read from CSV as spreadsheets save it: a UTF-8 byte-order mark is skipped,
// lines end in CR LF or LF, the separator is ',' or ';' (whichever the first line uses
// outside quotes; ',' when it has neither), and a field in double quotes may hold the
// separator, line breaks and doubled quotes. Rows are numbered from 1 for the first line
// after the header; a field that spans lines keeps its row's number.
struct CsvRow
{
    int number = 0; // 1 for the first row under the header
    QStringList cells;
};

struct CsvTable
{
    QStringList header;
    QList<CsvRow> rows; // empty rows (no cell holds anything) are left out
};

// Why a text is no table; what() is one line naming where.
class CsvError : public std::runtime_error
{
public:
    using std::runtime_error::runtime_error;
};

// Reads the table; more than `maxRows` rows (empty ones not counted) is refused before
// the rest is read. Throws CsvError for a quote left open, text after a closing quote,
// a row with more cells than the header, or bytes that are not UTF-8.
CsvTable readCsv(const QByteArray& bytes, int maxRows);

} // namespace qv
