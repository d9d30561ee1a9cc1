#pragma once

#include <QWidget>

namespace vuredare {

class BusyOverlay;
class CanvasWidget;
class EmptyStage;
class MainScreenState;
class RenderBadge;
class Spinner;

// The framed area in the middle of the stage. Bottom to top: the
// checkerboard; a spinner, the empty stage or the selected tab's canvas; the
// busy overlay; the render badge.
class Viewport : public QWidget {
    Q_OBJECT
public:
    explicit Viewport(MainScreenState& state, QWidget* parent = nullptr);
    void sync(bool shadersReady);
    // True while an OpenGL frame has been asked for and not yet shown.
    bool awaitsFrame() const;

    CanvasWidget* canvas() const { return canvas_; }
    EmptyStage* emptyStage() const { return emptyStage_; }
    Spinner* spinner() const { return spinner_; }
    BusyOverlay* overlay() const { return overlay_; }
    RenderBadge* badge() const { return badge_; }
    // Where a bottom message may lie: above the badge's row, which it must
    // never cover.
    QRect messageArea() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    enum class Content { Spinner, EmptyStage, Canvas };

    void showContent(Content content);
    void syncCanvas();
    void syncOverlay();
    void syncBadge();
    void placeCanvas();
    void placeBadge();

    MainScreenState& state_;
    Content content_ = Content::Spinner;
    CanvasWidget* canvas_;
    EmptyStage* emptyStage_;
    Spinner* spinner_;
    BusyOverlay* overlay_;
    RenderBadge* badge_;
};

} // namespace vuredare
