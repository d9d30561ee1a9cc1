/*
 * Draws what lies over the stage: a veil that holds back the pointer while work runs, with its
 * progress bar and Cancel button, and a pill of text that shortens itself to the room it has. None
 * of these reads the application's state; their owner pushes values in through setters, which skip
 * the work when nothing changed. Cancel only calls the function given at construction. The pill
 * sizes itself from its text and its allowed width, but the owner has to place it.
 */
#include "ui/stage/viewport_layers.h"

#include "ui/look/button_looks.h"
#include "ui/look/palette.h"
#include "ui/look/text_style.h"
#include "ui/look/widget_sheets.h"
#include "ui/stage/spinner.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>

namespace vuredare {

namespace {
constexpr int kVeilAlpha = 230; // near-black at 90 %
constexpr int kProgressBarWidth = 200;
constexpr int kProgressBarHeight = 4;
constexpr int kProgressTextGap = 10;
constexpr int kBadgeFillAlpha = 209; // dark at 82 %
constexpr int kBadgeTextSize = 11;
constexpr int kBadgePaddingX = 10;
} // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("exportProgress"));
    setFixedSize(kProgressBarWidth, kProgressBarHeight);
}

void ProgressBar::setFraction(double fraction)
{
    // Bounded before the comparison, so going from 1.0 to 1.2 counts as no change and repaints
    // nothing.
    const double bounded = std::clamp(fraction, 0.0, 1.0);
    if (bounded == fraction_)
        return;
    fraction_ = bounded;
    update();
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(rect());
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::divider);
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(palette::accent);
    // The fill is laid over the full track: at 0.25 it covers 50 of the 200 pixels.
    painter.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * fraction_, track.height())), radius, radius);
}

BusyOverlay::BusyOverlay(std::function<void()> cancel, QWidget* parent)
    : QWidget(parent),
      label_(new QLabel),
      progress_(new QWidget),
      bar_(new ProgressBar),
      percent_(new QLabel),
      cancel_(new QPushButton(QStringLiteral("Cancel")))
{
    setObjectName(QStringLiteral("busyOverlay"));
    label_->setObjectName(QStringLiteral("busyOverlayText"));
    label_->setAlignment(Qt::AlignHCenter);
    label_->setStyleSheet(sheets::busyOverlayText());
    percent_->setObjectName(QStringLiteral("exportPercent"));
    percent_->setStyleSheet(sheets::busyOverlayText());
    // The widgets above are made without a parent. The layouts adopt them: the bar and percentage
    // go to progress_, the rest to the overlay, which then owns and deletes them.
    auto* bar = new QHBoxLayout(progress_);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(kProgressTextGap);
    bar->addWidget(bar_, 0, Qt::AlignVCenter);
    bar->addWidget(percent_, 0, Qt::AlignVCenter);
    cancel_->setObjectName(QStringLiteral("cancelExport"));
    cancel_->setProperty(kButtonLook, kOutlinedLook);
    cancel_->setCursor(Qt::PointingHandCursor);
    // The function is moved into the connection, so the constructor's parameter must not be used
    // after this line.
    connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] { cancel(); });
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    // Equal stretches above and below keep the column in the middle, with or without the progress
    // row.
    column->addStretch(1);
    column->addWidget(new Spinner, 0, Qt::AlignHCenter);
    column->addWidget(label_, 0, Qt::AlignHCenter);
    column->addWidget(progress_, 0, Qt::AlignHCenter);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    // Hidden until setProgress() gets a fraction, so work that reports no progress shows only the
    // spinner and text.
    progress_->hide();
    cancel_->hide();
}

void BusyOverlay::setProgress(const std::optional<double>& fraction)
{
    if (fraction) {
        bar_->setFraction(*fraction);
        const QString percent = progressText(*fraction);
        if (percent_->text() != percent)
            percent_->setText(percent);
    }
    // isVisibleTo() asks whether the row would show if the overlay did. isVisible() would be false
    // whenever the overlay is hidden, which it may be here, since the viewport sets the progress
    // before showing it.
    if (progress_->isVisibleTo(this) != fraction.has_value()) {
        progress_->setVisible(fraction.has_value());
        // Cancel comes and goes with the bar, so only work that reports progress can be stopped
        // from here.
        cancel_->setVisible(fraction.has_value());
    }
}

void BusyOverlay::setText(const QString& text)
{
    if (label_->text() != text)
        label_->setText(text);
}

QString BusyOverlay::text() const
{
    return label_->text();
}

QString BusyOverlay::percentText() const
{
    return percent_->text();
}

void BusyOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::withAlpha(palette::background, kVeilAlpha));
    // The corners match the viewport's own, or the veil would stick out past its rounded outline.
    painter.drawRoundedRect(QRectF(rect()), kViewportRadius, kViewportRadius);
}

// Accepting every press keeps taps and drags from reaching what lies beneath.
void BusyOverlay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    // QWidget's default handler ignores the event, and Qt would then offer it to the parent.
    event->accept();
}

void BusyOverlay::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

RenderBadge::RenderBadge(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("renderBadge"));
    // The pill lies over the stage, so clicks and drags on it must go through to what is beneath.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    // Set before any text arrives, because fontMetrics() has to measure with the font that
    // paintEvent() draws with.
    QFont small = font();
    small.setPixelSize(kBadgeTextSize);
    setFont(small);
}

void RenderBadge::setText(const ElidableText& text)
{
    if (text.head == text_.head && text.tail == text_.tail)
        return;
    text_ = text;
    // No layout manages the badge, so it applies its own size hint whenever the text or the room
    // changes.
    resize(sizeHint());
    update();
}

void RenderBadge::setAvailableWidth(int width)
{
    if (width == availableWidth_)
        return;
    availableWidth_ = width;
    resize(sizeHint());
    update();
}

int RenderBadge::textRoom() const
{
    // These 21 pixels are the ones sizeHint() adds back. An allowed width of 776 leaves 755 for
    // text; a width below 21 gives 0, never a negative room.
    return std::max(0, availableWidth_ - 2 * kBadgePaddingX - 1);
}

QString RenderBadge::shownText() const
{
    // Shortened from the full text on each call, so a badge that gets more room shows the whole
    // name again.
    return elidedKeepingTail(fontMetrics(), text_.head, text_.tail, textRoom());
}

QSize RenderBadge::sizeHint() const
{
    // With a room of 755, a text of 300 makes the badge 321 wide, and one of 900 stops at 776, the
    // allowed width.
    const int textWidth = std::min(fontMetrics().horizontalAdvance(text_.whole()), textRoom());
    return {textWidth + 2 * kBadgePaddingX + 1, kHeight};
}

void RenderBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF pill = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(palette::divider, 1));
    painter.setBrush(palette::withAlpha(palette::background, kBadgeFillAlpha));
    // The pill is 23 high after the inset, so a radius of 11.5 makes its ends half circles.
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(palette::mutedText);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shownText());
}

} // namespace vuredare
