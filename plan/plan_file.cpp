/*
 * Reads a plan file into rows of text cells, from either CSV or JSON, and refuses the whole file
 * on the first structural error. loadPlan() reads the bytes through readRegularFile(), and
 * parsePlan() picks the parser by the first non-blank character. Both parsers check their columns
 * with checkColumns() against planColumns() and fill each PlanRow through take(). Every refusal is
 * a PlanError whose text starts with the plan's path; the values themselves are judged later by
 * checkPlan().
 */
#include "plan_file.h"

#include "csv_table.h"
#include "profile.h"
#include "safe_file.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>

namespace qv {

namespace {

// Setting keys in settingsTable() order.
QStringList settingKeys()
{
    QStringList keys;
    for (const Setting& field : settingsTable()) {
        keys << QString::fromLatin1(field.key);
    }
    return keys;
}

// A name from the file as a message shows it: cut to 40 characters, control characters
// escaped, so one line stays one readable line.
QString shownName(const QString& name)
{
    // The name is cut to 40 characters before escaping; a longer name ends in ... before the
    // closing quote.
    QString shown;
    for (const QChar c : name.left(40)) {
        shown += c.unicode() < 0x20 || c.unicode() == 0x7F
                     ? QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'))
                     : QString(c);
    }
    return u'"' + shown + (name.size() > 40 ? QStringLiteral("...\"") : QStringLiteral("\""));
}

[[noreturn]] void fail(const QString& path, const QString& why)
{
    // Every refusal goes through here, giving "PATH: why" as the PlanError text.
    throw PlanError((path + QStringLiteral(": ") + why).toStdString());
}

// Fills a row from one cell; `column` is known.
void take(PlanRow& row, const QString& column, const QString& value)
{
    // The six fixed columns fill their own fields; any other column is a setting key, since
    // checkColumns() has already refused the rest.
    if (column == QLatin1String(kTagColumn)) {
        row.tag = value;
    } else if (column == QLatin1String(kPortColumn)) {
        row.port = value;
    } else if (column == QLatin1String(kProfileColumn)) {
        row.profile = value;
    } else if (column == QLatin1String(kBusColumn)) {
        row.bus = value;
    } else if (column == QLatin1String(kModbusPortColumn)) {
        row.modbusPort = value;
    } else if (column == QLatin1String(kBroadcastColumn)) {
        row.broadcastText = value;
        // Only yes, in any case, allows the broadcast address; the raw text is kept so checkPlan()
        // can report anything other than yes or no.
        row.allowBroadcast = value.compare(QLatin1String("yes"), Qt::CaseInsensitive) == 0;
    } else if (!value.isEmpty()) {
        row.overrides.insert(column, value);
    }
}

// Every unknown column, all named at once; a column given twice is refused too.
void checkColumns(const QString& path, const QStringList& columns, const QString& where)
{
    const QStringList known = planColumns();
    QStringList unknown, repeated;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        if (!known.contains(columns[i])) {
            unknown << shownName(columns[i]);
        } else if (columns.indexOf(columns[i]) < i) {
            repeated << shownName(columns[i]);
        }
    }
    // Unknown columns are reported first; when both kinds occur, only the unknown ones are named.
    if (!unknown.isEmpty()) {
        fail(path, QStringLiteral("%1unknown column%2 %3 (a plan takes %4)")
                       .arg(where, unknown.size() > 1 ? QStringLiteral("s") : QString(),
                            unknown.join(QStringLiteral(", ")),
                            planColumns().join(QStringLiteral(", "))));
    }
    if (!repeated.isEmpty()) {
        fail(path, QStringLiteral("%1column given twice: %2")
                       .arg(where, repeated.join(QStringLiteral(", "))));
    }
}

Plan fromCsv(const QByteArray& bytes, const QString& path)
{
    CsvTable table;
    try {
        table = readCsv(bytes, kMaxPlanRows);
    } catch (const CsvError& error) {
        fail(path, QString::fromStdString(error.what()));
    }
    QStringList header;
    for (const QString& column : table.header) {
        // Header names are lowercased, so Tag and TAG both work; JSON keys are taken as written.
        header << column.toLower();
    }
    // A single empty header cell is refused as an empty plan before the column check would call it
    // an unknown column.
    if (header.size() == 1 && header.first().isEmpty()) {
        fail(path, QStringLiteral("empty (a plan starts with a header row: tag,port,...)"));
    }
    checkColumns(path, header, QStringLiteral("header: "));
    if (!header.contains(QLatin1String(kTagColumn))) {
        fail(path, QStringLiteral("header: no \"tag\" column (every row names its unit)"));
    }
    Plan plan{path, {}};
    plan.rows.reserve(table.rows.size());
    for (const CsvRow& csvRow : table.rows) {
        PlanRow row;
        row.number = csvRow.number;
        // readCsv() refuses a row with more cells than the header, so header[i] exists; a shorter
        // row leaves its last columns unset.
        for (qsizetype i = 0; i < csvRow.cells.size(); ++i) {
            take(row, header[i], csvRow.cells[i]);
        }
        plan.rows.append(row);
    }
    return plan;
}

// A cell of a JSON plan: text, or a number written as JSON writes it.
QString jsonCell(const QString& path, int number, const QString& key, const QJsonValue& value)
{
    if (value.isString()) {
        // Text is trimmed; a number gives its shortest form, 9600 as 9600 and 0.5 as 0.5; true or
        // false is taken for the broadcast column only; null counts as an empty cell.
        return value.toString().trimmed();
    }
    if (value.isDouble() && std::isfinite(value.toDouble())) {
        return QString::number(value.toDouble(), 'g', QLocale::FloatingPointShortest);
    }
    if (value.isBool() && key == QLatin1String(kBroadcastColumn)) {
        return value.toBool() ? QStringLiteral("yes") : QStringLiteral("no");
    }
    if (value.isNull()) {
        return {};
    }
    // Arrays, objects, and true or false outside the broadcast column end here.
    fail(path, QStringLiteral("units[%1].%2: must be text or a number").arg(number).arg(key));
}

Plan fromJson(const QByteArray& bytes, const QString& path)
{
    QJsonParseError error;
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError) {
        fail(path,
             QStringLiteral("not JSON (%1 at byte %2)").arg(error.errorString()).arg(error.offset));
    }
    // A top level that is not an object gives an empty one, which the format check refuses.
    const QJsonObject top = document.object();
    for (auto it = top.begin(); it != top.end(); ++it) {
        if (it.key() != QLatin1String("format") && it.key() != QLatin1String("version") &&
            it.key() != QLatin1String("units")) {
            fail(path, QStringLiteral("unknown key %1 (a plan has format, version and units)")
                           .arg(shownName(it.key())));
        }
    }
    // Compared as JSON values, so the format must be that exact string, and below the version must
    // be that exact number.
    if (top.value(QLatin1String("format")) != QJsonValue(QString::fromLatin1(kPlanFormat))) {
        fail(path, QStringLiteral("format: not a plan of this program (expected \"%1\")")
                       .arg(QString::fromLatin1(kPlanFormat)));
    }
    if (top.value(QLatin1String("version")) != QJsonValue(kPlanVersion)) {
        fail(path, QStringLiteral("version: this program reads version %1").arg(kPlanVersion));
    }
    const QJsonValue units = top.value(QLatin1String("units"));
    if (!units.isArray()) {
        fail(path, QStringLiteral("units: must be a list of objects, one per unit"));
    }
    const QJsonArray list = units.toArray();
    // The row limit is checked before any row is read, as readCsv() does for CSV.
    if (list.size() > kMaxPlanRows) {
        fail(path, QStringLiteral("units: more than %1 rows").arg(kMaxPlanRows));
    }
    Plan plan{path, {}};
    plan.rows.reserve(list.size());
    for (qsizetype i = 0; i < list.size(); ++i) {
        // Rows count from 1, as in units[1] in messages, matching the CSV numbering.
        const int number = int(i) + 1;
        if (!list[i].isObject()) {
            fail(path, QStringLiteral("units[%1]: must be an object").arg(number));
        }
        const QJsonObject object = list[i].toObject();
        // A JSON object cannot hold a key twice, so only unknown keys can fail here.
        checkColumns(path, object.keys(), QStringLiteral("units[%1]: ").arg(number));
        PlanRow row;
        row.number = number;
        for (auto it = object.begin(); it != object.end(); ++it) {
            take(row, it.key(), jsonCell(path, number, it.key(), it.value()));
        }
        plan.rows.append(row);
    }
    return plan;
}

} // namespace

