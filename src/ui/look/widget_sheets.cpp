/*
 * Composes style sheet strings from the role colours, for widgets to set on themselves. Plain text
 * goes through two small builders, while the badge, the card and the help texts spell out their
 * own rules. Each call builds a fresh string and keeps no state.
 */
#include "ui/look/widget_sheets.h"

#include "ui/look/palette.h"

namespace vuredare::sheets {

namespace {

constexpr int kFooterTextSize = 12;
constexpr int kHelpTextSize = 12;
constexpr int kBusyTextSize = 13;
constexpr int kBusyTextAlpha = 179; // white at 70 %
constexpr int kMessageTextSize = 13;

QString textSheet(const QColor& colour, int pixelSize)
{
    // Each chained arg() fills the lowest number left, so the colour must come before the size.
    return QStringLiteral("color: %1; font-size: %2px;").arg(palette::css(colour)).arg(pixelSize);
}

QString centredTextSheet(const QColor& colour, int pixelSize, int weight)
{
    return QStringLiteral("color: %1; font-size: %2px; font-weight: %3;")
        .arg(palette::css(colour))
        .arg(pixelSize)
        .arg(weight);
}

} // namespace

QString headerBadge()
{
    using namespace palette;
    // %1 stands twice, so one argument colours both the word and its border. The fill is the
    // accent at 31 of 255, about 12 %.
    return QStringLiteral("color: %1; background: %2; border: 1px solid %1; border-radius: 4px;"
                          " font-size: 9px; font-weight: 700; padding: 0px 5px;")
        .arg(css(lightAccent), css(withAlpha(accent, 0x1F)));
}

QString emptyStageTitle()
{
    return centredTextSheet(palette::primaryText, 18, 600);
}

QString emptyStageHint()
{
    return centredTextSheet(palette::mutedText, 13, 400);
}

QString sheetCard()
{
    // The selector names the object, so the border and background stay off the card's child
    // widgets.
    return QStringLiteral("QWidget#sheetCard { background: %1; border: 1px solid %2; border-radius: 14px; }")
        .arg(palette::css(palette::raisedSurface), palette::css(palette::outline));
}

QString helpTitle()
{
    return QStringLiteral("font-size: 20px; font-weight: 600; color: %1;").arg(palette::css(palette::primaryText));
}

QString helpBody()
{
    // The size comes first here, the reverse of textSheet(), so the arguments are swapped too.
    return QStringLiteral("font-size: %1px; color: %2;").arg(kHelpTextSize).arg(palette::css(palette::primaryText));
}

QString footerCaption()
{
    return textSheet(palette::faintText, kFooterTextSize);
}

QString busyOverlayText()
{
    return textSheet(palette::withAlpha(Qt::white, kBusyTextAlpha), kBusyTextSize);
}

QString bottomMessageText()
{
    return textSheet(palette::primaryText, kMessageTextSize);
}

} // namespace vuredare::sheets
