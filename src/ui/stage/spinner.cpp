/*
 * Draws a faint ring with a brighter arc that makes one clockwise turn every 1100 ms. Showing the
 * widget starts the endless animation and hiding it stops it; painting reads the current angle, so
 * a new value just asks for a repaint.
 */
#include "ui/stage/spinner.h"

#include "ui/look/palette.h"

#include <QPainter>

namespace vuredare {

namespace {
constexpr int kSide = 36;
constexpr double kStroke = 3.5;
constexpr int kTurnMs = 1100;
constexpr int kArcDegrees = 100;
} // namespace

Spinner::Spinner(QWidget* parent) : QWidget(parent)
{
    setFixedSize(kSide, kSide);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    turn_.setStartValue(0.0);
    turn_.setEndValue(360.0);
    turn_.setDuration(kTurnMs);
    turn_.setLoopCount(-1);
    connect(&turn_, &QVariantAnimation::valueChanged, this, [this] { update(); });
}

void Spinner::showEvent(QShowEvent*)
{
    turn_.start();
}

// A hidden spinner costs nothing.
void Spinner::hideEvent(QHideEvent*)
{
    turn_.stop();
}

void Spinner::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF ring = QRectF(rect()).adjusted(kStroke, kStroke, -kStroke, -kStroke);
    painter.setPen(QPen(palette::withAlpha(palette::accent, 0x33), kStroke));
    painter.drawEllipse(ring);
    painter.setPen(QPen(palette::lightAccent, kStroke, Qt::SolidLine, Qt::RoundCap));
    // Qt measures arcs counter-clockwise from three o'clock in sixteenths of a degree, hence the
    // subtraction and the factor 16: turn 0 starts at the top.
    const double start = 90.0 - turn_.currentValue().toDouble();
    painter.drawArc(ring, int(start * 16), kArcDegrees * 16);
}

} // namespace vuredare
