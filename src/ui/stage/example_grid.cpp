/*
 * Draws a fixed table of eight examples as clickable thumbnails and hands the chosen one to the
 * screen state. Layout, painting and hit testing share the same tile geometry, which follows from
 * the widget's width alone. Painting asks a process-wide cache for each picture; the first request
 * starts a background decode, and the waiting grids repaint when it ends. The highlight comes from
 * outside through `sync`, while the focused and pressed tiles are tracked here, so opening an
 * example does not itself move the highlight.
 */
#include "ui/stage/example_grid.h"

#include "app/main_screen_state.h"
#include "base/asset_root.h"
#include "base/rounding.h"
#include "platform/background.h"
#include "ui/look/palette.h"
#include "ui/stage/focus_ring.h"

#include <QApplication>
#include <QHash>
#include <QImageReader>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>

#include <algorithm>
#include <vector>

namespace vuredare {

namespace {

// About twice a tile's side, so the scaled tile stays sharp.
constexpr int kThumbnailSide = 192;
// What a tile asks for before the card's width decides.
constexpr int kNominalTileSide = 90;
constexpr qreal kTileRadius = 8;
constexpr int kGlowRings = 4;
// Alpha of the innermost glow ring; the outer ones fade in equal steps from it.
constexpr int kGlowAlpha = 0x2C;
constexpr int kLabelSize = 10;
constexpr int kLabelPadding = 6;
constexpr qreal kLabelBand = 0.42; // share of the tile covered by the gradient
constexpr int kShadeAlpha = 217;   // black at 85 %
constexpr int kTagSize = 8;
constexpr int kTagInset = 5;
constexpr qreal kFocusInset = 3;

// One cache entry. It is created before its decode starts, so its mere presence means that the
// asset has been requested. The guarded pointers let a grid be destroyed while it waits.
struct Thumbnail {
    QImage image; // null while decoding or when the asset cannot be read
    std::vector<QPointer<QWidget>> waiting;
};

// Decoded once per process and shared by every grid, on the UI thread only.
QHash<QString, Thumbnail>& thumbnails()
{
    static QHash<QString, Thumbnail> cache;
    return cache;
}

// The centre square of the image, decoded small where the decoder can.
QImage decodeThumbnail(const QString& filePath)
{
    QImageReader reader(filePath);
    // The size comes from the header, before any pixels are decoded. If the format cannot tell it,
    // the image is read at full size and only cropped.
    const QSize full = reader.size();
    if (full.isValid() && !full.isEmpty()) {
        // The shorter side is brought to 192, so the crop below still fills the thumbnail: 1024 x
        // 512 gives a scale of 0.375 and decodes to 384 x 192. Smaller images are not enlarged.
        const double scale = double(kThumbnailSide) / std::min(full.width(), full.height());
        if (scale < 1)
            reader.setScaledSize(QSize(int(std::max(1L, roundHalfAway(full.width() * scale))),
                                       int(std::max(1L, roundHalfAway(full.height() * scale)))));
    }
    const QImage image = reader.read();
    if (image.isNull())
        return {};
    const int side = std::min(image.width(), image.height());
    QRect square(0, 0, side, side);
    square.moveCenter(image.rect().center());
    // Premultiplied ARGB is a format QPainter blends quickly, so the conversion is paid here once
    // and not at every repaint.
    return image.copy(square).convertToFormat(QImage::Format_ARGB32_Premultiplied);
}

// The thumbnail of an asset, or a null image until it is decoded; `waiter` is
// repainted when it arrives.
QImage thumbnail(const QString& assetPath, QWidget* waiter)
{
    auto found = thumbnails().find(assetPath);
    if (found != thumbnails().end()) {
        // Repaints ask again while the image is null, so a widget already on the list is not added
        // twice. An asset that failed to decode also stays null: it is not tried again, and its
        // tile keeps the plain fill.
        if (found->image.isNull() && std::find(found->waiting.begin(), found->waiting.end(), waiter) == found->waiting.end())
            found->waiting.emplace_back(waiter);
        return found->image;
    }
    // The entry goes in before the job starts, so further requests for this path join the waiting
    // list instead of decoding the file again.
    thumbnails().insert(assetPath, Thumbnail{{}, {QPointer<QWidget>(waiter)}});
    const QString filePath = assetFilePath(assetPath);
    runInBackground<QImage>([filePath] { return decodeThumbnail(filePath); },
                            [assetPath](QImage image) {
                                // The entry is looked up again by path, because a reference taken
                                // before the job could dangle once other insertions make the hash
                                // grow.
                                Thumbnail& entry = thumbnails()[assetPath];
                                entry.image = std::move(image);
                                for (const QPointer<QWidget>& widget : entry.waiting)
                                    if (widget)
                                        widget->update();
                                entry.waiting.clear();
                            });
    return {};
}

QFont smallFont(int pixelSize, QFont::Weight weight)
{
    QFont font = QApplication::font();
    font.setPixelSize(pixelSize);
    font.setWeight(weight);
    return font;
}

} // namespace

// Both `state` and `rows` are kept as references and must outlive the grid. The height-for-width
// flag in the size policy makes layouts ask for a height that matches the width they give.
ExampleGrid::ExampleGrid(MainScreenState& state, const std::array<ExampleAsset, 8>& rows, QWidget* parent)
    : QWidget(parent), state_(state), rows_(rows)
{
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    setCursor(Qt::PointingHandCursor);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(rows_[0].label);
}

void ExampleGrid::setFocusedTile(int index)
{
    // Clamping lets the key handler pass plain sums. Up from tile 1 asks for -2 and lands on 0;
    // Down from tile 6 asks for 9 and lands on 7, the last tile. Left and Right run on across row
    // ends.
    index = std::clamp(index, 0, int(rows_.size()) - 1);
    if (index == focused_)
        return;
    focused_ = index;
    // Screen readers follow the tile the keyboard is on by the grid's name.
    setAccessibleName(rows_[index].label);
    update();
}

void ExampleGrid::keyPressEvent(QKeyEvent* event)
{
    switch (event->key()) {
    case Qt::Key_Left:
        setFocusedTile(focused_ - 1);
        break;
    case Qt::Key_Right:
        setFocusedTile(focused_ + 1);
        break;
    case Qt::Key_Up:
        setFocusedTile(focused_ - kColumns);
        break;
    case Qt::Key_Down:
        setFocusedTile(focused_ + kColumns);
        break;
    case Qt::Key_Space:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        state_._openExample(rows_[focused_]);
        break;
    default:
        // The base class ignores keys it does not use, which lets them travel on to the parent
        // widget.
        QWidget::keyPressEvent(event);
    }
}

void ExampleGrid::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    // The focus ring depends on focus, so it has to be drawn or removed at once.
    update();
}

