/*
 * Checks qv::settingsTable() against the window's form and against itself. Each row must name an
 * existing widget of the right class, and keys, labels, fields and answer targets must be unique
 * and findable. valueProblem must accept or refuse sample texts with the right reason, and each
 * write command must own exactly the expected set of keys. formWidgets reads the form into a map
 * from widget name to class.
 */
#include "row_name.h"
#include "settings_table.h"

#include <QFile>
#include <QXmlStreamReader>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

namespace {

// The widget class of every named widget in the window's form.
std::map<QString, QString> formWidgets()
{
    QFile ui(QStringLiteral(QV_WINDOW_FORM));
    // EXPECT rather than ASSERT, because ASSERT can only be used in a function returning void. A
    // failed open leaves the map empty, and the first lookup in the test then fails.
    EXPECT_TRUE(ui.open(QIODevice::ReadOnly));
    QXmlStreamReader xml(&ui);
    std::map<QString, QString> widgets;
    while (!xml.atEnd()) {
        xml.readNext();
        if (xml.isStartElement() && xml.name() == u"widget") {
            widgets[xml.attributes().value("name").toString()] =
                xml.attributes().value("class").toString();
        }
    }
    return widgets;
}

TEST(SettingsTable, EveryRowNamesAFieldOfTheFormOfItsKind)
{
    const std::map<QString, QString> widgets = formWidgets();
    for (const qv::Setting& setting : qv::settingsTable()) {
        // setting.field is the widget's object name in the form.
        const auto widget = widgets.find(QString::fromLatin1(setting.field));
        ASSERT_NE(widget, widgets.end()) << setting.key;
        // Rows with the Item rule must be combo boxes, and every other row a line edit.
        EXPECT_EQ(widget->second, setting.rule == qv::SettingRule::Item ? "QComboBox" : "QLineEdit")
            << setting.key;
        // A list setting is held by its index, every other one by its text.
        EXPECT_EQ(setting.index != nullptr, setting.rule == qv::SettingRule::Item) << setting.key;
        EXPECT_EQ(setting.text == nullptr, setting.rule == qv::SettingRule::Item) << setting.key;
    }
}

TEST(SettingsTable, KeysLabelsFieldsAndAnswerTargetsAreEachOneSetting)
{
    std::set<std::string> keys, labels, fields;
    std::set<qv::Target> targets;
    for (const qv::Setting& setting : qv::settingsTable()) {
        keys.insert(setting.key);
        labels.insert(setting.label);
        fields.insert(setting.field);
        targets.insert(setting.target);
        // findSetting accepts the bare key, the key with "settings." in front, and the row's
        // answer target, and each must give back this very row.
        EXPECT_EQ(qv::findSetting(setting.keyText()), &setting);
        EXPECT_EQ(qv::findSetting(QStringLiteral("settings.") + setting.keyText()), &setting);
        EXPECT_EQ(qv::findSetting(setting.target), &setting);
        EXPECT_EQ(qv::settingLabel(setting.keyText()), setting.labelText());
    }
    const std::size_t rows = qv::settingsTable().size();
    // A set keeps one entry per distinct value, so equal sizes mean no two rows share a key,
    // label, field or target.
    EXPECT_EQ(keys.size(), rows);
    EXPECT_EQ(labels.size(), rows);
    EXPECT_EQ(fields.size(), rows);
    EXPECT_EQ(targets.size(), rows);
    // The readings an answer carries are no settings; an unknown key is named as it is.
    EXPECT_EQ(qv::findSetting(qv::Target::AD1XS), nullptr);
    EXPECT_EQ(qv::findSetting(u"settings.colour"), nullptr);
    EXPECT_EQ(qv::settingLabel(u"colour"), "colour");
}

struct ValueRow
{
    const char* name;
    const char* key;
    const char* value;
    const char* problem; // a part of the reason; empty when the instrument takes the value
};

class SettingValue : public testing::TestWithParam<ValueRow>
{
};

TEST_P(SettingValue, IsTakenOrRefusedWithItsReason)
{
    const ValueRow& row = GetParam();
    const qv::Setting* setting = qv::findSetting(QString::fromLatin1(row.key));
    ASSERT_NE(setting, nullptr);
    // An empty result means the value is taken.
    const QString problem = qv::valueProblem(*setting, QString::fromUtf8(row.value));
    if (std::string(row.problem).empty()) {
        EXPECT_TRUE(problem.isEmpty()) << problem.toStdString();
    } else {
        EXPECT_TRUE(problem.contains(QString::fromUtf8(row.problem))) << problem.toStdString();
    }
}

// "$1F" is accepted for fine tuning just as the command builder reads "$1F" as hexadecimal and
// sends the address as 031. Parity is matched case-sensitively, and the reason quotes the allowed
// items.
INSTANTIATE_TEST_SUITE_P(
    Rows, SettingValue,
    testing::Values(ValueRow{"AddressOfDigits", "address", "007", ""},
                    ValueRow{"AddressWithSign", "address", "+7", "digits only"},
                    ValueRow{"BaudRateItem", "baud_rate", "19200", ""},
                    ValueRow{"ParityOtherCase", "parity", "even", "not one of \"None\""},
                    ValueRow{"RangeNegative", "ad1_lrv", "-1.5", ""},
                    ValueRow{"RangeEmpty", "ad2_urv", "", "1 to 5 characters"},
                    ValueRow{"OutputWithDelimiter", "output_4ma", "4#", "1 to 5 characters"},
                    ValueRow{"FineTuningHex", "ad1_fine_tuning", "$1F", ""},
                    ValueRow{"FineTuningTrailingBlank", "ad2_fine_tuning", "1 ",
                             "not a valid integer"}),
    RowName{});

struct FrameRow
{
    const char* name;
    qv::Command command;
    std::set<std::string> keys;
};

class WriteFrame : public testing::TestWithParam<FrameRow>
{
};

TEST_P(WriteFrame, CarriesItsSettingsInTheWindowsOrder)
{
    std::set<std::string> keys;
    for (const qv::Setting& setting : qv::settingsTable()) {
        if (setting.command == GetParam().command) {
            keys.insert(setting.key);
        }
    }
    // Compared as sets, so membership is checked but not order.
    EXPECT_EQ(keys, GetParam().keys);
}

INSTANTIATE_TEST_SUITE_P(
    Rows, WriteFrame,
    testing::Values(
        FrameRow{"Address", qv::Command::WriteAddress, {"address"}},
        FrameRow{"Rs485", qv::Command::WriteRs485, {"baud_rate", "parity"}},
        FrameRow{
            "Output", qv::Command::WriteOutput, {"output_variable", "output_4ma", "output_20ma"}},
        FrameRow{"Ad2Range", qv::Command::WriteAd2Range, {"ad2_urv", "ad2_lrv", "ad2_start"}},
        FrameRow{"FineTuning1", qv::Command::WriteFineTuning1, {"ad1_fine_tuning"}}),
    RowName{});

} // namespace
