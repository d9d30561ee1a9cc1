#pragma once

#include "ui/stage/view_geometry.h"

#include <QWidget>

#include <functional>
#include <optional>

namespace vuredare {

class BusyOverlay;
class CanvasWidget;
class EmptyStage;
class MainScreenState;
class RenderBadge;
class Spinner;
class ViewBar;

// The framed area in the middle of the stage. Bottom to top: the
// checkerboard; a spinner, the empty stage or the selected tab's canvas; the
// view options in the top right corner; the busy overlay; the render badge.
//
// Over the canvas the wheel zooms around the pointer, a middle drag or a
// drag with the space bar held pans, and a double-click switches between fit
// and 1:1 (or, on the light's marker, puts the light back). The keys 0, 1, +
// and - fit, show 1:1 and step the zoom.
class Viewport : public QWidget {
    Q_OBJECT
public:
    explicit Viewport(MainScreenState& state, QWidget* parent = nullptr);
    void sync(bool shadersReady);
    // True while an OpenGL frame has been asked for and not yet shown.
    bool awaitsFrame() const;

    // Where the selected tab's canvas and picture lie now.
    ViewLayout layout() const;

    CanvasWidget* canvas() const { return canvas_; }
    EmptyStage* emptyStage() const { return emptyStage_; }
    Spinner* spinner() const { return spinner_; }
    ViewBar* viewBar() const { return viewBar_; }
    BusyOverlay* overlay() const { return overlay_; }
    RenderBadge* badge() const { return badge_; }
    // Where a bottom message may lie: above the badge's row, which it must
    // never cover.
    QRect messageArea() const;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Content { Spinner, EmptyStage, Canvas };

    // A pan from where the picture lay at the press.
    struct PanGesture {
        Qt::MouseButton button;
        QPointF pressedAt;
        ViewLayout start;
    };

    void showContent(Content content);
    void syncCanvas();
    void syncOverlay();
    void syncBadge();
    void syncViewBar();
    void placeCanvas();
    void placeBadge();
    void placeViewBar();

    PictureContent content() const;
    std::optional<QPointF> lightMarker(const ViewLayout& layout) const;
    // The busy overlay takes the pointer, and the picture is hidden under it.
    bool navigates() const;

    bool handleSpaceKey(QEvent* event);
    // Mouse and wheel events over the viewport or its canvas, at `position`
    // in viewport coordinates; true when the event was a navigation.
    bool handlePointer(QEvent* event, QPointF position);
    void zoomTo(double zoom, QPointF anchor);
    void zoomBy(int steps, QPointF anchor);
    void toggleFitAt(QPointF position);
    void showPanCursor();
    void shortcut(const QList<QKeySequence>& keys, std::function<void()> action);

    MainScreenState& state_;
    Content content_ = Content::Spinner;
    CanvasWidget* canvas_;
    EmptyStage* emptyStage_;
    Spinner* spinner_;
    ViewBar* viewBar_;
    BusyOverlay* overlay_;
    RenderBadge* badge_;
    std::optional<PanGesture> pan_;
    bool spaceHeld_ = false;
    bool pointerIsOver_ = false; // the pointer entered the viewport and has not left it
    int wheelAngle_ = 0;         // eighths of a degree not yet turned into a zoom step
};

} // namespace vuredare
