#pragma once

#include <QString>

namespace vuredare::sheets {

// The style sheets of the few widgets that carry their own rather than the
// application's: a word in a box, a text size the theme does not set, or a
// card whose rounded border Qt draws only through a sheet.

// The small accent-framed word beside the header's subtitle.
QString headerBadge();

// The empty stage's title and the hint below it.
QString emptyStageTitle();
QString emptyStageHint();

// A modal sheet's card; the card's object name is "sheetCard".
QString sheetCard();

// The help sheet's title and its body text.
QString helpTitle();
QString helpBody();

// The footer's captions.
QString footerCaption();

// The line under the spinner while the viewport is busy.
QString busyOverlayText();

// The bottom message's text; its box is painted.
QString bottomMessageText();

} // namespace vuredare::sheets
