#include "file_name.h"

#include <QRegularExpression>

namespace qv {

namespace {

// The device names of Windows, which stay devices whatever extension follows.
bool isReservedStem(const QString& name)
{
    static const QRegularExpression reserved(
        QStringLiteral("^(con|prn|aux|nul|com[0-9]|lpt[0-9])$"),
        QRegularExpression::CaseInsensitiveOption);
    const qsizetype dot = name.indexOf(u'.');
    return reserved.match(dot < 0 ? name : name.left(dot)).hasMatch();
}

// Cuts `name` to `maxBytes` bytes of UTF-8 without splitting a character (a surrogate
// pair stays whole).
QString cutToBytes(const QString& name, int maxBytes)
{
    QString cut;
    int bytes = 0;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const bool pair = name[i].isHighSurrogate() && i + 1 < name.size();
        const QString piece = name.mid(i, pair ? 2 : 1);
        const int size = int(piece.toUtf8().size());
        if (bytes + size > maxBytes)
            break;
        cut += piece;
        bytes += size;
        if (pair)
            ++i;
    }
    return cut;
}

} // namespace

QString fileNameFor(const QString& text, const QString& extension)
{
    // Letters and decimal digits of any script (not superscripts: "COM¹" is a device).
    static const QRegularExpression other(QStringLiteral("[^\\p{L}\\p{Nd}.-]+"));
    QString stem = QString(text).replace(other, QStringLiteral("_"));
    if (stem.isEmpty())
        stem = QStringLiteral("_");
    if (stem.startsWith(u'.'))
        stem[0] = u'_';
    if (isReservedStem(stem)) {
        const qsizetype dot = stem.indexOf(u'.');
        stem.insert(dot < 0 ? stem.size() : dot, u'_');
    }
    const int extensionBytes = int(extension.toUtf8().size());
    stem = cutToBytes(stem, kMaxFileNameBytes - extensionBytes);
    if (stem.endsWith(u'.'))
        stem[stem.size() - 1] = u'_';
    QString name = stem + extension;
    if (name.endsWith(u'.'))
        name[name.size() - 1] = u'_';
    return name;
}

bool sameFileName(const QString& a, const QString& b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace qv
