/*
 * Converts a reading into the JSON object a register entry keeps, and reads such objects back.
 * entryReadings stores the three values and the UTC time. readingValues lists the values in a
 * fixed order and then any others, and readingsText joins them into one line with the time. Both
 * readers leave the time key out of the values.
 */
#include "entry_readings.h"

#include "register_entry.h"

#include <QJsonValue>

#include <algorithm>
#include <chrono>

namespace qv {

namespace {

const char* const kValueOrder[] = {"UTODV", "AD01", "AD02"};

} // namespace

QJsonObject entryReadings(const Reading& reading)
{
    // The reading's time is cut to whole milliseconds and made a UTC QDateTime before storedTime
    // formats it.
    return QJsonObject{
        {"UTODV", QString::fromStdString(reading.utodv)},
        {"AD01", QString::fromStdString(reading.ad01)},
        {"AD02", QString::fromStdString(reading.ad02)},
        {kReadingsTakenAt,
         storedTime(QDateTime::fromMSecsSinceEpoch(
             std::chrono::duration_cast<std::chrono::milliseconds>(reading.time.time_since_epoch())
                 .count(),
             Qt::UTC))},
    };
}

std::optional<QDateTime> readingsTakenAt(const QJsonObject& readings)
{
    // A missing key gives an empty string, which parses to an invalid time, so both absent and
    // malformed times give none.
    const QDateTime time = QDateTime::fromString(
        readings.value(QLatin1String(kReadingsTakenAt)).toString(), Qt::ISODateWithMs);
    if (!time.isValid())
        return std::nullopt;
    return time;
}

QList<std::pair<QString, QString>> readingValues(const QJsonObject& readings)
{
    QList<std::pair<QString, QString>> values;
    // Known keys come first, in kValueOrder. The second loop adds the rest in QJsonObject's
    // key-sorted order, skipping the known keys and the time.
    for (const char* key : kValueOrder) {
        if (readings.contains(QLatin1String(key)))
            values.append(
                {QLatin1String(key), readings.value(QLatin1String(key)).toVariant().toString()});
    }
    for (auto it = readings.begin(); it != readings.end(); ++it) {
        const QString key = it.key();
        if (key == QLatin1String(kReadingsTakenAt) ||
            std::any_of(std::begin(kValueOrder), std::end(kValueOrder),
                        [&key](const char* known) { return key == QLatin1String(known); }))
            continue;
        values.append({key, it.value().toVariant().toString()});
    }
    return values;
}

QString readingsText(const QJsonObject& readings)
{
    QStringList parts;
    for (const auto& [key, value] : readingValues(readings))
        parts << key + u' ' + value;
    if (parts.isEmpty())
        return {};
    const std::optional<QDateTime> taken = readingsTakenAt(readings);
    return parts.join(QStringLiteral(", ")) +
           (taken ? QStringLiteral("; taken at ") + shownTime(*taken)
                  : QStringLiteral("; time not recorded"));
}

} // namespace qv
