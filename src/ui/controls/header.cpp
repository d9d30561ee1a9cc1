/*
 * Draws the bar that holds the icon, title, subtitle, badge, status pill and tutorial button, over
 * a plain background with a divider along the bottom edge. State flows one way: sync() has
 * statusPillContent() reduce the screen state to a text and an active flag, and the pill stores,
 * measures and paints them. The rest of the row is built in the constructor and left alone by
 * sync(). The pill's sizeHint() and textRect() rely on the same padding constants, so a change to
 * one must be matched in the other.
 */
#include "ui/controls/header.h"

#include "app/main_screen_state.h"
#include "base/asset_root.h"
#include "ui/look/button_looks.h"
#include "ui/look/palette.h"
#include "ui/look/text_style.h"
#include "ui/look/widget_sheets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QSvgRenderer>
#include <QVBoxLayout>

namespace vuredare {

namespace {

constexpr int kIconSide = 36;
constexpr int kPillHeight = 28;
constexpr int kPillPadding = 12;
constexpr int kDotSize = 7;
constexpr int kDotGap = 8;
constexpr int kTitleSize = 18;
constexpr int kSubtitleSize = 11;
// Names the user-interface technology of the build.
const QString kBadgeWord = QStringLiteral("QT");

// The icon with a soft accent glow beneath it, clipped to a rounded square.
class HeaderIcon : public QWidget {
public:
    HeaderIcon() : renderer_(assetFilePath(QStringLiteral("assets/favicon.svg")))
    {
        // The 12 extra pixels leave 6 on each side of the icon, as far as the widest glow ring
        // reaches sideways.
        setFixedSize(kIconSide + 12, kIconSide + 12);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF square(6, 6, kIconSide, kIconSide);
        // The rings overlap, so their faint alpha adds up towards the icon and fades outwards. The
        // offset of 3 shifts the glow down like a shadow.
        for (int ring = 6; ring > 0; --ring) {
            painter.setPen(Qt::NoPen);
            painter.setBrush(palette::withAlpha(palette::accent, 10));
            painter.drawRoundedRect(square.adjusted(-ring, -ring + 3, ring, ring + 3), 10 + ring, 10 + ring);
        }
        QPainterPath clip;
        clip.addRoundedRect(square, 9, 9);
        // Set only after the glow is drawn, since the clip would otherwise cut away everything
        // outside the square.
        painter.setClipPath(clip);
        if (renderer_.isValid()) {
            // Fits the whole image without distortion: a 200 x 100 default size becomes 36 x 18,
            // centred in the square.
            QSizeF size = QSizeF(renderer_.defaultSize()).scaled(square.size(), Qt::KeepAspectRatio);
            QRectF target(QPointF(0, 0), size);
            target.moveCenter(square.center());
            renderer_.render(&painter, target);
        } else {
            painter.fillRect(square, palette::accent);
        }
    }

private:
    QSvgRenderer renderer_;
};

QLabel* badge(const QString& word)
{
    auto* widget = new QLabel(word);
    widget->setStyleSheet(sheets::headerBadge());
    return widget;
}

} // namespace

// The first match wins: a normal map render hides the busy text, and the image name shows only
// when neither flag is set.
StatusPillContent statusPillContent(const MainScreenState& state)
{
    if (state._renderingNormal)
        return {QStringLiteral("Building normal map…"), true};
    if (state._busy)
        return {state._busyText, true};
    if (state._sourceName)
        return {*state._sourceName, false};
    return {QStringLiteral("No image loaded"), false};
}

StatusPill::StatusPill(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("statusPill"));
    setFixedHeight(kPillHeight);
    setMaximumWidth(kMaxWidth);
    // Set on the widget itself, so that sizeHint(), shownText() and the painter all measure and
    // draw with one font.
    QFont small = font();
    small.setPixelSize(kSubtitleSize);
    setFont(small);
}

void StatusPill::setContent(const StatusPillContent& content)
{
    if (content.text == content_.text && content.active == content_.active)
        return;
    // Must be stored before the layout runs, because sizeHint() reads it.
    content_ = content;
    updateGeometry();
    // The header lays the pill out at once, not on a later turn of the event
    // loop, so the new text is never painted at the old width.
    if (parentWidget() && parentWidget()->layout())
        parentWidget()->layout()->activate();
    update();
}

