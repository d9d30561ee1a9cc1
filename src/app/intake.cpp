/*
 * Brings an image onto the screen from a bundled asset, a picked file, a dropped file or bytes
 * already in memory. Each route takes a number from _loadGeneration and ends in loadBytesFrom,
 * which decodes on a worker and then swaps the images and resets the per-image state on the UI
 * thread. After a wait the load compares its number with the counter, so when loads overlap only
 * the latest one stores its image. While the screen object exists, `done` runs however the load
 * ends: stored, failed, overtaken or called off.
 */
#include "app/main_screen_state.h"

#include "pipeline/decode.h"
#include "platform/background.h"
#include "platform/qt_platform.h"

#include <QFileInfo>

namespace vuredare {

void MainScreenState::_loadAsset(const QString& assetPath, const QString& label, bool photo, std::function<void()> done)
{
    _selectedExample = assetPath;
    // Taken before the read starts, so the order of requests counts and not the order of arrival.
    // If load 4 is still reading when load 5 is asked for, 4 no longer matches the counter and is
    // dropped, even if its bytes come last.
    const int load = ++_loadGeneration;
    setState([&] {
        _busy = true;
        _busyText = QStringLiteral("Loading ") + label + QStringLiteral("…");
    });
    platform_.assets->read(
        assetPath, whileAlive([this, label, photo, load, done = std::move(done)](Result<QByteArray> bytes) {
            // An overtaken load leaves _busy alone, because the newer load has set it and will
            // clear it.
            if (!isNewestLoad(load)) {
                if (done)
                    done();
                return;
            }
            if (!bytes.ok()) {
                _showMessage(QStringLiteral("Could not load ") + label + QStringLiteral(": ") + bytes.error());
                setState([&] { _busy = false; });
                if (done)
                    done();
                return;
            }
            // Passes on the number it already holds; a new one here would let this load overtake
            // one asked for during the read.
            loadBytesFrom(bytes.value(), label, std::nullopt, load, photo, done);
        }));
}

// One test covers both reasons to drop a load: after closing it is false for every number, the
// current one included.
bool MainScreenState::isNewestLoad(int load) const
{
    return open_ && load == _loadGeneration;
}

void MainScreenState::_loadBytes(const QByteArray& bytes, const QString& name, bool photo, std::function<void()> done)
{
    loadBytesFrom(bytes, name, std::nullopt, ++_loadGeneration, photo, std::move(done));
}

void MainScreenState::loadBytesFrom(const QByteArray& bytes, const QString& name, const std::optional<QString>& folder,
                                    int load, bool photo, std::function<void()> done)
{
    setState([&] {
        _busy = true;
        _busyText = QStringLiteral("Decoding ") + name + QStringLiteral("…");
    });
    // Only pixels cross from the worker: the Image is made once the load is
    // sure to store it, so a load that is dropped leaves nothing to dispose.
    runInBackground<Result<DecodedImage>>(
        [bytes] { return decodeSource(bytes, kMaxImageSide); },
        whileAlive([this, bytes, name, folder, load, photo, done](Result<DecodedImage> decoded) {
            auto finish = [&] {
                if (done)
                    done();
            };
            // Closed, or overtaken by a load asked for later: that one shows.
            if (!isNewestLoad(load)) {
                finish();
                return;
            }
            if (!decoded.ok()) {
                setState([&] { _busy = false; });
                _showMessage(QStringLiteral("Could not decode that image: ") + decoded.error());
                finish();
                return;
            }
            // The pixels are already in the format an Image keeps: no copy.
            const ImagePtr image = Image::fromPixels(decoded.value().image);
            // The outgoing images may still be in use by the frame on screen, so they are disposed
            // after it. The call accepts null, which covers the first load.
            _disposeImageLater(_normalImage);
            _normalImage.reset();
            // Without photo prep the height image is the source image itself, as set below; the
            // test keeps that one object from being disposed twice.
            if (_heightImage && _heightImage != _sourceImage)
                _disposeImageLater(_heightImage);
            _disposeImageLater(_sourceImage);
            // A photo-prep run or a normal render still in flight belongs to
            // the old image: new numbers make their results stale.
            ++_prepGeneration;
            ++_normalGeneration;
            setState([&] {
                _sourceImage = image;
                _heightImage = image;
                _sourceName = name;
                _sourceBytes = bytes;
                _sourceFullSize = decoded.value().sourceSize;
                // A 16-bit source exports at 16 bits unless the user says otherwise.
                _exportFullSize = false;
                _exportDepth = image->isHighPrecision() ? PixelDepth::Bits16 : PixelDepth::Bits8;
                _views = {}; // a new image starts fitted on every tab
                _saveFolder = folder;
                _photoMode = photo;
                _normalDirty = true;
                _busy = false;
                // The render this flag stood for has just been made stale by the new number, so
                // the flag is cleared here and not left to that render.
                _renderingNormal = false;
                // Comes after the name and the source image are set, since the check goes by both.
                _checkConvention();
            });
            // Undo steps belong to the image they were made on.
            _history.clear();
            if (photo)
                _schedulePhotoPrep(true);
            else
                _scheduleNormalPreview(true);
            // Runs after the image is stored, so a callback can test _heightImage, as
            // openStartFile does.
            finish();
        }));
}

void MainScreenState::_pickImage(std::function<void()> done)
{
    const QString startFolder = rememberedFolder(remembered::openFolder);
    platform_.dialogs->pickImage(
        startFolder, whileAlive([this, done](Result<std::optional<std::vector<PickedFile>>> picked) {
            auto finish = [&] {
                if (done)
                    done();
            };
            if (!picked.ok()) {
                _showMessage(QStringLiteral("Could not open the image: ") + picked.error());
                finish();
                return;
            }
            // A cancelled dialog, an empty choice and a screen closed meanwhile all end without a
            // message.
            if (!picked.value() || picked.value()->empty() || !open_) {
                finish();
                return;
            }
            // Only the first file of the choice is loaded.
            const PickedFile& file = picked.value()->front();
            // Cleared only now that there is a file, so cancelling the dialog keeps the example
            // selected.
            _selectedExample.reset();
            rememberOpenFolder(file.folder);
            // An empty folder becomes an absent one: exportAtFullSize falls back on the remembered
            // export folder through value_or, which would keep an empty string. The number is
            // taken once the dialog has answered, so merely opening it does not drop a load in
            // progress.
            loadBytesFrom(file.bytes, file.name, file.folder.isEmpty() ? std::nullopt : std::optional(file.folder),
                          ++_loadGeneration, false, done);
        }));
}

void MainScreenState::_loadDroppedFile(const QString& path, std::function<void()> done)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString folder = info.absolutePath();
    // Also lifts the counter above 0, which tells loadProgramsFrom to leave out the start image
    // when a file is dropped while the programs still load.
    const int load = ++_loadGeneration;
    readFileInBackground(path, whileAlive([this, name, folder, load, done = std::move(done)](Result<QByteArray> bytes) {
                             if (!isNewestLoad(load)) {
                                 if (done)
                                     done();
                                 return;
                             }
                             if (!bytes.ok()) {
                                 // The newest load ends the busy state that an overtaken one began.
                                 setState([&] { _busy = false; });
                                 _showMessage(QStringLiteral("Could not open the image: ") + bytes.error());
                                 if (done)
                                     done();
                                 return;
                             }
                             _selectedExample.reset();
                             // Remembered as soon as the file is read, so the folder is kept even
                             // if the decoding then fails.
                             rememberOpenFolder(folder);
                             loadBytesFrom(bytes.value(), name, folder, load, false, done);
                         }));
}

void MainScreenState::rememberOpenFolder(const QString& folder)
{
    if (!folder.isEmpty() && platform_.settings)
        platform_.settings->setValue(remembered::openFolder, folder);
}

// Gives an empty string both without a settings store and for a key never written.
QString MainScreenState::rememberedFolder(const QString& key) const
{
    return platform_.settings ? platform_.settings->value(key).toString() : QString();
}

} // namespace vuredare
