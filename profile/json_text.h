#pragma once

#include <QJsonValue>
#include <QString>

namespace qv {

// A value as JSON writes it: quoted and escaped, so a blank or a control character is
// visible and the text stays on one line ("a\"b" for a"b, 12 for the number 12).
QString jsonText(const QJsonValue& value);
// Text as a JSON string: jsonText of the text.
QString jsonQuoted(const QString& text);
// A key from a file as a message names it: as it stands when it is plain printable
// ASCII, otherwise quoted and escaped, so the message stays one readable line.
QString shownKey(const QString& key);

} // namespace qv
