/*
 * Finds the first key repeated within one JSON object by rescanning the raw bytes, because
 * QJsonDocument keeps only one of the repeats. DuplicateKeyScan walks the text once with a single
 * cursor, recursing through value, object and string. Each object keeps its own set of keys, and
 * the path of keys above it is passed down so the repeat can be named as a dotted path. The
 * scanner trusts that the text already parsed and does no checking of its own. Once a repeat is
 * recorded, every loop stops.
 */
#include "json_duplicate_keys.h"

#include "json_text.h"

#include <QByteArrayView>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

namespace qv {

namespace {

// Walks the text token by token; the text is known to be valid JSON.
class DuplicateKeyScan
{
public:
    explicit DuplicateKeyScan(const QByteArray& json) : m_json(json) {}

    std::optional<QString> run()
    {
        // Starts at the top-level value with an empty path.
        value({});
        return m_duplicate;
    }

private:
    void skipBlanks()
    {
        while (m_at < m_json.size() && QByteArrayView(" \t\r\n").contains(m_json[m_at]))
            ++m_at;
    }
    char peek() const { return m_at < m_json.size() ? m_json[m_at] : '\0'; }

    // A string token, decoded as the JSON reader decodes it.
    QString string()
    {
        const qsizetype start = m_at++;
        while (m_at < m_json.size() && m_json[m_at] != '"')
            m_at += m_json[m_at] == '\\' ? 2 : 1;
        ++m_at;
        const QByteArray token = m_json.mid(start, m_at - start);
        return QJsonDocument::fromJson("[" + token + "]").array().at(0).toString();
    }

    void value(const QString& path)
    {
        skipBlanks();
        switch (peek()) {
        case '{':
            object(path);
            return;
        case '[':
            ++m_at;
            // Elements inherit the array's path, so a repeat inside an object in a list is named
            // without an index.
            while (!m_duplicate && m_at < m_json.size()) {
                skipBlanks();
                if (peek() == ']')
                    break;
                value(path);
                skipBlanks();
                if (peek() == ',')
                    ++m_at;
            }
            // Steps past the closing bracket.
            ++m_at;
            return;
        case '"':
            string();
            return;
        default: // number, true, false, null
            // A number, true, false or null ends at the next delimiter or blank.
            while (m_at < m_json.size() && !QByteArrayView(",}] \t\r\n").contains(m_json[m_at]))
                ++m_at;
            return;
        }
    }

    void object(const QString& path)
    {
        ++m_at;
        QSet<QString> keys;
        while (!m_duplicate && m_at < m_json.size()) {
            skipBlanks();
            if (peek() == '}')
                break;
            const QString key = string();
            // The path is built before the check so that the reported path names the repeated key.
            const QString keyPath = path + shownKey(key);
            if (keys.contains(key)) {
                m_duplicate = keyPath;
                return;
            }
            keys.insert(key);
            skipBlanks();
            // The text is valid JSON, so after a key and blanks the next byte is the colon.
            ++m_at; // the colon
            value(keyPath + u'.');
            skipBlanks();
            if (peek() == ',')
                ++m_at;
        }
        ++m_at;
    }

    // A reference: the bytes must outlive the scan, as they do within findDuplicateKey.
    const QByteArray& m_json;
    qsizetype m_at = 0;
    std::optional<QString> m_duplicate;
};

} // namespace

std::optional<QString> findDuplicateKey(const QByteArray& json)
{
    return DuplicateKeyScan(json).run();
}

} // namespace qv