QString StatusPill::shownText() const
{
    return fontMetrics().elidedText(content_.text, Qt::ElideRight, textRect().width());
}

QRect StatusPill::textRect() const
{
    // The text starts at 12 + 7 + 8 = 27, so a pill 200 wide leaves it 200 - 27 - 12 = 161.
    const int textLeft = kPillPadding + kDotSize + kDotGap;
    return {textLeft, 0, width() - textLeft - kPillPadding, height()};
}

QSize StatusPill::sizeHint() const
{
    const int textWidth = fontMetrics().horizontalAdvance(content_.text);
    // A text 100 wide asks for 140, which gives textRect() 101, one pixel to spare. Past kMaxWidth
    // the pill stops growing and shownText() cuts the text.
    return {std::min(kMaxWidth, 2 * kPillPadding + kDotSize + kDotGap + textWidth + 1), kPillHeight};
}

void StatusPill::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const bool active = content_.active;
    // Half a pixel inwards keeps the one-pixel outline whole inside the widget.
    const QRectF capsule = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    painter.setPen(QPen(active ? palette::withAlpha(palette::accent, 0x80) : palette::divider, 1));
    painter.setBrush(active ? palette::withAlpha(palette::accent, 0x24) : palette::surface);
    painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);

    painter.setPen(Qt::NoPen);
    painter.setBrush(active ? palette::lightAccent : palette::readyGreen);
    painter.drawEllipse(QRectF(kPillPadding, (height() - kDotSize) / 2.0, kDotSize, kDotSize));

    painter.setPen(active ? palette::primaryText : palette::mutedText);
    painter.drawText(textRect(), Qt::AlignVCenter | Qt::AlignLeft, shownText());
}

Header::Header(std::function<void()> showHelp, QWidget* parent) : QWidget(parent), pill_(new StatusPill)
{
    setObjectName(QStringLiteral("header"));
    auto* row = new QHBoxLayout(this);
    // The bottom margin is one larger to make room for the divider line that paintEvent() draws.
    row->setContentsMargins(16, 8, 18, 9);
    row->setSpacing(0);
    row->addWidget(new HeaderIcon, 0, Qt::AlignVCenter);
    row->addSpacing(8);

    auto* titleBlock = new QVBoxLayout;
    titleBlock->setSpacing(1);
    titleBlock->addWidget(
        styledLabel(QStringLiteral("Vuredare"), palette::primaryText, styledFont(kTitleSize, QFont::DemiBold)));
    auto* subtitleRow = new QHBoxLayout;
    subtitleRow->setSpacing(8);
    subtitleRow->addWidget(
        styledLabel(QStringLiteral("PBR generator & 3D light preview"), palette::mutedText, styledFont(kSubtitleSize)));
    subtitleRow->addWidget(badge(kBadgeWord));
    subtitleRow->addStretch();
    titleBlock->addLayout(subtitleRow);
    row->addLayout(titleBlock);
    row->addStretch(1);

    // Adding the pill to the row makes the header its parent, which setContent() needs to reach
    // this layout.
    row->addWidget(pill_, 0, Qt::AlignVCenter);
    row->addSpacing(10);
    auto* tutorial = new QPushButton(QStringLiteral("Tutorial"));
    tutorial->setObjectName(QStringLiteral("tutorialButton"));
    tutorial->setProperty(kButtonLook, kOutlinedLook);
    tutorial->setCursor(Qt::PointingHandCursor);
    // showHelp is called unchecked, so it must not be empty.
    connect(tutorial, &QPushButton::clicked, this, [showHelp = std::move(showHelp)] { showHelp(); });
    row->addWidget(tutorial, 0, Qt::AlignVCenter);
}

void Header::sync(const MainScreenState& state)
{
    pill_->setContent(statusPillContent(state));
}

void Header::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.fillRect(rect(), palette::background);
    painter.fillRect(QRect(0, height() - 1, width(), 1), palette::divider);
}

} // namespace vuredare
