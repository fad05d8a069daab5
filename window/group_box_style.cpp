/*
 * Lays out and paints group boxes for the form. subControlRect places the frame, the title and the
 * contents, and drawComplexControl paints from those same rectangles, so a change in one place
 * moves both the painting and the layout of the box's children. Any other control, or an option
 * that is not a group box option, is passed to the base style unchanged.
 */
#include "group_box_style.h"

#include <QPainter>
#include <QStyleOptionGroupBox>

namespace qv {

namespace {

constexpr int kTitleLeft = 8;    // where the title starts on the frame line
constexpr int kTitlePadding = 1; // blank beside the title on each side

} // namespace

QRect GroupBoxStyle::subControlRect(ComplexControl control, const QStyleOptionComplex* option,
                                    SubControl subControl, const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr)
        return QProxyStyle::subControlRect(control, option, subControl, widget);

    const int titleHeight = box->fontMetrics.height();
    switch (subControl) {
    case SC_GroupBoxFrame:
        // The frame starts half a title height down, so its top line runs through the middle of
        // the title; with a 14 px font height it starts 7 px below the box's top.
        return box->rect.adjusted(0, titleHeight / 2, 0, 0);
    case SC_GroupBoxLabel: {
        // Example: a title 40 px wide gives a label 42 px wide, starting 8 px in from the box's
        // left edge.
        const int width = box->fontMetrics.horizontalAdvance(box->text) + 2 * kTitlePadding;
        return {box->rect.left() + kTitleLeft, box->rect.top(), width, titleHeight};
    }
    case SC_GroupBoxContents:
        // Children sit below the whole title and one pixel inside the frame on the left, right and
        // bottom.
        return box->rect.adjusted(1, titleHeight, -1, -1);
    default:
        return QProxyStyle::subControlRect(control, option, subControl, widget);
    }
}

void GroupBoxStyle::drawComplexControl(ComplexControl control, const QStyleOptionComplex* option,
                                       QPainter* painter, const QWidget* widget) const
{
    const auto* box = qstyleoption_cast<const QStyleOptionGroupBox*>(option);
    if (control != CC_GroupBox || box == nullptr) {
        QProxyStyle::drawComplexControl(control, option, painter, widget);
        return;
    }
    painter->save();
    const QRect frame = subControlRect(control, box, SC_GroupBoxFrame, widget);
    // An etched line: shadow, with a highlight one pixel below and to the right.
    painter->setPen(box->palette.color(QPalette::Light));
    painter->drawRect(frame.adjusted(1, 1, -1, -1));
    painter->setPen(box->palette.color(QPalette::Dark));
    painter->drawRect(frame.adjusted(0, 0, -2, -2));
    const QRect title = subControlRect(control, box, SC_GroupBoxLabel, widget);
    // Filling the label with the window colour erases the frame line under the title before the
    // text is drawn on it.
    painter->fillRect(title, box->palette.color(QPalette::Window));
    drawItemText(painter, title, Qt::AlignCenter | Qt::TextShowMnemonic, box->palette,
                 box->state & State_Enabled, box->text, QPalette::WindowText);
    painter->restore();
}

} // namespace qv
