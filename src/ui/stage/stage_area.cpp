/*
 * Stacks the tab strip, viewport and footer in one column and hands each sync() on to all three.
 * The viewport alone has a stretch factor, so it takes the height the others leave.
 */
#include "ui/stage/stage_area.h"

#include "app/main_screen_state.h"
#include "ui/stage/canvas_widget.h"
#include "ui/stage/footer.h"
#include "ui/stage/tab_strip.h"
#include "ui/stage/viewport.h"

#include <QVBoxLayout>

namespace vuredare {

StageArea::StageArea(MainScreenState& state, QWidget* parent)
    : QWidget(parent), state_(state), tabs_(new TabStrip(state)), viewport_(new Viewport(state)), footer_(new Footer)
{
    setObjectName(QStringLiteral("stage"));
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(18, 16, 18, 12);
    column->setSpacing(12);
    column->addWidget(tabs_, 0, Qt::AlignLeft);
    column->addWidget(viewport_, 1);
    column->addWidget(footer_);
    // Passes the canvas's signal on as the stage's own, so listeners need not know the canvas.
    connect(viewport_->canvas(), &CanvasWidget::frameShown, this, &StageArea::frameShown);
}

void StageArea::sync(bool shadersReady)
{
    tabs_->sync();
    viewport_->sync(shadersReady);
    footer_->sync(state_._tab);
}

} // namespace vuredare
