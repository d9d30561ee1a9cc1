/*
 * Turns plain values into the stage's texts, canvas box sizes and overlay decisions, without
 * keeping state. The badge is put together as a head that may be cut and a tail that may not, and
 * its whole text is made from the same two parts, so both forms agree.
 */
#include "ui/stage/stage_texts.h"

#include "app/main_screen_state.h"
#include "base/rounding.h"

#include <algorithm>
#include <array>
#include <cmath>

namespace vuredare {

namespace {

struct TabTexts {
    const char* title;
    const char* footer;
};

constexpr std::array<TabTexts, kTabCount> kTabs{{
    {"Normal map", "Sobel gradients → RGB surface normals."},
    {"Material preview", "Your image as the base material, lit with the generated normal map."},
    {"3D light preview", "Blinn-Phong lighting on a normal-mapped sphere."},
    {"Height / displacement", "Luminance reshaped by depth, contrast and invert."},
}};

const TabTexts& texts(int tab)
{
    // A tab number out of range takes the nearest entry, so −1 reads the first tab's texts instead
    // of making at() throw.
    return kTabs.at(static_cast<size_t>(std::clamp(tab, 0, kTabCount - 1)));
}

const QString kSeparator = QStringLiteral(" · ");

QString conventionText(bool invertY)
{
    return invertY ? QStringLiteral("DirectX Y−") : QStringLiteral("OpenGL Y+");
}

QString sizeText(QSize size)
{
    return QStringLiteral("%1 × %2").arg(size.width()).arg(size.height());
}

} // namespace

QString tabText(int tab)
{
    // The table holds UTF-8 bytes, and one footer has an arrow outside ASCII, so the conversion
    // must name the encoding.
    return QString::fromUtf8(texts(tab).title);
}

QString footerText(int tab)
{
    return QString::fromUtf8(texts(tab).footer);
}

QString footerNote()
{
    return QStringLiteral("Local processing · no uploads");
}

QString kernelText(double kernelScale)
{
    // Exact comparison: anything other than 1 or 2, a fraction such as 1.5 included, reads as 7×7.
    if (kernelScale == 1)
        return QStringLiteral("3×3");
    if (kernelScale == 2)
        return QStringLiteral("5×5");
    return QStringLiteral("7×7");
}

QString zoomText(double zoom)
{
    return QString::number(roundHalfAway(zoom * 100)) + QStringLiteral(" %");
}

ElidableText renderBadgeParts(const BadgeFacts& facts, std::optional<double> zoom)
{
    const QString convention = conventionText(facts.invertY);
    // The separator belongs to the zoom, so a badge without a zoom doesn't end in a stray dot.
    const QString zoomTail = zoom ? kSeparator + zoomText(*zoom) : QString();
    switch (facts.tab) {
    case materialTab:
        return {facts.sourceName, kSeparator + convention + QStringLiteral(" · material preview") + zoomTail};
    case sphereTab:
        return {facts.sourceName, kSeparator + convention + QStringLiteral(" · sphere preview") + zoomTail};
    case heightTab:
        return {QString(), sizeText(facts.imageSize) + kSeparator
                               + (facts.photoMode ? QStringLiteral("photo prep · ") : QString())
                               + QStringLiteral("height / displacement") + zoomTail};
    // With an empty head nothing can be cut. A 512 × 256 image with invertY off and kernel scale 1
    // gives "512 × 256 · OpenGL Y+ · 3×3 kernel".
    default:
        return {QString(), sizeText(facts.imageSize) + kSeparator + convention + kSeparator + kernelText(facts.kernelScale)
                               + QStringLiteral(" kernel") + (facts.photoMode ? QStringLiteral(" · photo prep") : QString())
                               + zoomTail};
    }
}

QString renderBadgeText(const BadgeFacts& facts, std::optional<double> zoom)
{
    return renderBadgeParts(facts, zoom).whole();
}

QSizeF canvasBoxSize(int tab, QSize imageSize, QSizeF viewportSize)
{
    if (tab == sphereTab)
        return {std::min(kSphereBoxSide, viewportSize.width()), std::min(kSphereBoxSide, viewportSize.height())};
    const double maxWidth = std::min(kImageBoxSide, viewportSize.width());
    const double maxHeight = std::min(kImageBoxSide, viewportSize.height());
    // Returning early also keeps a zero height out of the division below.
    if (imageSize.isEmpty() || maxWidth <= 0 || maxHeight <= 0)
        return {0, 0};
    const double aspect = double(imageSize.width()) / imageSize.height();
    // The tighter side decides. A 2000 × 1000 image in a 1000 × 600 viewport has limits 720 and
    // 600 and aspect 2: min(720, 1200) gives width 720, and the height follows as 360.
    const double width = std::min(maxWidth, maxHeight * aspect);
    return {width, width / aspect};
}

bool showsBusyOverlay(bool busy, bool renderingNormal, int tab, bool hasNormalImage)
{
    // A lit tab stays covered until it has a normal image, even when no work is reported.
    return busy || renderingNormal || (isLitTab(tab) && !hasNormalImage);
}

QString busyOverlayText(bool renderingNormal, const QString& busyText)
{
    // Building the normal map takes precedence over the busy text when both apply.
    return renderingNormal ? buildingNormalMapText() : busyText;
}

QString progressText(double fraction)
{
    // Rounding down keeps 0.999 at "99 %"; the clamp holds values outside 0..1 to "0 %" or "100
    // %".
    return QString::number(int(std::floor(std::clamp(fraction, 0.0, 1.0) * 100))) + QStringLiteral(" %");
}

QString buildingNormalMapText()
{
    return QStringLiteral("Building normal map…");
}

QString conventionLineText(const std::optional<Result<ConventionCheck>>& outcome)
{
    if (!outcome)
        return QStringLiteral("Green convention: checking…");
    // The optional is empty while the check runs. Once it is filled, ok() has to be asked before
    // value(), since a failed result carries an error instead.
    if (!outcome->ok())
        return QStringLiteral("Green convention: the check failed: ") + outcome->error();
    return conventionText(outcome->value());
}

} // namespace vuredare
