/*
 * Stores light, zoom, pan and tiling through setState, with no history step and no follow-up run.
 */
#include "app/main_screen_state.h"

namespace vuredare {

void MainScreenState::_resetLight()
{
    setState([&] { _lightDir = LightSettings{}.lightDir; });
}

void MainScreenState::_setView(const StageView& view)
{
    // An unchanged view stops here and causes no state change.
    if (view == _views.at(size_t(_tab)))
        return;
    setState([&] { _views.at(size_t(_tab)) = view; });
}

void MainScreenState::_setTiled(bool tiled)
{
    setState([&] { _tiled = tiled; });
}

void MainScreenState::_setTileOffset(bool offset)
{
    setState([&] { _tileOffset = offset; });
}

} // namespace vuredare
