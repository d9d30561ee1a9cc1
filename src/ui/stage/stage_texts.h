#pragma once

#include "app/preview_tab.h"
#include "pipeline/convention_check.h"

#include <QSize>
#include <QSizeF>
#include <QString>

#include <optional>

namespace vuredare {

// The pure pieces of the stage: texts, box sizes and the overlay's rule.

QString tabText(int tab);
QString footerText(int tab);
QString footerNote();

// A one-line text whose head may be cut with an ellipsis when space is short,
// while its tail (the facts after a name) stays whole.
struct ElidableText {
    QString head;
    QString tail;
    QString whole() const { return head + tail; }
};

// What the render badge reports about the shown image.
struct BadgeFacts {
    int tab = 0;
    QString sourceName;
    QSize imageSize;
    bool invertY = false;
    double kernelScale = 1;
    bool photoMode = false;
};

// "3×3", "5×5" or "7×7" for kernel scales 1, 2 and 3.
QString kernelText(double kernelScale);
// The badge's facts, then the zoom while the view is not fitted.
QString renderBadgeText(const BadgeFacts& facts, std::optional<double> zoom = std::nullopt);
// The same text with the source name (tabs 1 and 2) as its cuttable head.
ElidableText renderBadgeParts(const BadgeFacts& facts, std::optional<double> zoom = std::nullopt);
// A zoom in device pixels per texel as a percentage: "200 %".
QString zoomText(double zoom);

// The sphere's fixed square box and the largest box of the image's shape.
inline constexpr double kSphereBoxSide = 640;
inline constexpr double kImageBoxSide = 720;

// The box the framed canvas of a tab fills inside a viewport of the given size.
QSizeF canvasBoxSize(int tab, QSize imageSize, QSizeF viewportSize);

// Whether the busy overlay covers the viewport, and what it says.
bool showsBusyOverlay(bool busy, bool renderingNormal, int tab, bool hasNormalImage);
QString busyOverlayText(bool renderingNormal, const QString& busyText);

// "42 %": a share done (0..1) taken down to a whole percent, so that 100 %
// means done.
QString progressText(double fraction);

// Text drawn in a lit tab's canvas until its first normal image arrives.
QString buildingNormalMapText();

// The green-convention line of a normal map: "Green convention: checking…"
// until the check is in, then its verdict or why it failed.
QString conventionLineText(const std::optional<Result<ConventionCheck>>& outcome);

} // namespace vuredare
