/*
 * Turns a unit's raw answer into its identification text, or puts in `problem` why the answer
 * cannot be one. The line end is stripped, then the length, the bytes and the trimmed text are
 * checked in that order, and the first check that fails sets the message.
 */
#include "answer_values.h"

namespace qv::cli {

std::optional<QString> identificationFromAnswer(const QByteArray& answer, QString* problem)
{
    constexpr qsizetype kMaxIdentification = 200;
    QByteArray line = answer;
    // Both CRLF and a bare LF end the line, so "ABC\r\n" and "ABC\n" both become "ABC". An answer
    // with no line end is refused before anything else is checked.
    if (line.endsWith("\r\n")) {
        line.chop(2);
    } else if (line.endsWith('\n')) {
        line.chop(1);
    } else {
        *problem = QStringLiteral("the identification does not end its line");
        return std::nullopt;
    }
    if (line.isEmpty() || line.size() > kMaxIdentification) {
        *problem = QStringLiteral("the identification is not 1 to %1 characters long")
                       .arg(kMaxIdentification);
        return std::nullopt;
    }
    for (const char c : line) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte > 0x7E) {
            *problem = QStringLiteral("the identification holds byte 0x%1, which is not "
                                      "printable text")
                           .arg(byte, 2, 16, QLatin1Char('0'));
            return std::nullopt;
        }
    }
    const QString text = QString::fromLatin1(line).trimmed();
    if (text.isEmpty()) {
        *problem = QStringLiteral("the identification is blank");
        return std::nullopt;
    }
    return text;
}

} // namespace qv::cli
