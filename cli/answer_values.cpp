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
