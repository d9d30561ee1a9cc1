#include "ui/stage/viewport_layers.h"

#include "app/button_looks.h"
#include "app/palette.h"
#include "ui/stage/spinner.h"
#include "ui/stage/text_style.h"

#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace vuredare {

namespace {
constexpr int kVeilAlpha = 230;        // near-black at 90 %
constexpr int kOverlayTextAlpha = 179; // white at 70 %
constexpr int kOverlayTextSize = 13;
constexpr int kProgressBarWidth = 200;
constexpr int kProgressBarHeight = 4;
constexpr int kProgressTextGap = 10;
constexpr int kProgressTextSize = 12;
constexpr int kBadgeFillAlpha = 209;   // dark at 82 %
constexpr int kBadgeTextSize = 11;
constexpr int kBadgePaddingX = 10;
} // namespace

ProgressBar::ProgressBar(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("exportProgress"));
    QFont small = font();
    small.setPixelSize(kProgressTextSize);
    setFont(small);
}

void ProgressBar::setFraction(double fraction)
{
    const double bounded = std::clamp(fraction, 0.0, 1.0);
    if (bounded == fraction_)
        return;
    fraction_ = bounded;
    update();
}

QString ProgressBar::percentText() const
{
    return QString::number(int(std::floor(fraction_ * 100))) + QStringLiteral(" %");
}

QSize ProgressBar::sizeHint() const
{
    return {kProgressBarWidth + kProgressTextGap + fontMetrics().horizontalAdvance(QStringLiteral("100 %")),
            std::max(kProgressBarHeight, fontMetrics().height())};
}

void ProgressBar::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const QRectF track(0, (height() - kProgressBarHeight) / 2.0, kProgressBarWidth, kProgressBarHeight);
    const qreal radius = track.height() / 2;
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::divider);
    painter.drawRoundedRect(track, radius, radius);
    painter.setBrush(palette::accent);
    painter.drawRoundedRect(QRectF(track.topLeft(), QSizeF(track.width() * fraction_, track.height())), radius, radius);
    painter.setPen(palette::withAlpha(Qt::white, kOverlayTextAlpha));
    painter.drawText(QRectF(track.right() + kProgressTextGap, 0, width() - track.right() - kProgressTextGap, height()),
                     Qt::AlignVCenter | Qt::AlignLeft, percentText());
}

BusyOverlay::BusyOverlay(std::function<void()> cancel, QWidget* parent)
    : QWidget(parent), label_(new QLabel), bar_(new ProgressBar), cancel_(new QPushButton(QStringLiteral("Cancel")))
{
    setObjectName(QStringLiteral("busyOverlay"));
    label_->setObjectName(QStringLiteral("busyOverlayText"));
    label_->setAlignment(Qt::AlignHCenter);
    label_->setStyleSheet(QStringLiteral("color: %1; font-size: %2px;")
                              .arg(palette::css(palette::withAlpha(Qt::white, kOverlayTextAlpha)))
                              .arg(kOverlayTextSize));
    cancel_->setObjectName(QStringLiteral("cancelExport"));
    cancel_->setProperty(kButtonLook, kOutlinedLook);
    cancel_->setCursor(Qt::PointingHandCursor);
    connect(cancel_, &QPushButton::clicked, this, [cancel = std::move(cancel)] { cancel(); });
    auto* column = new QVBoxLayout(this);
    column->setSpacing(14);
    column->addStretch(1);
    column->addWidget(new Spinner, 0, Qt::AlignHCenter);
    column->addWidget(label_, 0, Qt::AlignHCenter);
    column->addWidget(bar_, 0, Qt::AlignHCenter);
    column->addWidget(cancel_, 0, Qt::AlignHCenter);
    column->addStretch(1);
    bar_->hide();
    cancel_->hide();
}

void BusyOverlay::setProgress(const std::optional<double>& fraction)
{
    if (fraction)
        bar_->setFraction(*fraction);
    if (bar_->isVisibleTo(this) != fraction.has_value()) {
        bar_->setVisible(fraction.has_value());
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

void BusyOverlay::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(palette::withAlpha(palette::background, kVeilAlpha));
    painter.drawRoundedRect(QRectF(rect()), kViewportRadius, kViewportRadius);
}

// Accepting every press keeps taps and drags from reaching what lies beneath.
void BusyOverlay::mousePressEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyOverlay::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
}

void BusyOverlay::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
}

RenderBadge::RenderBadge(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("renderBadge"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont small = font();
    small.setPixelSize(kBadgeTextSize);
    setFont(small);
}

void RenderBadge::setText(const ElidableText& text)
{
    if (text.head == text_.head && text.tail == text_.tail)
        return;
    text_ = text;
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
    return std::max(0, availableWidth_ - 2 * kBadgePaddingX - 1);
}

QString RenderBadge::shownText() const
{
    return elidedKeepingTail(fontMetrics(), text_.head, text_.tail, textRoom());
}

QSize RenderBadge::sizeHint() const
{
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
    painter.drawRoundedRect(pill, pill.height() / 2, pill.height() / 2);
    painter.setPen(palette::mutedText);
    painter.drawText(rect(), Qt::AlignCenter | Qt::TextSingleLine, shownText());
}

} // namespace vuredare
