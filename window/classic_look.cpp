/*
 * Adjusts the form's look at start-up with four steps: font substitutes for the form's font, a
 * larger heading, one shared style for the group boxes, and labels widened to fit their captions.
 */
#include "classic_look.h"

#include "group_box_style.h"

#include <QFont>
#include <QGroupBox>
#include <QLabel>

namespace qv {

namespace {

constexpr int kHeadingPixelSize = 19;

} // namespace

void preferCompatibleFonts()
{
    QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                               {QStringLiteral("Microsoft Sans Serif"),
                                QStringLiteral("Liberation Sans"), QStringLiteral("Arimo"),
                                QStringLiteral("Nimbus Sans"), QStringLiteral("Arial")});
}

void applyClassicLook(QWidget& form, QLabel& heading)
{
    QFont font = heading.font();
    font.setPixelSize(kHeadingPixelSize);
    heading.setFont(font);

    // One style object serves every group box, and parenting it to the form ties its lifetime to
    // the form.
    auto* groupBoxStyle = new GroupBoxStyle;
    groupBoxStyle->setParent(&form);
    for (QGroupBox* box : form.findChildren<QGroupBox*>())
        box->setStyle(groupBoxStyle);
}

void growLabelsToCaptions(QWidget& form)
{
    for (QLabel* label : form.findChildren<QLabel*>()) {
        if (label->text().isEmpty())
            continue; // the logo
        // expandedTo keeps the current size whenever the hint is smaller, and boundedTo caps the
        // hint at the maximum.
        const QSize needed = label->sizeHint().boundedTo(label->maximumSize());
        label->resize(label->size().expandedTo(needed));
    }
}

} // namespace qv
