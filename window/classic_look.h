#pragma once

class QLabel;
class QWidget;

namespace qv {

// What the form file cannot say about how the form looks, done once at start-up.

// The form's font is "MS Sans Serif"; where it is missing, a sans with Arial's metrics
// comes closest: its captions still fit the fixed boxes of buttons and readings, and
// are only a few pixels wider than the form's (see growLabelsToCaptions). Called before
// the form's widgets are made.
void preferCompatibleFonts();

// The heading's size in pixels, and group boxes drawn with their title on the frame line
// (a style for them alone, owned by the form; their children keep the application's
// style).
void applyClassicLook(QWidget& form, QLabel& heading);

// Labels size themselves to their caption, as the form's stored widths assume: one whose
// caption needs more than its stored box grows right and down from its place, never
// shrinks or moves, and stays within its maximum size (the reading labels are fixed).
void growLabelsToCaptions(QWidget& form);

} // namespace qv
