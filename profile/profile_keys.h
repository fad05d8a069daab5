/*
 * Names the top-level keys of a profile file for the reader, the writer and their error messages,
 * so all of them spell the keys alike. They are listed in the order the writer emits them.
 */
#pragma once

#include <QString>

namespace qv::profile_keys {

// Keys of a profile file's top-level object (docs/profile-format.md).
inline const QString kFormat = QStringLiteral("format");
inline const QString kVersion = QStringLiteral("version");
inline const QString kModel = QStringLiteral("model");
inline const QString kReadAt = QStringLiteral("read_at");
inline const QString kReadFrom = QStringLiteral("read_from");
inline const QString kIdentification = QStringLiteral("identification");
inline const QString kSettings = QStringLiteral("settings");

} // namespace qv::profile_keys
