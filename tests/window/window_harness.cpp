/*
 * Drives the main window as an operator would. The constructor routes error reports into `reports`
 * and shows the window, and the destructor replaces that sink again. The helpers find controls by
 * object name and click or type into them, and openOn types a path into the port box, then waits
 * for the open button to read "Close".
 */
#include "window_harness.h"

#include "error_report.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QTest>

WindowHarness::WindowHarness() : m_window(std::make_unique<Tmainform1>())
{
    qv::setErrorReportSink([this](const QString& caption, const QString& text) {
        reports.append({caption, text});
    });
    m_window->show();
}

WindowHarness::~WindowHarness()
{
    // The sink set in the constructor captures `this`, so it is replaced before the harness goes
    // away.
    qv::setErrorReportSink({});
}

void WindowHarness::click(const char* buttonName)
{
    QTest::mouseClick(control<QPushButton>(buttonName), Qt::LeftButton);
}

bool WindowHarness::openOn(const PtyPair& pty)
{
    auto* port = control<QComboBox>("SPREALCOM");
    port->lineEdit()->selectAll();
    QTest::keyClicks(port->lineEdit(), pty.slavePath());
    click("Button10");
    // Waits up to 2000 ms for the button's caption to become "Close", then also asks the window
    // whether the port is open; a timeout gives false.
    return QTest::qWaitFor([this] { return control<QPushButton>("Button10")->text() == "Close"; },
                           2000) &&
           m_window->PortOpen();
}

QStringList WindowHarness::reportTexts() const
{
    QStringList texts;
    for (const ShownReport& report : reports)
        texts.append(report.text);
    return texts;
}

QList<QMessageBox*> visibleMessageBoxes()
{
    QList<QMessageBox*> boxes;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
            boxes.append(box);
    }
    return boxes;
}
