#pragma once

#include <QByteArray>
#include <QString>

#include <string_view>

namespace qv {

// The bytes of a QByteArray as the protocol's parsers take them (no copy; valid while the
// array is unchanged).
inline std::string_view bytesView(const QByteArray& bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Received bytes shown in a one-line message: printable ASCII as it is, the rest escaped
// (\x0d), cut after `limit` bytes with "...".
QString shownBytes(const QByteArray& bytes, qsizetype limit = 60);

} // namespace qv
