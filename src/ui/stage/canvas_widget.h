#pragma once

#include "painters/shader_painters.h"
#include "ui/stage/canvas_frame.h"
#include "ui/stage/view_geometry.h"

#include <QOpenGLWidget>

#include <functional>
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

// Draws one frame of a canvas of `size` into the painter's OpenGL device: the
// frame's lower layer, the picture (the painter with blending, once per
// visible piece, or the placeholder text), the light's marker, the frame's
// upper layer.
void drawCanvasFrame(QPainter& target, const canvas_frame::Layers& layers, const CanvasPainter& painter,
                     const CanvasView& view, QSizeF size, double devicePixelRatio);

// The light's marker catches a double-click this close to its centre.
inline constexpr double kLightMarkerReach = 12;

// The OpenGL canvas of the selected tab, inside its frame. It repaints only
// when the new painter says so, the view moves or its size changes, and turns
// left drags over the picture into the light direction while it aims the light.
//
// Zoomed in on the normal map, the canvas draws the program live only while
// the settings move; once only the view moves, it renders the map at its full
// size and copies its texels, which costs a fraction of the program.
class CanvasWidget : public QOpenGLWidget {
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
    // For tests: how often the picture was drawn, and whether the last frame
    // copied the full-size normal map.
    int paintCount() const { return paintCount_; }
    bool copiedFullSize() const { return copiedFullSize_; }

protected:
    void initializeGL() override;
    void paintGL() override;
    void resizeGL(int width, int height) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void requestFrame();
    // What this frame draws: the painter, or the copy of its full-size map.
    // Runs with the canvas's context current.
    CanvasPainter pictureToDraw();
    // Disposes the full-size map; not while painting, since disposal makes
    // another context current.
    void dropFullSize();

    AimLight aim_;
    std::optional<CanvasPainter> painter_;
    CanvasView view_;
    bool aimsLight_ = false;
    QPoint offset_;
    std::optional<canvas_frame::Layers> frameLayers_;
    bool framePending_ = false;
    int paintCount_ = 0;
    ImagePtr fullSize_; // the normal map at its full size, for the painter shown now
    ShaderPtr copyShader_;
    bool painterChanged_ = true; // since the last frame
    bool copiedFullSize_ = false;
    std::optional<QPointF> pressedAt_;
    bool dragging_ = false;
};

} // namespace vuredare
