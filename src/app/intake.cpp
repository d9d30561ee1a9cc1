#include "app/main_screen_state.h"

#include "pipeline/decode.h"
#include "platform/background.h"
#include "platform/qt_platform.h"

#include <QFileInfo>

namespace vuredare {

void MainScreenState::_loadAsset(const QString& assetPath, const QString& label, bool photo,
                                 std::function<void()> done)
{
    _selectedExample = assetPath;
    setState([&] {
        _busy = true;
        _busyText = QStringLiteral("Loading ") + label + QStringLiteral("…");
    });
    platform_.assets->read(assetPath, whileAlive([this, label, photo, done](Result<QByteArray> bytes) {
        if (!bytes.ok()) {
            _showMessage(QStringLiteral("Could not load ") + label + QStringLiteral(": ") + bytes.error());
            if (open_)
                setState([&] { _busy = false; });
            if (done)
                done();
            return;
        }
        _loadBytes(bytes.value(), label, photo, done);
    }));
}

void MainScreenState::_loadBytes(const QByteArray& bytes, const QString& name, bool photo,
                                 std::function<void()> done)
{
    loadBytesFrom(bytes, name, std::nullopt, photo, std::move(done));
}

void MainScreenState::loadBytesFrom(const QByteArray& bytes, const QString& name, const std::optional<QString>& folder,
                                    bool photo, std::function<void()> done)
{
    setState([&] {
        _busy = true;
        _busyText = QStringLiteral("Decoding ") + name + QStringLiteral("…");
    });
    struct Loaded {
        ImagePtr image;
        QSize sourceSize;
    };
    runInBackground<Result<Loaded>>(
        [bytes]() -> Result<Loaded> {
            auto decoded = decodeSource(bytes, kMaxImageSide);
            if (!decoded.ok())
                return Result<Loaded>::failure(decoded.error());
            return Loaded{Image::fromPixels(decoded.value().image), decoded.value().sourceSize};
        },
        whileAlive([this, bytes, name, folder, photo, done](Result<Loaded> decoded) {
            auto finish = [&] {
                if (done)
                    done();
            };
            if (!open_) {
                if (decoded.ok())
                    decoded.value().image->dispose();
                finish();
                return;
            }
            if (!decoded.ok()) {
                setState([&] { _busy = false; });
                _showMessage(QStringLiteral("Could not decode that image: ") + decoded.error());
                finish();
                return;
            }
            const ImagePtr image = decoded.value().image;
            _disposeImageLater(_normalImage);
            _normalImage.reset();
            if (_heightImage && _heightImage != _sourceImage)
                _disposeImageLater(_heightImage);
            _disposeImageLater(_sourceImage);
            // A photo-prep run still in flight belongs to the old image: a new
            // number makes its result stale.
            ++_prepGeneration;
            setState([&] {
                _sourceImage = image;
                _heightImage = image;
                _sourceName = name;
                _sourceBytes = bytes;
                _sourceFullSize = decoded.value().sourceSize;
                // A 16-bit source exports at 16 bits unless the user says otherwise.
                _exportFullSize = false;
                _exportDepth = image->isHighPrecision() ? PixelDepth::Bits16 : PixelDepth::Bits8;
                _saveFolder = folder;
                _photoMode = photo;
                _normalDirty = true;
                _busy = false;
                _renderingNormal = false;
                _checkConvention();
            });
            if (photo)
                _schedulePhotoPrep(true);
            else
                _scheduleNormalPreview(true);
            finish();
        }));
}

void MainScreenState::_pickImage(std::function<void()> done)
{
    const QString startFolder = rememberedFolder(remembered::openFolder);
    platform_.dialogs->pickImage(startFolder, whileAlive([this, done](Result<std::optional<std::vector<PickedFile>>> picked) {
        auto finish = [&] {
            if (done)
                done();
        };
        if (!picked.ok()) {
            _showMessage(QStringLiteral("Could not open the image: ") + picked.error());
            finish();
            return;
        }
        if (!picked.value() || picked.value()->empty() || !open_) {
            finish();
            return;
        }
        const PickedFile& file = picked.value()->front();
        _selectedExample.reset();
        rememberOpenFolder(file.folder);
        loadBytesFrom(file.bytes, file.name, file.folder.isEmpty() ? std::nullopt : std::optional(file.folder), false,
                      done);
    }));
}

void MainScreenState::_loadDroppedFile(const QString& path, std::function<void()> done)
{
    const QFileInfo info(path);
    const QString name = info.fileName();
    const QString folder = info.absolutePath();
    readFileInBackground(path, whileAlive([this, name, folder, done](Result<QByteArray> bytes) {
        if (!bytes.ok()) {
            _showMessage(QStringLiteral("Could not open the image: ") + bytes.error());
            if (done)
                done();
            return;
        }
        if (!open_) {
            if (done)
                done();
            return;
        }
        _selectedExample.reset();
        rememberOpenFolder(folder);
        loadBytesFrom(bytes.value(), name, folder, false, done);
    }));
}

void MainScreenState::rememberOpenFolder(const QString& folder)
{
    if (!folder.isEmpty() && platform_.settings)
        platform_.settings->setValue(remembered::openFolder, folder);
}

QString MainScreenState::rememberedFolder(const QString& key) const
{
    return platform_.settings ? platform_.settings->value(key).toString() : QString();
}

} // namespace vuredare
