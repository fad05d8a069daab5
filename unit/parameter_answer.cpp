/*
 * Checks what a unit sent to a parameter read or a Communication Test and turns it into settings
 * or an identification text. settingsFromAnswer runs the reply parser's extraction and requires
 * one assignment per row of the settings table. It then writes each value through that setting's
 * member pointer, mapping list indices to their item text. identificationFromAnswer strips one
 * line end and refuses empty, over-long or unprintable lines. Both report the reason through
 * `problem`, which each failing path writes to.
 */
#include "parameter_answer.h"

#include "reply_parser.h"
#include "shown_bytes.h"

namespace qv {

std::optional<ProfileSettings> settingsFromAnswer(const QByteArray& answer, QString* problem)
{
    const Extraction extraction = extractParameters(bytesView(answer));
    if (extraction.error) {
        *problem = QString::fromStdString(*extraction.error);
        return std::nullopt;
    }
    if (extraction.assignments.size() != settingsTable().size()) {
        *problem = QStringLiteral("the parameter answer lacks some of its tags");
        return std::nullopt;
    }
    ProfileSettings settings;
    for (const Assignment& assignment : extraction.assignments) {
        const Setting* setting = findSetting(assignment.target);
        // An assignment with no matching row in the table is skipped rather than refused.
        if (!setting) {
            continue;
        }
        if (const int* index = std::get_if<int>(&assignment.value)) {
            // An index with no item would leave the setting empty: name what the unit sent.
            if (*index < 0 || std::size_t(*index) >= setting->items.size()) {
                *problem = QStringLiteral("the unit sent %1 index %2, which is not in the list "
                                          "(0 to %3)")
                               .arg(setting->labelText().toLower())
                               .arg(*index)
                               .arg(setting->items.size() - 1);
                return std::nullopt;
            }
            settings.*setting->member = QString::fromStdString(itemText(setting->items, *index));
        } else {
            settings.*setting->member =
                QString::fromStdString(std::get<std::string>(assignment.value));
        }
    }
    return settings;
}

std::optional<QString> identificationFromAnswer(const QByteArray& answer, QString* problem)
{
    constexpr qsizetype kMaxIdentification = 200;
    QByteArray line = answer;
    // CR LF is tested before LF alone, so "ID\r\n" loses two bytes and "ID\n" loses one. An answer
    // with neither ending fails here.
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
        // Only 0x20 to 0x7E pass. A stray CR left inside the line is refused here: "ID\r\r\n"
        // keeps "ID\r" after the chop.
        if (byte < 0x20 || byte > 0x7E) {
            *problem = QStringLiteral("the identification holds byte 0x%1, which is not "
                                      "printable text")
                           .arg(byte, 2, 16, QLatin1Char('0'));
            return std::nullopt;
        }
    }
    // A line of only spaces passes the byte check but trims to nothing, hence the separate blank
    // test.
    const QString text = QString::fromLatin1(line).trimmed();
    if (text.isEmpty()) {
        *problem = QStringLiteral("the identification is blank");
        return std::nullopt;
    }
    return text;
}

} // namespace qv
