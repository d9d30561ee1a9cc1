#include "app/main_screen_state.h"

#include "platform/background.h"

namespace vuredare {

void MainScreenState::_checkConvention()
{
    _convention.reset();
    _checkingConvention = _sourceImage && _sourceName && hasNormalMapName(*_sourceName);
    if (!_checkingConvention)
        return;
    // The pixels are shared, not copied; the worker never sees the Image itself.
    const QImage pixels = _sourceImage->pixels();
    const std::weak_ptr<Image> checked = _sourceImage;
    runInBackground<Result<ConventionCheck>>([pixels] { return checkGreenConvention(pixels); },
                                             whileAlive([this, checked](Result<ConventionCheck> check) {
                                                 // A newer source image has its own check on the way.
                                                 if (!open_ || checked.lock() != _sourceImage)
                                                     return;
                                                 setState([&] {
                                                     _checkingConvention = false;
                                                     _convention = std::move(check);
                                                 });
                                             }));
}

} // namespace vuredare
