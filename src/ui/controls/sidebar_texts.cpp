/*
 * Decides which cards a tab shows and turns state values into the sidebar's texts. The functions
 * keep no state and touch no widget: the sidebar's syncers call them with current values and pass
 * the results on. The longer lines are put together from `sizeText` and `depthText`, so a change
 * of format there reaches them all.
 */
#include "ui/controls/sidebar_texts.h"

#include "app/main_screen_state.h"
#include "base/rounding.h"
#include "ui/stage/stage_texts.h"

namespace vuredare {

bool cardShownOnTab(SidebarCard card, int tab)
{
    switch (card) {
    case SidebarCard::heightDetail:
        // Opposite of the displacement case below, so each tab shows exactly one of these two
        // cards.
        return tab != heightTab;
    case SidebarCard::lighting:
        return isLitTab(tab);
    case SidebarCard::displacement:
        return tab == heightTab;
    case SidebarCard::source:
    case SidebarCard::quickPresets:
    case SidebarCard::photo:
    case SidebarCard::exportMaps:
        return true;
    }
    // Reached only by a value outside the enumerators; such a card stays visible.
    return true;
}

QString sectionTitleText(const QString& title)
{
    return title.toUpper();
}

QString sizeText(QSize size)
{
    return QString::number(size.width()) + QStringLiteral(" × ") + QString::number(size.height());
}

QString sourceLine(const std::optional<QString>& name, QSize imageSize)
{
    return sourceLineParts(name, imageSize).whole();
}

ElidableText sourceLineParts(const std::optional<QString>& name, QSize imageSize)
{
    // The size is ignored without a name, so callers may pass an invalid one.
    if (!name)
        return {QStringLiteral("No image loaded."), QString()};
    return {*name, QStringLiteral(" · ") + sizeText(imageSize)};
}

QString workingSizeLine(QSize working, QSize full)
{
    return QStringLiteral("Working at ") + sizeText(working) + QStringLiteral(" of ") + sizeText(full);
}

QString workingSizeChoice(QSize working)
{
    return QStringLiteral("Working size (") + sizeText(working) + QStringLiteral(")");
}

QString fullSizeChoice(QSize full)
{
    return QStringLiteral("Full size (") + sizeText(full) + QStringLiteral(")");
}

QString depthText(PixelDepth depth)
{
    // Whatever is not `Bits16` reads as 8-bit, so a further depth needs its own case.
    return depth == PixelDepth::Bits16 ? QStringLiteral("16-bit") : QStringLiteral("8-bit");
}

QString exportSummary(bool invertY, double kernelScale, bool photoMode, const std::optional<ExportTarget>& target)
{
    const QString convention = invertY ? QStringLiteral("DirectX") : QStringLiteral("OpenGL");
    QString summary = convention + QStringLiteral(" · ") + kernelText(kernelScale) + QStringLiteral(" kernel");
    if (photoMode)
        summary += QStringLiteral(" · photo prep");
    // With inverted green, photo prep and a 16-bit target of 2048 × 1365, the line starts with
    // "DirectX" and ends in " · photo prep · 2048 × 1365 · 16-bit".
    if (target)
        summary += QStringLiteral(" · ") + sizeText(target->size) + QStringLiteral(" · ") + depthText(target->depth);
    return summary;
}

QString greenAxisSubtitle(bool invertY)
{
    return invertY ? QStringLiteral("DirectX standard (Y−)") : QStringLiteral("OpenGL standard (Y+)");
}

QString autoRotateSubtitle(int tab)
{
    return tab == sphereTab ? QStringLiteral("Or drag the sphere to aim it")
                            : QStringLiteral("Or drag the preview to aim it");
}

QString switchSubtitle(const SettingInfo& info, bool on, int tab)
{
    // Settings are recognised by address, so a copy of the info would get the fixed subtitle from
    // the table.
    if (&info == &setting::invertY)
        return greenAxisSubtitle(on);
    if (&info == &setting::autoRotate)
        return autoRotateSubtitle(tab);
    return QString::fromUtf8(info.subtitle);
}

QString sliderValueText(double value, int decimals)
{
    if (decimals == 0)
        return QString::number(roundHalfAway(value));
    // Trailing zeros stay: 0.5 with two decimals gives "0.50".
    return QString::number(value, 'f', decimals);
}

} // namespace vuredare
