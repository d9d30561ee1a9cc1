/*
 * Exports the normal or displacement map as a PNG: it renders the map, encodes it in the
 * background, asks for a target and writes the file in the background. Each step starts the next
 * from its callback, and an ExportRun carries the file name, map kind and `done` callback along.
 * exportAwaitsDialog_ is set from the start until the dialog has answered and turns away further
 * exports meanwhile. Since the screen may close during a wait, callbacks ask endsAtClose before
 * going on.
 */
#include "app/main_screen_state.h"

#include "pipeline/export_names.h"
#include "pipeline/file_write.h"
#include "pipeline/map_export.h"
#include "platform/background.h"

#include <QFileInfo>

namespace vuredare {

void MainScreenState::_applyHeightUniforms(ShaderInstance& shader, const ImagePtr& heightImage, QSizeF size) const
{
    applyHeightUniforms(shader, heightImage, size, settings.height);
}

// True if the source exceeds the height image in either direction: 4096 x 2048 against 2048 x 1024
// is offered, equal sizes are not.
bool MainScreenState::_offersFullSize() const
{
    return _heightImage
        && (_sourceFullSize.width() > _heightImage->width() || _sourceFullSize.height() > _heightImage->height());
}

// The full-size setting counts only while full size is offered; otherwise the height image's size
// applies. Without a height image the size is invalid.
QSize MainScreenState::_exportSize() const
{
    if (!_heightImage)
        return {};
    if (_exportFullSize && _offersFullSize())
        return _sourceFullSize;
    return {_heightImage->width(), _heightImage->height()};
}

// A refused call still runs `done`, so a waiting caller is released; only the missing image gets a
// message.
void MainScreenState::_exportMap(bool normal, std::function<void()> done)
{
    if (!_heightImage || exportAwaitsDialog_) {
        if (!_heightImage)
            _showMessage(QStringLiteral("Load an image first."));
        if (done)
            done();
        return;
    }
    const bool fullSize = _exportFullSize && _offersFullSize();
    // One full-size export at a time: the newest wins.
    if (fullSize && fullSizeRun_)
        endFullSizeRun(fullSizeRun_, std::nullopt);
    exportAwaitsDialog_ = true;
    setState([&] {
        _busy = true;
        _busyText = QStringLiteral("Rendering ") + mapWord(normal) + QStringLiteral(" map…");
    });

    // `done` is moved from here, so past this point it is reachable only through the run.
    const ExportRun run{exportFileName(_sourceName, normal), std::move(done), normal};
    if (fullSize) {
        exportAtFullSize(normal, run);
        return;
    }
    // Taken once: a later change of image or settings does not reach a running export.
    const MapRequest request{_heightImage, settings, normal, _exportDepth};
    const Result<ProgramPtr> program = MapPrograms{_normalProgram, _displacementProgram}.of(normal);
    if (!program.ok()) {
        failBeforeDialog(run, program.error());
        return;
    }
    _renderShader(
        std::make_shared<ShaderInstance>(program.value()), request.size(),
        [request](ShaderInstance& shader, QSizeF renderSize) { applyMapUniforms(shader, request, renderSize); },
        [this, run, request](const Result<ImagePtr>& rendered) {
            const Result<QImage> pixels = renderedPixels(rendered, request);
            if (!endsAtClose(run))
                encodeExport(run, pixels);
        },
        request.depth);
}

QString MainScreenState::exportFailure(const QString& error)
{
    return QStringLiteral("Export failed: ") + error;
}

// Ends the run quietly if the screen has closed: no message and no setState, but `done` still
// runs. On true the caller must return at once, as the run is over.
bool MainScreenState::endsAtClose(const ExportRun& run)
{
    if (open_)
        return false;
    exportAwaitsDialog_ = false;
    if (run.done)
        run.done();
    return true;
}

// The flag is cleared first, so that a `done` callback which starts another export is not turned
// away.
void MainScreenState::failBeforeDialog(const ExportRun& run, const QString& error)
{
    exportAwaitsDialog_ = false;
    finishExport(run, exportFailure(error));
}

void MainScreenState::encodeExport(const ExportRun& run, const Result<QImage>& rendered)
{
    if (!rendered.ok()) {
        failBeforeDialog(run, rendered.error());
        return;
    }
    // The background job captures only the pixels and the map kind, not `this`; members are
    // touched in the guarded callback alone.
    runInBackground<Result<QByteArray>>(
        [pixels = rendered.value(), normal = run.normal] { return encodeMap(pixels, normal); },
        whileAlive([this, run](Result<QByteArray> png) {
            if (endsAtClose(run))
                return;
            if (png.ok())
                saveExport(run, png.value());
            else
                failBeforeDialog(run, QStringLiteral("Bad state: ") + png.error());
        }));
}

void MainScreenState::saveExport(const ExportRun& run, const QByteArray& png)
{
    // A folder saved to earlier through this object wins over the remembered setting.
    const QString startFolder = _saveFolder.value_or(rememberedFolder(remembered::exportFolder));
    platform_.dialogs->saveFile(
        QStringLiteral("Save ") + run.fileName, run.fileName, {QStringLiteral("png")}, startFolder,
        whileAlive([this, run, png](Result<std::optional<QString>> path) {
            if (endsAtClose(run))
                return;
            // From here a new export may start, even while this one's file is still being written.
            exportAwaitsDialog_ = false;
            if (!path.ok()) {
                finishExport(run, exportFailure(path.error()));
                return;
            }
            // A successful answer without a path means that no file was chosen: the run ends
            // without a message.
            if (!path.value()) {
                finishExport(run, std::nullopt);
                return;
            }
            const QString target = *path.value();
            auto write = [target, png] { return catchingFailures([&] { return writeFileAtomically(target, png); }); };
            runInBackground<Status>(write, whileAlive([this, run, target](const Status& written) {
                                        if (endsAtClose(run))
                                            return;
                                        // Only a successful write changes the folder, so a failed
                                        // target does not become the next dialog's starting point.
                                        if (written.ok())
                                            rememberExportFolder(QFileInfo(target).absolutePath());
                                        finishExport(run, written.ok() ? QStringLiteral("Saved ") + run.fileName
                                                                       : exportFailure(written.error()));
                                    }));
        }));
}

void MainScreenState::rememberExportFolder(const QString& folder)
{
    _saveFolder = folder;
    // Without a settings store the folder lasts only as long as this object.
    if (platform_.settings)
        platform_.settings->setValue(remembered::exportFolder, folder);
}

// No message means a silent end. `done` comes last, after the busy state is cleared, so it sees
// the export as finished.
void MainScreenState::finishExport(const ExportRun& run, const std::optional<QString>& message)
{
    if (message)
        _showMessage(*message);
    if (open_)
        setState([&] { _busy = false; });
    if (run.done)
        run.done();
}

} // namespace vuredare
