/*
 * Hands a register entry's certificate to the operator either through a print dialog or as a PDF
 * opened in a viewer, and which of the two is fixed at build time by QV_HAVE_PRINTSUPPORT. Two
 * function-local static hooks, filled by the setters, stand in for the dialog and the viewer
 * whenever they hold a function. Otherwise the real QPrintDialog and QDesktopServices are used.
 * Both ways report their result as a sentence and never throw: a failed write is caught and
 * returned as text.
 */
#include "certificate_output.h"

#include "certificate.h"
#include "safe_file.h"

#include <QDesktopServices>
#include <QDir>
#include <QUrl>

#ifdef QV_HAVE_PRINTSUPPORT
#include <QPrintDialog>
#include <QPrinter>
#endif

#include <exception>

namespace qv {

namespace {

std::function<bool(QPagedPaintDevice&)>& printDialogHook()
{
    // A function-local static is made on first use, so the setters and the callers always reach
    // the same object; an empty function means the real dialog.
    static std::function<bool(QPagedPaintDevice&)> hook;
    return hook;
}

std::function<bool(const QString&)>& viewerHook()
{
    static std::function<bool(const QString&)> hook;
    return hook;
}

} // namespace

void setCertificatePrintDialog(std::function<bool(QPagedPaintDevice&)> dialog)
{
    printDialogHook() = std::move(dialog);
}

void setCertificateViewer(std::function<bool(const QString&)> viewer)
{
    viewerHook() = std::move(viewer);
}

bool certificatesPrint()
{
#ifdef QV_HAVE_PRINTSUPPORT
    return true;
#else
    return false;
#endif
}

QString certificatePath(const RegisterEntry& entry)
{
    // The sequence number gives each entry its own file, so handing out the same entry again
    // reuses its name: entry 7 becomes qv418k-certificate-entry-7.pdf in the temporary folder.
    return QDir(QDir::tempPath())
        .filePath(QStringLiteral("qv418k-certificate-entry-%1.pdf").arg(entry.sequence));
}

QString writeAndOpenCertificate(const RegisterEntry& entry, const QString& registerLocation,
                                const QString& path)
{
    try {
        // Any std::exception from writing becomes the returned message, and then no viewer is
        // asked to open anything.
        writeCertificate(entry, registerLocation, path);
    } catch (const std::exception& failure) {
        return QObject::tr("The certificate could not be written: %1")
            .arg(QString::fromUtf8(failure.what()));
    }
    const QString shown = QDir::toNativeSeparators(path);
    // A set hook answers in place of the desktop; false from either one gives the message that
    // asks the operator to open the file.
    const bool opened =
        viewerHook() ? viewerHook()(path) : QDesktopServices::openUrl(QUrl::fromLocalFile(path));
    return opened ? QObject::tr("The certificate of entry %1 was written to %2 and opened.")
                        .arg(entry.sequence)
                        .arg(shown)
                  : QObject::tr("The certificate of entry %1 was written to %2; no PDF viewer "
                                "opened it: open the file yourself.")
                        .arg(entry.sequence)
                        .arg(shown);
}

QString presentCertificate(const RegisterEntry& entry, const QString& registerLocation,
                           QWidget* parent)
{
#ifdef QV_HAVE_PRINTSUPPORT
    QPrinter printer(QPrinter::HighResolution);
    printer.setPageSize(QPageSize(QPageSize::A4));
    printer.setDocName(QObject::tr("Register entry %1").arg(entry.sequence));
    bool accepted = false;
    if (printDialogHook()) {
        accepted = printDialogHook()(printer);
    } else {
        QPrintDialog dialog(&printer, parent);
        dialog.setWindowTitle(QObject::tr("Print Certificate"));
        accepted = dialog.exec() == QDialog::Accepted;
    }
    // A cancelled dialog draws nothing, so no page reaches the printer.
    if (!accepted)
        return QObject::tr("The certificate was not printed.");
    const int pages = drawCertificate(entry, registerLocation, printer);
    // drawCertificate returns the number of pages; zero or less is reported as a printer that did
    // not start, and %n picks the plural form.
    return pages > 0 ? QObject::tr("The certificate of entry %1 went to the printer (%n page(s)).",
                                   nullptr, pages)
                           .arg(entry.sequence)
                     : QObject::tr("The printer could not be started: nothing was printed.");
#else
    Q_UNUSED(parent);
    return writeAndOpenCertificate(entry, registerLocation, certificatePath(entry));
#endif
}

} // namespace qv
