/*
 * Puts the screen together and links it to the state. `sync()` passes the current state down to
 * header, sidebar and stage, while window shortcuts call the same state actions as the sidebar's
 * buttons. The constructor doesn't sync, so the caller has to do that once after building.
 */
#include "ui/controls/workspace.h"

#include "app/main_screen_state.h"
#include "app/shortcuts.h"
#include "ui/controls/header.h"
#include "ui/controls/sidebar.h"
#include "ui/stage/stage_area.h"
#include "ui/stage/stage_texts.h"

#include <QHBoxLayout>
#include <QKeySequence>
#include <QShortcut>
#include <QVBoxLayout>

namespace vuredare {

bool shadersReady(const MainScreenState& state)
{
    return state._normalShader && state._lightingShader && state._materialShader && state._displacementShader;
}

Workspace::Workspace(MainScreenState& state, std::function<void()> showHelp, QWidget* parent)
    : QWidget(parent),
      state_(state),
      header_(new Header(std::move(showHelp))),
      sidebar_(new Sidebar(state)),
      stage_(new StageArea(state))
{
    setObjectName(QStringLiteral("workspace"));
    // A `QWidget` subclass needs this attribute for a style sheet to paint its background.
    setAttribute(Qt::WA_StyledBackground);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    column->addWidget(header_);
    auto* row = new QHBoxLayout;
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);
    row->addWidget(sidebar_);
    // The sidebar has a fixed width, so the stage takes all the remaining width.
    row->addWidget(stage_, 1);
    column->addLayout(row, 1);
    addShortcuts();
}

void Workspace::addShortcuts()
{
    auto add = [this](const QKeySequence& keys, std::function<void()> action) {
        auto* shortcut = new QShortcut(keys, this);
        shortcut->setContext(Qt::WindowShortcut);
        // The action is moved into the connection, which lives as long as the shortcut and this
        // widget.
        connect(shortcut, &QShortcut::activated, this, [action = std::move(action)] { action(); });
    };
    add(shortcuts::loadImage(), [this] { state_._pickImage(); });
    add(shortcuts::exportNormal(), [this] { state_._exportMap(true); });
    add(shortcuts::exportHeight(), [this] { state_._exportMap(false); });
    // `tab` is captured by value, so each shortcut keeps its own index.
    for (int tab = 0; tab < kTabCount; ++tab)
        add(shortcuts::selectTab(tab), [this, tab] { state_._selectTab(tab); });
}

void Workspace::sync()
{
    header_->sync(state_);
    sidebar_->sync();
    // Readiness is worked out anew at each sync, so the stage notices shaders that arrive later.
    stage_->sync(shadersReady(state_));
}

Workspace* buildWorkspace(MainScreenState& state, std::function<void()> showHelp, QWidget* parent)
{
    return new Workspace(state, std::move(showHelp), parent);
}

} // namespace vuredare
