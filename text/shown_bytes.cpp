/*
 * Turns bytes into one line of text: each of the first `limit` bytes becomes its printable ASCII
 * character or a two-digit hex escape, with "..." added when more bytes remained.
 */
#include "shown_bytes.h"

namespace qv {

QString shownBytes(const QByteArray& bytes, qsizetype limit)
{
    QString text;
    for (char c : bytes.left(limit)) {
        const auto byte = static_cast<unsigned char>(c);
        text += byte >= 0x20 && byte < 0x7F
                    ? QString(QLatin1Char(c))
                    : QStringLiteral("\\x%1").arg(byte, 2, 16, QLatin1Char('0'));
    }
    return bytes.size() > limit ? text + QStringLiteral("...") : text;
}

} // namespace qv
