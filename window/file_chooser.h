#pragma once

#include <QString>

#include <functional>

class QWidget;

namespace qv {

// The one place the window asks the operator for a file name: the desktop's file
// dialog, or in tests a function that answers instead. An empty name means cancelled.
// The dialog starts in the folder last chosen during this run, or else the user's
// documents folder; never in the working directory.

enum class FileChoice { Open, Save };

// `suggestedName` (Save) is offered as the file's name; `defaultSuffix` ("json") is added
// to a name typed without one, before the dialog asks about replacing a file.
QString chooseFile(QWidget* parent, FileChoice choice, const QString& caption,
                   const QString& filter, const QString& suggestedName = {},
                   const QString& defaultSuffix = {});

// The folder the next dialog starts in.
QString fileDialogFolder();
// Forgets the folder chosen last (for tests): the next dialog starts in the documents folder.
void resetFileDialogFolder();
// The path the last dialog was opened on (its folder and suggested name), for tests.
QString lastFileDialogStart();

// Lets tests answer instead of the dialog; an empty function restores the dialog.
using FileChooser =
    std::function<QString(FileChoice choice, const QString& caption, const QString& filter)>;
void setFileChooser(FileChooser chooser);

} // namespace qv
