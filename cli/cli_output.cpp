/*
 * Formats what the ports, read and diff verbs print: the serial port listing as an aligned text
 * table or as indented JSON, and one line per setting difference. Unknown port fields show as "-"
 * in the table and as null in JSON.
 */
#include "cli_output.h"

#include "json_text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <array>

namespace qv::cli {

namespace {

QString orDash(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QJsonValue orNull(const QString& text)
{
    // An empty field becomes JSON null, never "".
    return text.isEmpty() ? QJsonValue() : QJsonValue(text);
}

} // namespace

QString portsTable(const QList<FoundPort>& ports)
{
    using Row = std::array<QString, 5>;
    // The header row takes part in the width pass, so each column is at least as wide as its
    // heading.
    QList<Row> rows = {{"DEVICE", "DESCRIPTION", "MAKER", "SERIAL", "USB"}};
    for (const FoundPort& port : ports) {
        rows.append({port.name, orDash(port.description), orDash(port.manufacturer),
                     orDash(port.serialNumber), orDash(port.usbId())});
    }
    std::array<qsizetype, 5> widths = {};
    for (const Row& row : rows) {
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    QString table;
    for (const Row& row : rows) {
        QString line;
        for (std::size_t i = 0; i < row.size(); ++i) {
            // Every column but the last is padded to its widest cell plus two spaces: with device
            // names at most 12 wide, DESCRIPTION starts at column 14; the last column is left
            // unpadded.
            line += i + 1 < row.size() ? row[i].leftJustified(widths[i] + 2) : row[i];
        }
        table += line + u'\n';
    }
    return table;
}

QByteArray portsJson(const QList<FoundPort>& ports)
{
    QJsonArray array;
    for (const FoundPort& port : ports) {
        array.append(QJsonObject{{"device", port.name},
                                 {"description", orNull(port.description)},
                                 {"manufacturer", orNull(port.manufacturer)},
                                 {"serial_number", orNull(port.serialNumber)},
                                 {"usb_id", orNull(port.usbId())}});
    }
    return QJsonDocument(array).toJson(QJsonDocument::Indented);
}

QString differenceLine(const SettingDifference& difference)
{
    return QStringLiteral("%1: profile %2, instrument %3")
        .arg(difference.key, jsonQuoted(difference.profile), jsonQuoted(difference.instrument));
}

} // namespace qv::cli
