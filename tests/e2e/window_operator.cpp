/*
 * Drives the main window the way an operator would, by the object names of its controls: typing
 * into fields, clicking buttons, opening the port and reading back what each control shows. The
 * constructor installs an error-report sink that collects every report text, and the destructor
 * removes it, so a test sees reports only through reports() and takeReports(). parameters() and
 * parameterLine() walk kParameterFields in the same order, so an expected string can be compared
 * with what the window shows.
 */
#include "window_operator.h"

#include "error_report.h"

#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

namespace {

constexpr int kOpenTimeoutMs = 5000;

} // namespace

QString parameterLine(const QMap<QString, QString>& values)
{
    QStringList pairs;
    for (const ParameterField& setting : kParameterFields) {
        const QString key = QString::fromLatin1(setting.key);
        // An absent key prints as "<missing>", so a failed comparison names the gap instead of
        // showing an empty value.
        pairs.append(key + '=' + values.value(key, QStringLiteral("<missing>")));
    }
    return pairs.join(' ');
}

WindowOperator::WindowOperator() : m_window(std::make_unique<Tmainform1>())
{
    qv::setErrorReportSink([this](const QString&, const QString& text) { m_reports.append(text); });
    m_window->show();
}

WindowOperator::~WindowOperator()
{
    // The window goes first and the sink is cleared after it, so reports raised while the window
    // is torn down still land in m_reports.
    m_window.reset();
    qv::setErrorReportSink({});
}

bool WindowOperator::open(const QString& address)
{
    QLineEdit* portName = control<QComboBox>("SPREALCOM")->lineEdit();
    // Selecting the old text first makes the typed address replace it rather than append to it.
    portName->selectAll();
    QTest::keyClicks(portName, address);
    click("Button10");
    return QTest::qWaitFor([this] { return shown("Button10") == "Close"; }, kOpenTimeoutMs) &&
           m_window->PortOpen();
}

void WindowOperator::click(const char* buttonName)
{
    QTest::mouseClick(control<QPushButton>(buttonName), Qt::LeftButton);
}

void WindowOperator::retype(const char* fieldName, const QString& text)
{
    auto* field = control<QLineEdit>(fieldName);
    // Selected with Shift: Ctrl+A types a control character, which a filtered field swallows.
    QTest::keyClick(field, Qt::Key_End);
    QTest::keyClick(field, Qt::Key_Home, Qt::ShiftModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, text);
}

bool WindowOperator::pick(const char* comboName, const QString& item)
{
    auto* combo = control<QComboBox>(comboName);
    const int target = combo->findText(item);
    if (target < 0)
        return false;
    // Arrow keys step one item per press, capped at count() presses; from index 0 to target 3 that
    // takes three Down presses.
    for (int presses = 0; presses < combo->count() && combo->currentIndex() != target; ++presses)
        QTest::keyClick(combo, combo->currentIndex() < target ? Qt::Key_Down : Qt::Key_Up);
    return combo->currentIndex() == target && combo->currentText() == item;
}

QString WindowOperator::shown(const char* name) const
{
    QWidget* widget = control<QWidget>(name);
    if (auto* view = qobject_cast<QPlainTextEdit*>(widget))
        return view->toPlainText();
    if (auto* combo = qobject_cast<QComboBox*>(widget))
        return combo->currentText();
    if (auto* edit = qobject_cast<QLineEdit*>(widget))
        return edit->text();
    if (auto* label = qobject_cast<QLabel*>(widget))
        return label->text();
    if (auto* button = qobject_cast<QPushButton*>(widget))
        return button->text();
    // An unknown name or an unhandled control type gives this text, which then shows up in the
    // failing comparison.
    return QStringLiteral("<no control named %1>").arg(QString::fromLatin1(name));
}

QMap<QString, QString> WindowOperator::parameters() const
{
    QMap<QString, QString> values;
    for (const ParameterField& setting : kParameterFields) {
        const QString key = QString::fromLatin1(setting.key);
        // A combo box gives its index as text, for example "3" for the baud rate.
        if (auto* combo = control<QComboBox>(setting.field))
            values.insert(key, QString::number(combo->currentIndex()));
        else
            values.insert(key, shown(setting.field));
    }
    return values;
}

QStringList WindowOperator::takeReports()
{
    // The list is emptied as it is returned, so each report is counted once.
    return std::exchange(m_reports, {});
}
