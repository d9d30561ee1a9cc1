/*
 * Turns the height image into the normal image that the lit tabs draw with. A request marks that
 * image dirty, waits out a debounce unless it is immediate, and renders on a later event loop
 * turn. The result returns through a callback carrying the generation number of its run, so a late
 * result is discarded instead of replacing a newer one.
 */
#include "app/main_screen_state.h"

#include "platform/background.h"

namespace vuredare {

namespace {
constexpr int kNormalDebounceMs = 120;
}

void MainScreenState::_applyNormalUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size) const
{
    applyNormalUniforms(shader, heightImage, size, settings.normalUniforms());
}

void MainScreenState::_scheduleNormalPreview(bool immediate)
{
    // Set before the tab test, so that _selectTab finds the mark and builds the image once a lit
    // tab is opened.
    _normalDirty = true;
    if (!isLitTab(_tab))
        return;
    // Drops a waiting run: changes less than 120 ms apart end in one render after the last of
    // them.
    _normalTimer.reset();
    if (immediate) {
        _rebuildNormalPreview();
        return;
    }
    _normalTimer = scheduler().callAfter(kNormalDebounceMs, [this] {
        _normalTimer.reset();
        _rebuildNormalPreview();
    });
}

void MainScreenState::_rebuildNormalPreview()
{
    if (!_normalProgram || !_heightImage)
        return;
    const int generation = ++_normalGeneration;
    // The configure callback keeps this reference, so the run draws from the same image even if
    // _heightImage is replaced before it starts.
    const ImagePtr height = _heightImage;
    const QSizeF size = fitSize(height->width(), height->height());
    if (open_)
        setState([&] {
            _renderingNormal = true;
            _normalDirty = false;
        });
    auto shader = std::make_shared<ShaderInstance>(_normalProgram);
    _renderShader(
        shader, size,
        [this, height](ShaderInstance& instance, QSizeF renderSize) { _applyNormalUniforms(instance, height, renderSize); },
        [this, generation](Result<ImagePtr> rendered) {
            // If run 5 starts before run 4 reports, 4 no longer equals the counter and its outcome
            // is dropped.
            const bool current = open_ && _normalGeneration == generation;
            if (!rendered.ok()) {
                if (!current)
                    return;
                setState([&] { _renderingNormal = false; });
                _showMessage(QStringLiteral("Could not build the normal preview: ") + rendered.error());
                return;
            }
            if (!current) {
                // Nothing else takes a stale image, so it is released here.
                rendered.value()->dispose();
                return;
            }
            setState([&] {
                _disposeImageLater(_normalImage);
                _normalImage = rendered.value();
                _renderingNormal = false;
            });
        });
}

void MainScreenState::_renderShader(ShaderPtr shader, QSizeF size, std::function<void(ShaderInstance&, QSizeF)> configure,
                                    std::function<void(Result<ImagePtr>)> done, PixelDepth depth)
{
    // Rasterising happens on a later turn of the event loop, like any other wait.
    later(whileAlive(
        [this, shader = std::move(shader), size, configure = std::move(configure), done = std::move(done), depth] {
            // OpenGL calls act on the current context, so this comes before the uniforms are set
            // and the image is drawn.
            if (!renderContext_.makeCurrent()) {
                done(Result<ImagePtr>::failure(QStringLiteral("no OpenGL context")));
                return;
            }
            configure(*shader, size);
            done(renderToImage(*shader, size.width(), size.height(), depth));
        }));
}

} // namespace vuredare
