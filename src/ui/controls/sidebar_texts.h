#pragma once

#include "pipeline/gpu.h"
#include "pipeline/settings.h"
#include "ui/stage/stage_texts.h"

#include <QSize>
#include <QString>

#include <optional>

namespace vuredare {

// The sidebar's cards, in display order.
enum class SidebarCard { source, quickPresets, photo, heightDetail, lighting, displacement, exportMaps };

// Whether a card is shown while the given preview tab is selected.
bool cardShownOnTab(SidebarCard card, int tab);

// A card heading: upper case; characters without a case ("→", "/") stay.
QString sectionTitleText(const QString& title);

// "W × H".
QString sizeText(QSize size);

// "name · W × H", or "No image loaded." without a name.
QString sourceLine(const std::optional<QString>& name, QSize imageSize);
// The same line with the name as its cuttable head and the size as its tail.
ElidableText sourceLineParts(const std::optional<QString>& name, QSize imageSize);

// "Working at 2048 × 1365 of 6000 × 4000".
QString workingSizeLine(QSize working, QSize full);

// The export card's size choices: "Working size (2048 × 1365)" and "Full size (6000 × 4000)".
QString workingSizeChoice(QSize working);
QString fullSizeChoice(QSize full);

// "8-bit" or "16-bit".
QString depthText(PixelDepth depth);

// What an export writes: its size and depth.
struct ExportTarget {
    QSize size;
    PixelDepth depth;
};

// "OpenGL · 3×3 kernel", with " · photo prep" while photo prep is on, then
// the size and depth an export writes: " · 6000 × 4000 · 16-bit".
QString exportSummary(bool invertY, double kernelScale, bool photoMode,
                      const std::optional<ExportTarget>& target = std::nullopt);

// The subtitle of "Invert green (Y axis)".
QString greenAxisSubtitle(bool invertY);

// The subtitle of "Auto-rotate light": it names what the selected tab lets the user drag.
QString autoRotateSubtitle(int tab);

// A setting's switch-row subtitle, for its value and the selected tab.
QString switchSubtitle(const SettingInfo& info, bool on, int tab);

// A slider's value text: with 0 decimals the nearest whole number, halves
// away from zero; otherwise fixed-point with exactly that many decimals.
QString sliderValueText(double value, int decimals);

} // namespace vuredare
