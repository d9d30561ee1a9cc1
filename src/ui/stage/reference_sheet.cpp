/*
 * Shows one bundled image in a modal card with a title, a close button, a note and a line about
 * its green convention. The image widget reads the file's size at once, because the sheet sizes
 * the card from its hints while it is being constructed. Pixels and the convention check follow
 * from a background job, whose result fills both the image widget and the label. The label is
 * therefore created before the image widget, though it sits below it.
 */
#include "ui/stage/reference_sheet.h"

#include "base/asset_root.h"
#include "pipeline/convention_check.h"
#include "platform/background.h"
#include "ui/look/button_looks.h"
#include "ui/look/palette.h"
#include "ui/look/text_style.h"
#include "ui/stage/modal_sheet.h"
#include "ui/stage/stage_texts.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>

#include <optional>

namespace vuredare {

namespace {

// Of the 660 px height, 40 go to the padding, 28 to the two gaps and 30 to the close button's row.
// That leaves 562: up to 540 for the image and 22 for the note line.
const QSize kMaxCard{620, 660};
constexpr int kPadding = 20;
constexpr int kSpacing = 14;
// Room for the image once the header, the note, the padding and the gaps are taken.
const QSize kImageRoom{kMaxCard.width() - 2 * kPadding, 540};
const QSize kUnreadableSize{360, 200};
constexpr qreal kImageRadius = 10;
constexpr int kTitleSize = 15;
constexpr int kNoteSize = 11;
constexpr int kCloseSide = 30;
constexpr int kCrossSide = 14;

QIcon crossIcon()
{
    // The pixmap has 28 x 28 real pixels at a ratio of 2, so the painting below works in a 14 x 14
    // space and the cross stays sharp on dense screens. Its strokes run from 3 to 11.
    QPixmap pixmap(kCrossSide * 2, kCrossSide * 2);
    pixmap.setDevicePixelRatio(2);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(palette::mutedText, 1.7, Qt::SolidLine, Qt::RoundCap));
    const qreal inset = 3;
    painter.drawLine(QPointF(inset, inset), QPointF(kCrossSide - inset, kCrossSide - inset));
    painter.drawLine(QPointF(kCrossSide - inset, inset), QPointF(inset, kCrossSide - inset));
    return QIcon(pixmap);
}

// What the worker makes of the reference file: its pixels and, when they
// could be read, their green convention.
struct DecodedReference {
    QImage image;
    // Empty means that there were no pixels to check. A check that ran is stored whatever its
    // outcome, and the text function words it.
    std::optional<Result<ConventionCheck>> convention;
};

// The reference image scaled to fit whole into the widget, with rounded
// corners. Its size is known from the file's header at once; the pixels are
// decoded and checked off the UI thread and appear a moment later, the
// verdict in `conventionLine`.
class FittedImage : public QWidget {
public:
    FittedImage(const QString& filePath, QLabel* conventionLine)
    {
        setObjectName(QStringLiteral("referenceImage"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        // Lets the layout shrink the image below its hint in a small window.
        setMinimumSize(1, 1);
        // Only the header is read here. With 580 x 540 of room, a 2048 x 1024 image gets a hint of
        // 580 x 290, and a 256 x 256 one keeps its own size.
        const QSize full = QImageReader(filePath).size();
        unreadable_ = !full.isValid() || full.isEmpty();
        if (unreadable_) {
            hint_ = kUnreadableSize;
            // An unreadable header settles the matter: the line is hidden, no job is started, and
            // painting shows the message in the fixed fallback size.
            conventionLine->hide();
            return;
        }
        // Shown at its own size when it fits, else scaled down to fit.
        hint_ = full.width() <= kImageRoom.width() && full.height() <= kImageRoom.height()
                  ? full
                  : full.scaled(kImageRoom, Qt::KeepAspectRatio);
        conventionLine->setText(conventionLineText(std::nullopt));
        // The sheet deletes itself on closing, perhaps before the decode ends. Guarded pointers
        // turn null then, and the result is dropped.
        QPointer<FittedImage> self(this);
        QPointer<QLabel> line(conventionLine);
        runInBackground<DecodedReference>(
            [filePath] {
                // Runs off the UI thread, so it works on its own copy of the path and touches no
                // widget.
                DecodedReference decoded{QImageReader(filePath).read(), std::nullopt};
                if (!decoded.image.isNull())
                    decoded.convention = checkGreenConvention(decoded.image);
                return decoded;
            },
            [self, line](const DecodedReference& decoded) {
                if (!self || !line)
                    return;
                self->image_ = decoded.image;
                // A file can have a good header and still fail to decode. The message then
                // replaces the empty area, and the line below is hidden.
                self->unreadable_ = decoded.image.isNull();
                self->update();
                line->setVisible(decoded.convention.has_value());
                if (decoded.convention)
                    line->setText(conventionLineText(decoded.convention));
            });
    }

    QSize sizeHint() const override { return hint_; }
    const QImage& image() const { return image_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHints(QPainter::Antialiasing | QPainter::SmoothPixmapTransform);
        if (unreadable_) {
            painter.setPen(palette::faintText);
            painter.drawText(rect(), Qt::AlignCenter, QStringLiteral("The image could not be read."));
            return;
        }
        // Still decoding: the area stays blank, as opposed to the message for a failed read.
        if (image_.isNull())
            return;
        // Fits the image to the size the widget really got, enlarging it too if there is room: 400
        // x 200 in a 580 x 540 widget becomes 580 x 290, with 125 px free above and below. The
        // clip follows this target and not the widget, so the rounded corners sit on the picture
        // itself.
        QRectF target(QPointF(0, 0), QSizeF(image_.size()).scaled(size(), Qt::KeepAspectRatio));
        target.moveCenter(QRectF(rect()).center());
        QPainterPath clip;
        clip.addRoundedRect(target, kImageRadius, kImageRadius);
        painter.setClipPath(clip);
        painter.drawImage(target, image_);
    }

private:
    QSize hint_;
    QImage image_;
    bool unreadable_ = false;
};

} // namespace

ModalSheet* _showReference(QWidget* window, const QString& assetPath, const QString& label)
{
    auto* card = new QWidget;
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(kPadding, kPadding, kPadding, kPadding);
    column->setSpacing(kSpacing);

    auto* header = new QHBoxLayout;
    header->setContentsMargins(0, 0, 0, 0);
    auto* title = styledLabel(label + QStringLiteral(" — reference"), palette::primaryText,
                              styledFont(kTitleSize, QFont::DemiBold));
    title->setObjectName(QStringLiteral("referenceTitle"));
    // A long label is cut off instead of widening the card, since its width no longer counts in
    // the layout.
    title->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    header->addWidget(title, 1);
    auto* close = new QPushButton;
    close->setObjectName(QStringLiteral("closeReference"));
    close->setProperty(kButtonLook, kTextLook);
    close->setIcon(crossIcon());
    close->setIconSize(QSize(kCrossSide, kCrossSide));
    close->setFixedSize(kCloseSide, kCloseSide);
    close->setToolTip(QStringLiteral("Close"));
    close->setCursor(Qt::PointingHandCursor);
    header->addWidget(close);
    column->addLayout(header);

    auto* convention = styledLabel(QString(), palette::mutedText, styledFont(kNoteSize, QFont::Normal));
    convention->setObjectName(QStringLiteral("referenceConvention"));
    // The stretch of 1 gives the image whatever height the header and footer rows leave.
    column->addWidget(new FittedImage(assetFilePath(assetPath), convention), 1);

    auto* footer = new QHBoxLayout;
    footer->setContentsMargins(0, 0, 0, 0);
    auto* note = styledLabel(QStringLiteral("Bundled reference normal map."), palette::faintText,
                             styledFont(kNoteSize, QFont::Normal));
    note->setObjectName(QStringLiteral("referenceNote"));
    footer->addWidget(note, 1);
    footer->addWidget(convention);
    column->addLayout(footer);

    // The card must be complete here, because the sheet measures and shows it in its constructor.
    // Closing the sheet deletes it together with the card, so the returned pointer is valid only
    // until then.
    auto* sheet = new ModalSheet(window, card, kMaxCard);
    QObject::connect(close, &QPushButton::clicked, sheet, &ModalSheet::close);
    return sheet;
}

} // namespace vuredare