void ExampleGrid::focusOutEvent(QFocusEvent* event)
{
    QWidget::focusOutEvent(event);
    update();
}

void ExampleGrid::sync(const std::optional<QString>& selectedPath)
{
    // -1 stands for no highlight, both when nothing is selected and when the selected path is not
    // in this table. If a path occurred twice, the last tile with it would win.
    int highlighted = -1;
    if (selectedPath)
        for (int index = 0; index < int(rows_.size()); ++index)
            if (rows_[index].path == *selectedPath)
                highlighted = index;
    if (highlighted == highlighted_)
        return;
    highlighted_ = highlighted;
    update();
}

int ExampleGrid::tileSide(int width) const
{
    // The gaps come off first and the rest is split in whole pixels: a width of 284 gives (284 -
    // 14) / 3 = 90. A remainder of one or two pixels stays empty at the right. The lower bound of
    // 1 keeps tiles from vanishing in a very narrow grid.
    return std::max(1, (width - (kColumns - 1) * kGap) / kColumns);
}

int ExampleGrid::heightForWidth(int width) const
{
    // Rounds up so that a partly filled last row counts: (8 + 2) / 3 = 3 rows. At a width of 284
    // the height is then 3 * 90 + 2 * 7 = 284.
    const int rows = (int(rows_.size()) + kColumns - 1) / kColumns;
    return rows * tileSide(width) + (rows - 1) * kGap;
}

QSize ExampleGrid::sizeHint() const
{
    const int width = kColumns * kNominalTileSide + (kColumns - 1) * kGap;
    return {width, heightForWidth(width)};
}

QRect ExampleGrid::tileRect(int index) const
{
    const int side = tileSide(width());
    const int column = index % kColumns;
    const int row = index / kColumns;
    return {column * (side + kGap), row * (side + kGap), side, side};
}

// Returns -1 for a point in a gap or in the unused place after the last tile.
int ExampleGrid::tileAt(QPoint position) const
{
    for (int index = 0; index < int(rows_.size()); ++index)
        if (tileRect(index).contains(position))
            return index;
    return -1;
}

void ExampleGrid::mousePressEvent(QMouseEvent* event)
{
    // Another button clears the pressed tile, so a mixed press cannot end as a tap.
    pressed_ = event->button() == Qt::LeftButton ? tileAt(event->position().toPoint()) : -1;
}

void ExampleGrid::mouseReleaseEvent(QMouseEvent* event)
{
    const int tapped = pressed_;
    pressed_ = -1;
    // A tap counts only if press and release hit the same tile, so dragging off a tile cancels it.
    // The keyboard position moves along, and later arrow keys start from the tapped tile.
    if (event->button() == Qt::LeftButton && tapped >= 0 && tileAt(event->position().toPoint()) == tapped) {
        setFocusedTile(tapped);
        state_._openExample(rows_[tapped]);
    }
}

