/*
 * Formats values and keys for one-line messages, letting Qt's compact JSON writer do the quoting
 * and escaping.
 */
#include "json_text.h"

#include <QJsonArray>
#include <QJsonDocument>

#include <algorithm>

namespace qv {

QString jsonText(const QJsonValue& value)
{
    // A bare value cannot be a document, so it is wrapped in a one-element array and the brackets
    // are cut off: [12] becomes 12.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return QString::fromUtf8(array.mid(1, array.size() - 2));
}

QString jsonQuoted(const QString& text)
{
    return jsonText(QJsonValue(text));
}

QString shownKey(const QString& key)
{
    // Plain means printable ASCII with no blank and no double quote.
    const bool plain = std::all_of(key.begin(), key.end(), [](QChar c) {
        return c.unicode() > 0x20 && c.unicode() < 0x7F && c != u'"';
    });
    return plain ? key : jsonQuoted(key);
}

} // namespace qv
