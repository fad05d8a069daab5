#pragma once

#include "register_entry.h"

#include <QString>

#include <functional>

class QPagedPaintDevice;
class QWidget;

namespace qv {

// A register entry's certificate as the window hands it out: the same pages as
// `qv418k-cli certificate` (drawCertificate), printed through Qt's print dialog where Qt
// PrintSupport is built (Linux), else written as a PDF and opened in the system's PDF
// viewer (Windows, whose Qt here has no PrintSupport). Returns what happened, in words
// for the history window's status line.
QString presentCertificate(const RegisterEntry& entry, const QString& registerLocation,
                           QWidget* parent);

// The PDF way alone, on every platform: written to `path` (replaced whole or not at all),
// then opened in the viewer. Returns what happened.
QString writeAndOpenCertificate(const RegisterEntry& entry, const QString& registerLocation,
                                const QString& path);
// Where the PDF way writes an entry's certificate: the temporary folder.
QString certificatePath(const RegisterEntry& entry);

// For tests: answers instead of the print dialog (prepares the printer, true to print),
// and instead of the viewer (true when "opened"). Empty functions restore the real ones.
void setCertificatePrintDialog(std::function<bool(QPagedPaintDevice& printer)> dialog);
void setCertificateViewer(std::function<bool(const QString& path)> viewer);
// Whether the print dialog way is built.
bool certificatesPrint();

} // namespace qv
