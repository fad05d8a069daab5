/*
 * Builds a register entry's certificate as one HTML document, lays it out with QTextDocument at
 * the page body's size, and paints it page by page onto a paged device, with a header and a hash
 * footer on each page. certificatePdf points that drawing at a PDF writer on a memory buffer, and
 * writeCertificate hands the resulting bytes to replaceFile. Each text taken from the entry is
 * HTML-escaped before it joins the markup, so it shows as written.
 */
#include "certificate.h"

#include "entry_readings.h"
#include "safe_file.h"

#include <QAbstractTextDocumentLayout>
#include <QBuffer>
#include <QPagedPaintDevice>
#include <QPainter>
#include <QPdfWriter>
#include <QTextDocument>

namespace qv {

namespace {

// Escapes first, then turns line breaks into <br>, so a value of several lines keeps them; in the
// other order the <br> itself would be escaped into visible text.
QString escaped(const QString& text)
{
    return text.toHtmlEscaped().replace(u'\n', QStringLiteral("<br>"));
}

// One label and value row; the label is only escaped, the value also keeps its line breaks.
QString row(const QString& label, const QString& value)
{
    return QStringLiteral("<tr><td width=\"28%\"><b>%1</b></td><td>%2</td></tr>")
        .arg(label.toHtmlEscaped(), escaped(value));
}

// Reads the setting through the member pointer field.member when the settings are known; an absent
// optional shows as "unknown".
QString valueOf(const std::optional<ProfileSettings>& settings, const Setting& field)
{
    return settings ? (*settings).*field.member : QStringLiteral("unknown");
}

// The certificate as a single HTML string: the entry's facts, the settings table, the frames, the
// readings when there are any, and the hashes.
QString bodyHtml(const RegisterEntry& entry, const QString& registerLocation)
{
    QString html = QStringLiteral("<html><body style=\"font-family: sans-serif; font-size: 9pt\">"
                                  "<h2>QV418K-TR configuration certificate</h2>"
                                  "<table cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">");
    html += row(QStringLiteral("Register entry"), QString::number(entry.sequence));
    // Empty identification, tag and reason show a word in place of a blank cell.
    html += row(QStringLiteral("Unit identification"),
                entry.identification.isEmpty() ? QStringLiteral("not read") : entry.identification);
    html += row(QStringLiteral("Tag"), entry.tag.isEmpty() ? QStringLiteral("none") : entry.tag);
    html += row(QStringLiteral("Port"), entry.port);
    html += row(QStringLiteral("Action"), entry.action);
    html += row(QStringLiteral("Result"), entry.result);
    html += row(QStringLiteral("Result in words"), entry.resultDetail);
    // shownTime first, then storedTime of the same instant in parentheses.
    html += row(QStringLiteral("Time"),
                shownTime(entry.time) + QStringLiteral(" (") + storedTime(entry.time) + u')');
    html += row(QStringLiteral("Operator"), entry.operatorName);
    html += row(QStringLiteral("Reason"),
                entry.reason.isEmpty() ? QStringLiteral("none given") : entry.reason);
    html += row(QStringLiteral("Computer"), entry.host);
    html += row(QStringLiteral("Program"), entry.program + u' ' + entry.version);
    html += row(QStringLiteral("Register"), registerLocation);
    html += QStringLiteral("</table>");

    html += QStringLiteral(
        "<h3>Settings</h3><p>Changed settings are marked with *.</p>"
        "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">"
        "<tr><th align=\"left\">Setting</th><th align=\"left\">As found</th>"
        "<th align=\"left\">Sent</th><th align=\"left\">As left</th><th>Changed</th></tr>");
    // A setting is starred when its key equals one of these change keys, by string comparison.
    QStringList changed;
    for (const SettingChange& change : entry.changes()) {
        changed << change.key;
    }
    // One row per setting in settingsTable()'s order, changed or not, with as-found, sent and
    // as-left side by side.
    for (const Setting& field : settingsTable()) {
        const QString key = QLatin1String(field.key);
        const bool isChanged = changed.contains(key);
        html +=
            QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td>"
                           "<td align=\"center\">%5</td></tr>")
                .arg(key, escaped(valueOf(entry.asFound, field)),
                     escaped(valueOf(entry.intended, field)), escaped(valueOf(entry.asLeft, field)),
                     isChanged ? QStringLiteral("<b>*</b>") : QString());
    }
    html += QStringLiteral("</table>");

    html += QStringLiteral("<h3>Frames and answers</h3>");
    // An entry with no frames, such as an "unchanged" one, says so in words instead of an empty
    // table.
    if (entry.frames.isEmpty()) {
        html += QStringLiteral("<p>No frame recorded in this entry.</p>");
    } else {
        html += QStringLiteral(
            "<table border=\"1\" cellspacing=\"0\" cellpadding=\"3\" width=\"100%\">"
            "<tr><th align=\"left\">Settings</th><th align=\"left\">Frame</th>"
            "<th align=\"left\">What became of it</th><th align=\"left\">Answer</th></tr>");
        for (const FrameRecord& frame : entry.frames) {
            html += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td></tr>")
                        .arg(escaped(frame.keys), escaped(frame.frame), escaped(frame.state),
                             escaped(frame.answer));
        }
        html += QStringLiteral("</table>");
    }
    // The section appears only when readingValues finds a value; an empty object, or one holding
    // only the time, gives no readings section.
    if (const auto values = readingValues(entry.readings); !values.isEmpty()) {
        // A missing or unparsable time is said in words instead of being left blank.
        const std::optional<QDateTime> taken = readingsTakenAt(entry.readings);
        html += QStringLiteral("<h3>Readings</h3><p>%1</p>"
                               "<table cellspacing=\"0\" cellpadding=\"3\">")
                    .arg(taken ? QStringLiteral("taken at ") + shownTime(*taken) +
                                     QStringLiteral(" (") + storedTime(*taken) + u')'
                               : QStringLiteral("time not recorded"));
        for (const auto& [key, value] : values) {
            html += row(key, value);
        }
        html += QStringLiteral("</table>");
    }
    html += QStringLiteral("<h3>Register</h3><table cellspacing=\"0\" cellpadding=\"3\">");
    // Hashes in a monospaced font: a proportional one joins "ff" and "fi" into ligatures,
    // and a hash copied from the page would then no longer match the register's.
    html += QStringLiteral("<tr><td>Entry hash (SHA-256)</td><td><tt>%1</tt></td></tr>")
                .arg(entry.hash.toHtmlEscaped());
    // With no previous hash the row goes through row() in the body font; otherwise the hash is set
    // in <tt> like the entry hash.
    html += entry.previousHash.isEmpty()
                ? row(QStringLiteral("Previous entry's hash"), QStringLiteral("none (first entry)"))
                : QStringLiteral("<tr><td>Previous entry's hash</td><td><tt>%1</tt></td></tr>")
                      .arg(entry.previousHash.toHtmlEscaped());
    html += QStringLiteral("</table><p>qv418k-cli register verify checks that the register "
                           "still holds this entry unchanged.</p></body></html>");
    return html;
}

} // namespace

// Returns 0 when the painter cannot begin on the device, otherwise the page count; the text is
// laid out once, and each page paints one body-high slice of it.
int drawCertificate(const RegisterEntry& entry, const QString& registerLocation,
                    QPagedPaintDevice& device)
{
    QPainter painter;
    if (!painter.begin(&device)) {
        return 0;
    }
    const QRect page = painter.viewport();
    const double dpi = device.logicalDpiY();
    // Margins and bands scale with the device's vertical DPI, so they keep their size on paper: at
    // 300 dpi the margin is 180 pixels and each band 135.
    const int margin = int(dpi * 0.6);
    const int band = int(dpi * 0.45); // header and footer
    // The body is the viewport less a margin on each side, and less a band as well at top and
    // bottom.
    const QRect body(margin, margin + band, page.width() - 2 * margin,
                     page.height() - 2 * margin - 2 * band);

    QTextDocument document;
    // Laying out against the device measures fonts at its resolution, so the page count matches
    // what is painted.
    document.documentLayout()->setPaintDevice(&device);
    QFont font(QStringLiteral("Sans Serif"));
    font.setPointSizeF(9);
    document.setDefaultFont(font);
    document.setHtml(bodyHtml(entry, registerLocation));
    // With the page size set to the body, pageCount() counts body-high pages, one per printed
    // page.
    document.setPageSize(body.size());
    const int pages = document.pageCount();

    QFont small = font;
    small.setPointSizeF(8);
    // The footer carries the hash: monospaced, so that no letters are joined (see above).
    QFont footer(QStringLiteral("Monospace"));
    footer.setStyleHint(QFont::Monospace);
    footer.setPointSizeF(7);
    // Every pass but the first starts a new page; begin() already opened the first.
    for (int index = 0; index < pages; ++index) {
        if (index > 0) {
            device.newPage();
        }
        painter.setFont(small);
        const QString entryName = QStringLiteral("Register entry %1").arg(entry.sequence);
        // The header band holds the entry number, followed by at most 80 characters of the
        // identification, on the left and the page number on the right, both drawn in the same
        // rectangle.
        painter.drawText(QRect(margin, margin, body.width(), band), Qt::AlignLeft | Qt::AlignTop,
                         entry.identification.isEmpty() ? entryName
                                                        : entryName + QStringLiteral(" \u2014 ") +
                                                              entry.identification.left(80));
        painter.drawText(QRect(margin, margin, body.width(), band), Qt::AlignRight | Qt::AlignTop,
                         QStringLiteral("Page %1 of %2").arg(index + 1).arg(pages));
        painter.setFont(footer);
        // The footer starts half a band below the body's bottom edge.
        painter.drawText(QRect(margin, body.bottom() + band / 2, body.width(), band),
                         Qt::AlignLeft | Qt::AlignTop,
                         entryName + QStringLiteral(" \u2014 SHA-256 ") + entry.hash);
        painter.setFont(small);
        painter.save();
        // Shifts the document up by the pages already shown, and the clip keeps other pages' text
        // out; e.g. index 1 translates by -body.height() and clips y from body.height() to twice
        // that.
        painter.translate(body.left(), body.top() - index * body.height());
        const QRectF clip(0, index * body.height(), body.width(), body.height());
        painter.setClipRect(clip);
        QAbstractTextDocumentLayout::PaintContext context;
        context.clip = clip;
        document.documentLayout()->draw(&painter, context);
        // Restoring drops the translation and clip before the next page's header is drawn.
        painter.restore();
    }
    painter.end();
    return pages;
}

QByteArray certificatePdf(const RegisterEntry& entry, const QString& registerLocation)
{
    // The writer lives only in the inner scope, so it is gone before the buffer's bytes are
    // returned.
    QBuffer buffer;
    buffer.open(QIODevice::WriteOnly);
    {
        QPdfWriter writer(&buffer);
        writer.setPageSize(QPageSize(QPageSize::A4));
        // 300 dpi is the resolution that drawCertificate scales its margins and bands against.
        writer.setResolution(300);
        writer.setTitle(QStringLiteral("QV418K-TR configuration certificate, register entry %1")
                            .arg(entry.sequence));
        writer.setCreator(entry.program + u' ' + entry.version);
        drawCertificate(entry, registerLocation, writer);
    }
    return buffer.data();
}

void writeCertificate(const RegisterEntry& entry, const QString& registerLocation,
                      const QString& path)
{
    // The PDF is built whole in memory before the file is touched.
    replaceFile(path, certificatePdf(entry, registerLocation));
}

} // namespace qv
