#pragma once

#include "profile.h"

#include <QDateTime>
#include <QJsonObject>
#include <QString>

#include <optional>

namespace qv::cli {

// What a command did to one unit, for --record DIR: the register of a commissioning job.
struct UnitRecord
{
    QDateTime time; // when the unit's result was known, UTC
    QString port;
    QString identification; // the Communication Test answer; empty when not had
    // The settings read from the unit (read_at, read_from, identification included);
    // none when no usable read came.
    std::optional<Profile> readBack;
    QString result; // "verified", "differs", "failed", "not verified", "same", ...
    QString detail; // the tool's result line for the unit, without the port
    // Everything else about the result (the three sets, each write's answer, the
    // differences), under "result" in the unit's file.
    QJsonObject resultDetails;
};

// Why records cannot be kept in `folder` (it is missing, not a folder, records.csv in it
// is no regular file, ...); empty when nothing speaks against it.
QString recordFolderProblem(const QString& folder);

// Keeps one unit's record in `folder`: a JSON file of its own, named by the time and the
// port, replaced atomically (a second record of the same port in the same second gets a
// number), and one line appended to folder/records.csv (its header first when the file
// is new). The line goes in one write under an exclusive lock, so records from several
// commands at once neither lose nor tear lines. Returns the reason when either could not
// be written, empty when both were.
QString keepRecord(const QString& folder, const UnitRecord& record);

// The records.csv header and a unit's line (RFC 4180, each with its line end).
QByteArray recordsCsvHeader();
QByteArray recordsCsvLine(const UnitRecord& record);

} // namespace qv::cli