void ExampleGrid::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform | QPainter::TextAntialiasing);
    for (int index = 0; index < int(rows_.size()); ++index)
        paintTile(painter, index);
    // Inside the tile: the grid has no outer margin to draw it in.
    if (showsFocusRing(this))
        paintFocusRing(painter, QRectF(tileRect(focused_)).adjusted(kFocusInset, kFocusInset, -kFocusInset, -kFocusInset),
                       kTileRadius - kFocusInset);
}

void ExampleGrid::paintTile(QPainter& painter, int index) const
{
    const ExampleAsset& row = rows_[index];
    const QRectF tile = tileRect(index);
    const bool highlighted = index == highlighted_;

    if (highlighted) {
        // A soft accent glow spreading into the gaps around the tile.
        painter.setBrush(Qt::NoBrush);
        // Rings run from the outside in with alpha 11, 22, 33 and 44. The widest reaches 4 px plus
        // half the pen, 5 px in all, which stays within the 7 px gap and off the neighbouring
        // tiles. It is drawn before the clip is set, since the clip would cut it away.
        for (int ring = kGlowRings; ring > 0; --ring) {
            painter.setPen(QPen(palette::withAlpha(palette::accent, kGlowAlpha * (kGlowRings - ring + 1) / kGlowRings), 2));
            painter.drawRoundedRect(tile.adjusted(-ring, -ring, ring, ring), kTileRadius + ring, kTileRadius + ring);
        }
    }

    painter.save();
    QPainterPath clip;
    clip.addRoundedRect(tile, kTileRadius, kTileRadius);
    painter.setClipPath(clip);

    // The cache needs a mutable widget to call `update` on later; this const method changes
    // nothing in the grid itself.
    const QImage image = thumbnail(row.path, const_cast<ExampleGrid*>(this));
    if (image.isNull())
        painter.fillRect(tile, palette::raisedSurface);
    else
        painter.drawImage(tile, image);

    // On a 90 px tile the gradient covers the lower 37.8 px, growing from clear to dark so that
    // white text stays readable on bright pictures.
    const QRectF band(tile.left(), tile.bottom() - tile.height() * kLabelBand, tile.width(), tile.height() * kLabelBand);
    QLinearGradient shade(band.topLeft(), band.bottomLeft());
    shade.setColorAt(0, QColor(0, 0, 0, 0));
    shade.setColorAt(1, QColor(0, 0, 0, kShadeAlpha));
    painter.fillRect(band, shade);

    painter.setFont(smallFont(kLabelSize, QFont::DemiBold));
    painter.setPen(Qt::white);
    const QRectF labelRect = tile.adjusted(kLabelPadding, 0, -kLabelPadding, -kLabelPadding + 1);
    painter.drawText(labelRect, Qt::AlignLeft | Qt::AlignBottom,
                     painter.fontMetrics().elidedText(row.label, Qt::ElideRight, int(labelRect.width())));

    if (row.isReference) {
        painter.setFont(smallFont(kTagSize, QFont::Bold));
        const QString tag = QStringLiteral("REF");
        // The tag is sized from its font, with 4 px of air on each side and 1 px above and below.
        const QSizeF tagSize(painter.fontMetrics().horizontalAdvance(tag) + 8, painter.fontMetrics().height() + 2);
        const QRectF tagRect(tile.right() - kTagInset - tagSize.width(), tile.top() + kTagInset, tagSize.width(),
                             tagSize.height());
        painter.setPen(Qt::NoPen);
        painter.setBrush(palette::accent);
        painter.drawRoundedRect(tagRect, 4, 4);
        painter.setPen(Qt::white);
        painter.drawText(tagRect, Qt::AlignCenter, tag);
    }
    // Drops the rounded clip along with the font and pen, so that the clip's edge does not cut
    // into the outline drawn next.
    painter.restore();

    painter.setBrush(Qt::NoBrush);
    if (highlighted)
        painter.setPen(QPen(palette::lightAccent, 1.5));
    else
        painter.setPen(QPen(palette::divider, 1));
    // The half-pixel inset centres a 1 px line on whole pixels just within the tile.
    painter.drawRoundedRect(tile.adjusted(0.5, 0.5, -0.5, -0.5), kTileRadius, kTileRadius);
}

ExampleGrid* _exampleGrid(MainScreenState& state, const std::array<ExampleAsset, 8>& rows)
{
    // The grid is created without a parent; whoever places it takes ownership.
    return new ExampleGrid(state, rows);
}

} // namespace vuredare
