#pragma once

#include "painters/shader_painters.h"
#include "ui/stage/canvas_frame.h"
#include "ui/stage/view_geometry.h"

#include <QImage>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <variant>

namespace vuredare {

// A lit tab's canvas before its first normal image: a line of text instead of
// a painter.
struct BuildingNormalMap {};

using CanvasPainter = std::variant<NormalShaderPainter, MaterialPreviewPainter, LightingPreviewPainter,
                                   DisplacementShaderPainter, ImageCopyPainter, BuildingNormalMap>;

// Whether `next`, replacing `previous`, changes the picture: another kind of
// painter always does; the same kind asks the painter.
bool needsRepaint(const CanvasPainter& next, const CanvasPainter& previous);

// Where the picture lies in the canvas (canvas coordinates), what it repeats,
// and where the light's marker sits, if it shows.
struct CanvasView {
    QRectF picture;
    PictureContent content;
    std::optional<QPointF> lightMarker;
    bool fitted = true; // the picture fills the canvas box, as the tab shows it before any zoom

    bool operator==(const CanvasView& other) const;
};

class PictureTarget;

// Draws the picture of a canvas of `pixels` (device pixels) into `target` and
// reads it into `into`: the painter with blending, once per visible piece,
// over transparent. Needs a current context of the shared group.
Status renderCanvasPicture(PictureTarget& target, const CanvasPainter& painter, const CanvasView& view, QSize pixels,
                           double devicePixelRatio, QImage& into);

// Draws one frame of a canvas of `size`: the frame's lower layer, the picture
// (premultiplied, as renderCanvasPicture reads it) or, with none, the
// placeholder text, the light's marker, the frame's upper layer.
void drawCanvasFrame(QPainter& target, const canvas_frame::Layers& layers, const QImage* picture, const CanvasView& view,
                     QSizeF size);

// The light's marker catches a double-click this close to its centre.
inline constexpr double kLightMarkerReach = 12;

// The canvas of the selected tab, inside its frame. It draws its picture
// again only when the new painter says so, the view moves or its size
// changes, and turns left drags over the picture into the light direction
// while it aims the light.
//
// The picture is drawn offscreen in the shared context and shown as an image,
// so the window stays a plain raster window: a frame costs the picture and a
// copy of the canvas's area. An OpenGL widget would make the toolkit compose
// and swap the whole window on the GPU on every frame, which on the software
// rasteriser cost more than the picture itself.
//
// Zoomed in on the normal map, the canvas draws the program live only while
// the settings move; once only the view moves, it renders the map at its full
// size and copies its texels, which costs a fraction of the program.
class CanvasWidget : public QWidget {
    Q_OBJECT
public:
    using AimLight = std::function<void(QPointF position, QSizeF canvasSize)>;

    CanvasWidget(AimLight aim, QWidget* parent = nullptr);
    ~CanvasWidget() override;

    void setPainter(CanvasPainter painter);
    const std::optional<CanvasPainter>& painter() const { return painter_; }
    void setView(const CanvasView& view);
    const CanvasView& view() const { return view_; }
    void setAimsLight(bool aims) { aimsLight_ = aims; }
    // Where the canvas lies in the viewport, so its corners match the backdrop.
    void setOffset(QPoint offset);

    // True while a repaint has been asked for and not yet shown.
    bool awaitsFrame() const;
    // The frame as the canvas shows it, in device pixels, its picture drawn
    // anew if it is stale.
    QImage grabFrame();
    // For tests: how often the picture was drawn, and whether the last one
    // copied the full-size normal map.
    int paintCount() const { return paintCount_; }
    bool copiedFullSize() const { return copiedFullSize_; }

signals:
    // A frame asked for has reached the window.
    void frameShown();

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void requestFrame();
    // Brings the layers and the picture up to date; false when the frame
    // shows the placeholder instead of a picture.
    bool refreshFrame();
    // Draws the picture into picture_ with the shared context current.
    Status drawPicture();
    void drawFrame(QPainter& target);
    // What the picture draws: the painter, or the copy of its full-size map.
    // Runs with the shared context current.
    CanvasPainter pictureToDraw();
    void dropFullSize();

    AimLight aim_;
    std::optional<CanvasPainter> painter_;
    CanvasView view_;
    bool aimsLight_ = false;
    QPoint offset_;
    std::optional<canvas_frame::Layers> frameLayers_;
    bool framePending_ = false;
    int paintCount_ = 0;
    std::unique_ptr<PictureTarget> target_;
    QImage picture_;
    bool pictureStale_ = true;
    ImagePtr fullSize_; // the normal map at its full size, for the painter shown now
    ShaderPtr copyShader_;
    bool copyProgramTried_ = false;
    bool painterChanged_ = true; // since the last picture
    bool copiedFullSize_ = false;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

} // namespace vuredare
