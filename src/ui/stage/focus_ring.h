#pragma once

#include <QRectF>

class QPainter;
class QWidget;

namespace vuredare {

// True while `widget` has focus that the keyboard moved there: a click gives
// focus too, but then the pointer already shows where the user is.
bool showsFocusRing(const QWidget* widget);

// The ring drawn just inside `rect`, with the given corner radius.
void paintFocusRing(QPainter& painter, const QRectF& rect, double radius);

} // namespace vuredare
