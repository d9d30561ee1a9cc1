/*
 * Shows short messages that fade in, stay a while and fade out, one at a time. showMessage()
 * enters at once when the label is hidden; otherwise it stores the text and starts the exit, and
 * the end of that fade brings the stored text in. `leaving_` tells the two fades apart, and
 * place() works out the position on entry and when the window is resized.
 */
#include "shell/bottom_message.h"

#include "ui/look/palette.h"
#include "ui/look/widget_sheets.h"

#include <QEvent>
#include <QPainter>

namespace vuredare {

namespace {
constexpr int kBottomMargin = 24;
constexpr int kMaxWidth = 560;
constexpr int kMinWidth = 120;
} // namespace

BottomMessage::BottomMessage(QWidget* window, Scheduler& scheduler)
    : QLabel(window), scheduler_(scheduler), opacity_(new QGraphicsOpacityEffect(this)), fade_(scheduler, kFadeMs)
{
    opacity_->setOpacity(0);
    setGraphicsEffect(opacity_);
    setObjectName(QStringLiteral("bottomMessage"));
    setWordWrap(true);
    setMargin(14);
    setStyleSheet(sheets::bottomMessageText());
    connect(&fade_, &Transition::valueChanged, opacity_, &QGraphicsOpacityEffect::setOpacity);
    // Runs at the end of both fades. After a fade-in there is nothing to do; after a fade-out the
    // label is hidden and a waiting message enters.
    connect(&fade_, &Transition::finished, this, [this] {
        if (!leaving_)
            return;
        leaving_ = false;
        hide();
        // The queue is emptied before entering, so the same text does not come back after the next
        // exit.
        if (!queued_.isEmpty())
            enter(std::exchange(queued_, QString()));
    });
    window->installEventFilter(this);
    hide();
}

void BottomMessage::setArea(std::function<QRect()> area)
{
    area_ = std::move(area);
}

void BottomMessage::showMessage(const QString& text)
{
    // Also true during a fade-out, so a message arriving then waits for its end. There is one
    // place in the queue: of several messages in that time the last one wins, and an empty text
    // just sends the showing one away.
    if (isVisible()) {
        queued_ = text;
        leave();
        return;
    }
    enter(text);
}

void BottomMessage::enter(const QString& text)
{
    setText(text);
    place();
    show();
    raise();
    fade_.start(opacity_->opacity(), 1.0);
    hideCall_ = scheduler_.callAfter(kShowMs, [this] { leave(); });
}

void BottomMessage::leave()
{
    // When the delay itself led here, this destroys the handle whose callback is running, which
    // ScheduledCall allows.
    hideCall_.reset();
    if (leaving_)
        return;
    leaving_ = true;
    fade_.start(opacity_->opacity(), 0.0);
}

void BottomMessage::place()
{
    const QRect area = area_ ? area_() : parentWidget()->rect();
    // An area 400 wide gives 400 - 48 = 352, one 1000 wide is held to 560, and one 140 wide would
    // give 92 and is raised to 120.
    const int width = std::min(kMaxWidth, area.width() - 2 * kBottomMargin);
    setFixedWidth(std::max(width, kMinWidth));
    adjustSize();
    // QRect::bottom() is the last row inside the area, so 1 is added to get its lower edge.
    move(area.left() + (area.width() - this->width()) / 2, area.bottom() + 1 - height() - kBottomMargin);
}

bool BottomMessage::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

void BottomMessage::paintEvent(QPaintEvent* event)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette::outline, 1));
    painter.setBrush(palette::raisedSurface);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
    // Ended here because QLabel opens its own painter on the same widget to draw the text.
    painter.end();
    QLabel::paintEvent(event);
}

} // namespace vuredare
