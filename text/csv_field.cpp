#include "csv_field.h"

namespace qv {

std::string csvField(std::string_view value)
{
    if (value.find_first_of(",\"\r\n") == std::string_view::npos)
        return std::string(value);
    std::string quoted = "\"";
    for (const char c : value) {
        if (c == '"')
            quoted += '"';
        quoted += c;
    }
    return quoted + '"';
}

QString csvField(const QString& value)
{
    // The four special characters are ASCII, so UTF-8 keeps every other character whole.
    const QByteArray bytes = value.toUtf8();
    return QString::fromStdString(csvField(std::string_view(bytes.constData(), bytes.size())));
}

} // namespace qv
