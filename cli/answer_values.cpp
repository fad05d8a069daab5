#include "answer_values.h"

#include "reply_parser.h"

#include <string_view>

namespace qv::cli {

namespace {

std::string_view view(const QByteArray& bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

} // namespace

std::optional<QString> identificationFromAnswer(const QByteArray& answer, QString* problem)
{
    constexpr qsizetype kMaxIdentification = 200;
    QByteArray line = answer;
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

Readings readingsFromAnswer(const QByteArray& answer)
{
    Readings readings;
    for (const Assignment& assignment : extractStatus(view(answer)).assignments) {
        const QString text = QString::fromLatin1(std::get<std::string>(assignment.value));
        switch (assignment.target) {
        case Target::Station:
            readings.address = text;
            break;
        case Target::AD1XS:
            readings.utodv = text;
            break;
        case Target::AD2XS:
            readings.ad01 = text;
            break;
        case Target::AD3XS:
            readings.ad02 = text;
            break;
        default:
            break;
        }
    }
    return readings;
}

} // namespace qv::cli
