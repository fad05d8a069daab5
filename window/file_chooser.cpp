/*
 * Asks for a file path through a test hook or a file dialog, and remembers for this process the
 * folder of the last path chosen and the path each dialog opened on. chooseFile builds its start
 * path from fileDialogFolder and records it, gets a path, adds the default suffix where the path
 * has none, and stores the chosen folder for the next call.
 */
#include "file_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QStandardPaths>

namespace qv {

namespace {

// Holds the test hook; while it is empty the real dialog is used.
FileChooser& chooserForTests()
{
    static FileChooser chooser;
    return chooser;
}

QString& lastFolder()
{
    static QString folder;
    return folder;
}

QString& lastStart()
{
    static QString start;
    return start;
}

} // namespace

QString fileDialogFolder()
{
    if (!lastFolder().isEmpty())
        return lastFolder();
    const QString documents = QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation);
    // A documents folder that does not exist on disk falls back to the home folder.
    return QDir(documents).exists() ? documents : QDir::homePath();
}

void resetFileDialogFolder()
{
    lastFolder().clear();
}

QString lastFileDialogStart()
{
    return lastStart();
}

QString chooseFile(QWidget* parent, FileChoice choice, const QString& caption,
                   const QString& filter, const QString& suggestedName,
                   const QString& defaultSuffix)
{
    const QString start = suggestedName.isEmpty()
                              ? fileDialogFolder()
                              : QDir(fileDialogFolder()).filePath(suggestedName);
    lastStart() = start;
    QString path;
    if (chooserForTests()) {
        path = chooserForTests()(choice, caption, filter);
    } else {
        QFileDialog dialog(parent, caption, start, filter);
        dialog.setAcceptMode(choice == FileChoice::Open ? QFileDialog::AcceptOpen
                                                        : QFileDialog::AcceptSave);
        dialog.setFileMode(choice == FileChoice::Open ? QFileDialog::ExistingFile
                                                      : QFileDialog::AnyFile);
        dialog.setDefaultSuffix(defaultSuffix);
        if (dialog.exec() == QDialog::Accepted && !dialog.selectedFiles().isEmpty())
            path = dialog.selectedFiles().constFirst();
    }
    // A cancelled or empty answer leaves the remembered folder unchanged, though the start path
    // was already recorded.
    if (path.isEmpty())
        return path;
    // The dialog adds the suffix itself; a name given some other way gets it here.
    if (!defaultSuffix.isEmpty() && QFileInfo(path).suffix().isEmpty())
        path += QLatin1Char('.') + defaultSuffix;
    // Choosing "/data/unit.json" makes /data the folder the next dialog starts in.
    lastFolder() = QFileInfo(path).absolutePath();
    return path;
}

void setFileChooser(FileChooser chooser)
{
    chooserForTests() = std::move(chooser);
}

} // namespace qv
