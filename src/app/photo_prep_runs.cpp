/*
 * Produces the height image from the source image, either by filtering it in the background or,
 * outside photo mode, by using the source itself. Both ways end by swapping the height image and
 * asking for an immediate normal preview. A generation counter decides whether a finished filter
 * run still counts.
 */
#include "app/main_screen_state.h"

#include "pipeline/photo_prep.h"
#include "platform/background.h"

namespace vuredare {

namespace {
constexpr int kPhotoPrepDebounceMs = 260;
}

void MainScreenState::_schedulePhotoPrep(bool immediate)
{
    _prepTimer.reset();
    if (immediate) {
        _runPhotoPrep();
        return;
    }
    _prepTimer = scheduler().callAfter(kPhotoPrepDebounceMs, [this] {
        _prepTimer.reset();
        _runPhotoPrep();
    });
}

void MainScreenState::replaceHeightImage(const ImagePtr& image)
{
    // The height image can be the source itself, which later runs read again, or the very image
    // being set; neither may be disposed here.
    if (_heightImage != _sourceImage && _heightImage != image)
        _disposeImageLater(_heightImage);
    _heightImage = image;
}

void MainScreenState::_runPhotoPrep()
{
    // Counted before the early returns, so a filter run still in progress goes stale even when
    // this call starts none.
    const int generation = ++_prepGeneration;
    const ImagePtr source = _sourceImage;
    if (!source)
        return;
    if (!_photoMode) {
        if (!open_)
            return;
        setState([&] {
            replaceHeightImage(source);
            _normalDirty = true;
            // A filter run overtaken by this call returns without clearing the flag, so it is
            // cleared here.
            _busy = false;
        });
        _scheduleNormalPreview(true);
        return;
    }
    setState([&] {
        _busy = true;
        _busyText = QStringLiteral("Applying photo prep…");
    });
    const PhotoPrepOptions options = settings.photoPrepOptions();
    // The pixels are shared, not copied; the worker never sees the Image itself,
    // which the UI thread may dispose meanwhile.
    const QImage pixels = source->pixels();
    runInBackground<Result<QImage>>(
        [pixels, options] { return catchingFailures([&]() -> Result<QImage> { return photoPrepPixels(pixels, options); }); },
        whileAlive([this, generation, source](Result<QImage> filtered) {
            const bool current = open_ && _prepGeneration == generation;
            if (!filtered.ok()) {
                if (!current)
                    return;
                setState([&] { _busy = false; });
                _showMessage(QStringLiteral("Photo prep failed: ") + filtered.error());
                return;
            }
            if (!current)
                return; // nothing was made yet: the image is created only for a current run
            // A null picture from the filter means the source is used unchanged.
            const ImagePtr result = filtered.value().isNull() ? source : Image::fromPixels(filtered.value());
            setState([&] {
                replaceHeightImage(result);
                _normalDirty = true;
                _busy = false;
            });
            // The debounce was already spent before the prep run, so the render does not wait
            // again.
            _scheduleNormalPreview(true);
        }));
}

} // namespace vuredare
