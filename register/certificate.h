#pragma once

#include "register_entry.h"

#include <QByteArray>
#include <QString>

class QPagedPaintDevice;

namespace qv {

// The certificate of one register entry: a PDF a quality department files, made by Qt's
// own PDF writer. Title; the entry's number and hash on every page; the unit's
// identification and tag; as-found beside as-left with the changed settings marked; each
// frame and its answer; the result in words; the readings when the entry has them; the
// operator, reason, time (local with its offset, and UTC), the program and its version.
// Every text from the entry is set as plain text, whatever it holds. Needs a
// QGuiApplication (fonts).
QByteArray certificatePdf(const RegisterEntry& entry, const QString& registerLocation);

// The same written to `path`, replaced whole or not at all. Throws FileError.
void writeCertificate(const RegisterEntry& entry, const QString& registerLocation,
                      const QString& path);

// The certificate's pages drawn on any paged device (a printer from Qt's print dialog, a
// PDF writer). Returns the number of pages.
int drawCertificate(const RegisterEntry& entry, const QString& registerLocation,
                    QPagedPaintDevice& device);

} // namespace qv
