/*
 * Lays out a centred placeholder column: a painted icon, two text labels and a button that opens
 * the first texture example. The constructor does all the wiring, and equal stretches above and
 * below keep the group in the vertical middle. A click goes straight to the shared screen state,
 * so the widget keeps no state of its own beyond the button pointer.
 */
#include "ui/stage/empty_stage.h"

#include "app/examples.h"
#include "app/main_screen_state.h"
#include "ui/look/button_looks.h"
#include "ui/look/palette.h"
#include "ui/look/widget_sheets.h"

#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

namespace vuredare {

namespace {

constexpr int kIconSide = 64;

// A texture glyph: a frame of 3 x 3 tiles with one tile left out.
class TextureIcon : public QWidget {
public:
    TextureIcon() { setFixedSize(kIconSide, kIconSide); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        constexpr int kTiles = 3;
        constexpr double kGap = 4;
        constexpr double kInset = 5;
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        // The 3 px pen straddles its path, so an inset of half its width keeps the whole stroke
        // inside the widget. A side of 64 leaves a frame 61 wide.
        const QRectF frame = QRectF(rect()).adjusted(1.5, 1.5, -1.5, -1.5);
        painter.setPen(QPen(palette::lightAccent, 3));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(frame, 9, 9);

        // Two insets and two gaps come off before the split: (61 - 10 - 8) / 3 makes each tile
        // about 14.3 wide.
        const double tile = (frame.width() - 2 * kInset - (kTiles - 1) * kGap) / kTiles;
        painter.setPen(Qt::NoPen);
        for (int row = 0; row < kTiles; ++row) {
            for (int column = 0; column < kTiles; ++column) {
                // The top right tile is still drawn, at a quarter of the opacity, so its place
                // stays visible.
                const bool missing = row == 0 && column == kTiles - 1;
                painter.setBrush(palette::withAlpha(palette::lightAccent, missing ? 0x40 : 0xFF));
                const QRectF square(frame.left() + kInset + column * (tile + kGap),
                                    frame.top() + kInset + row * (tile + kGap), tile, tile);
                painter.drawRoundedRect(square, 2.5, 2.5);
            }
        }
    }
};

QLabel* centredLabel(const QString& text, const QString& styleSheet)
{
    auto* label = new QLabel(text);
    label->setAlignment(Qt::AlignHCenter);
    label->setStyleSheet(styleSheet);
    return label;
}

} // namespace

EmptyStage::EmptyStage(MainScreenState& state, QWidget* parent)
    : QWidget(parent), loadButton_(new QPushButton(QStringLiteral("Load brick example")))
{
    setObjectName(QStringLiteral("emptyStage"));
    auto* column = new QVBoxLayout(this);
    column->setSpacing(0);
    column->addStretch(1);
    column->addWidget(new TextureIcon, 0, Qt::AlignHCenter);
    column->addSpacing(18);
    column->addWidget(centredLabel(QStringLiteral("Load a texture to begin"), sheets::emptyStageTitle()));
    column->addSpacing(6);
    column->addWidget(
        centredLabel(QStringLiteral("Pick an example in the sidebar or load your own image"), sheets::emptyStageHint()));
    column->addSpacing(20);
    loadButton_->setObjectName(QStringLiteral("loadBrickExample"));
    loadButton_->setProperty(kButtonLook, kFilledLook);
    loadButton_->setCursor(Qt::PointingHandCursor);
    // The lambda holds `state` by reference, so the state must outlive this widget; with `this` as
    // context the connection ends when the widget is destroyed. The button's wording relies on the
    // first table entry being the brick example.
    connect(loadButton_, &QPushButton::clicked, this, [&state] { state._openExample(_textureExamples()[0]); });
    column->addWidget(loadButton_, 0, Qt::AlignHCenter);
    column->addStretch(1);
}

} // namespace vuredare
