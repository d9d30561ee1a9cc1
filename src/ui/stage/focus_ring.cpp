/*
 * Decides whether a focus ring is due and paints it for any widget's painter, restoring the
 * painter's state afterwards.
 */
#include "ui/stage/focus_ring.h"

#include "ui/look/palette.h"

#include <QPainter>
#include <QWidget>

namespace vuredare {

namespace {
constexpr double kRingWidth = 2;
}

bool showsFocusRing(const QWidget* widget)
{
    return widget->hasFocus() && widget->window()->testAttribute(Qt::WA_KeyboardFocusChange);
}

void paintFocusRing(QPainter& painter, const QRectF& rect, double radius)
{
    painter.save();
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette::focusRing, kRingWidth));
    painter.setBrush(Qt::NoBrush);
    // The stroke straddles its path, so moving it in by 1, half the width, keeps it inside `rect`.
    const double inset = kRingWidth / 2;
    painter.drawRoundedRect(rect.adjusted(inset, inset, -inset, -inset), radius, radius);
    painter.restore();
}

} // namespace vuredare
