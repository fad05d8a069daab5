#pragma once

#include "reading.h"

#include <QDateTime>
#include <QJsonObject>
#include <QList>
#include <QString>

#include <optional>
#include <utility>

namespace qv {

// Real-time readings as a register entry keeps them (RegisterEntry::readings): the three
// values as the unit wrote them and the UTC time they were taken,
//     {"UTODV": "012.50", "AD01": "-03.00", "AD02": "99.999",
//      "taken_at_utc": "2026-12-13T05:19:01.123Z"}
// An entry without readings keeps an empty object, as entries always have.

inline constexpr char kReadingsTakenAt[] = "taken_at_utc";

QJsonObject entryReadings(const Reading& reading);

// When the readings were taken; none when the object does not say (or says it badly).
std::optional<QDateTime> readingsTakenAt(const QJsonObject& readings);

// The readings' values in order (UTODV, AD01, AD02, then any other), the time left out.
QList<std::pair<QString, QString>> readingValues(const QJsonObject& readings);

// One line for a person: "UTODV 012.50, AD01 -03.00, AD02 99.999; taken at
// 2026-12-13 06:19:01 +01:00". Empty for an entry without readings.
QString readingsText(const QJsonObject& readings);

} // namespace qv