QStringList planColumns()
{
    // The six fixed columns come first, then each setting key; messages list the columns in this
    // order.
    return QStringList{
               QString::fromLatin1(kTagColumn),       QString::fromLatin1(kPortColumn),
               QString::fromLatin1(kProfileColumn),   QString::fromLatin1(kBusColumn),
               QString::fromLatin1(kBroadcastColumn), QString::fromLatin1(kModbusPortColumn)} +
           settingKeys();
}

Plan parsePlan(const QByteArray& bytes, const QString& path)
{
    QByteArrayView start(bytes);
    // The byte-order mark and surrounding blanks are dropped only to choose the parser; the full
    // bytes are passed on unchanged.
    if (start.startsWith("\xEF\xBB\xBF")) {
        start = start.sliced(3);
    }
    start = start.trimmed();
    // A plan whose first non-blank character is { is read as JSON; anything else, an empty file
    // included, is read as CSV.
    return start.startsWith('{') ? fromJson(bytes, path) : fromCsv(bytes, path);
}

Plan loadPlan(const QString& path)
{
    QByteArray bytes;
    try {
        bytes = readRegularFile(path, kMaxPlanBytes);
    } catch (const FileError& error) {
        // File errors become PlanError, so callers catch one type for any unusable plan.
        throw PlanError(error.what());
    }
    return parsePlan(bytes, path);
}

} // namespace qv
