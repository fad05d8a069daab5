#include "parameter_answer.h"

#include "item_lists.h"
#include "reply_parser.h"

#include <string_view>

namespace qv {

namespace {

std::string_view view(const QByteArray& bytes)
{
    return {bytes.constData(), static_cast<std::size_t>(bytes.size())};
}

// Where the window keeps a configuration target's value.
void apply(FieldSnapshot& fields, const Assignment& assignment)
{
    if (const int* index = std::get_if<int>(&assignment.value)) {
        switch (assignment.target) {
        case Target::MR485BT:
            fields.baudIndex = *index;
            return;
        case Target::MR485JN:
            fields.parityIndex = *index;
            return;
        default:
            fields.outputVariableIndex = *index;
            return;
        }
    }
    const std::string& text = std::get<std::string>(assignment.value);
    switch (assignment.target) {
    case Target::Station:
        fields.station = text;
        break;
    case Target::DAVL:
        fields.davl = text;
        break;
    case Target::DAVH:
        fields.davh = text;
        break;
    case Target::Edit1:
        fields.edit1 = text;
        break;
    case Target::Edit2:
        fields.edit2 = text;
        break;
    case Target::AD1H:
        fields.ad1h = text;
        break;
    case Target::AD1L:
        fields.ad1l = text;
        break;
    case Target::AD1LD:
        fields.ad1ld = text;
        break;
    case Target::AD2H:
        fields.ad2h = text;
        break;
    case Target::AD2L:
        fields.ad2l = text;
        break;
    case Target::AD2LD:
        fields.ad2ld = text;
        break;
    default:
        break;
    }
}

// Every configuration target of the window: 14 of them.
constexpr qsizetype kParameterTargets = 14;

} // namespace

std::optional<ProfileSettings> settingsFromAnswer(const QByteArray& answer, QString* problem)
{
    const Extraction extraction = extractParameters(view(answer));
    if (extraction.error) {
        *problem = QString::fromStdString(*extraction.error);
        return std::nullopt;
    }
    if (static_cast<qsizetype>(extraction.assignments.size()) != kParameterTargets) {
        *problem = QStringLiteral("the parameter answer lacks some of its tags");
        return std::nullopt;
    }
    FieldSnapshot fields;
    for (const Assignment& assignment : extraction.assignments) {
        apply(fields, assignment);
    }
    // An index with no item would leave the setting empty: name what the unit sent.
    const struct
    {
        const char* what;
        int index;
        ItemList items;
    } lists[] = {{"baud-rate index", fields.baudIndex, kBaudRateItems},
                 {"parity index", fields.parityIndex, kParityItems},
                 {"output-variable index", fields.outputVariableIndex, kOutputVariableItems}};
    for (const auto& list : lists) {
        if (list.index < 0 || static_cast<std::size_t>(list.index) >= list.items.size()) {
            *problem = QStringLiteral("the unit sent %1 %2, which is not in the list (0 to %3)")
                           .arg(QLatin1String(list.what))
                           .arg(list.index)
                           .arg(list.items.size() - 1);
            return std::nullopt;
        }
    }
    return fromFieldSnapshot(fields);
}

} // namespace qv
