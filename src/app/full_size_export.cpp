#include "app/main_screen_state.h"

#include "pipeline/decode.h"
#include "pipeline/map_export.h"
#include "pipeline/map_stream.h"
#include "platform/background.h"

#include <QFileInfo>

namespace vuredare {

namespace {

// Tiles of the app's full-size renders: small enough that each turn of the
// event loop stays short and the light keeps turning while a map renders.
constexpr int kAppTileSide = 1024;

// Of the progress bar: decoding and photo prep at full size, then rendering
// and writing the bands.
constexpr double kPreparedShare = 0.1;

struct Prepared {
    QImage height;
    std::shared_ptr<MapPngStream> stream;
};

} // namespace

struct MainScreenState::FullSizeRun {
    ExportRun exportRun;
    bool normal = true;
    // Taken once, as for every export.
    Settings settings;
    PixelDepth depth = PixelDepth::Bits8;
    QByteArray sourceBytes;
    QString path;

    ImagePtr height; // at full size; only tiles of it go to the GPU
    std::optional<BandedRender> render;
    // Shared with the worker that appends a band; the last owner to let go of
    // an uncommitted file removes it.
    std::shared_ptr<MapPngStream> stream;
    int bandsWritten = 0;
    bool committing = false;
    bool ended = false; // finished, failed or cancelled: later steps do nothing
};

void MainScreenState::exportAtFullSize(bool normal, const ExportRun& exportRun)
{
    auto run = std::make_shared<FullSizeRun>();
    run->exportRun = exportRun;
    run->normal = normal;
    run->settings = settings;
    run->depth = _exportDepth;
    run->sourceBytes = _sourceBytes;
    fullSizeRun_ = run;
    setState([&] { _exportProgress = 0.0; });

    const QString startFolder = _saveFolder.value_or(rememberedFolder(remembered::exportFolder));
    platform_.dialogs->saveFile(QStringLiteral("Save ") + exportRun.fileName, exportRun.fileName, {QStringLiteral("png")},
                                startFolder, whileAlive([this, run](Result<std::optional<QString>> path) {
                                    exportAwaitsDialog_ = false;
                                    if (run->ended)
                                        return;
                                    if (!path.ok()) {
                                        endFullSizeRun(run, exportFailure(path.error()));
                                        return;
                                    }
                                    if (!path.value()) {
                                        endFullSizeRun(run, std::nullopt);
                                        return;
                                    }
                                    run->path = *path.value();
                                    decodeAtFullSize(run);
                                }));
}

void MainScreenState::decodeAtFullSize(const std::shared_ptr<FullSizeRun>& run)
{
    auto work = [bytes = run->sourceBytes, settings = run->settings, path = run->path, depth = run->depth,
                 normal = run->normal]() {
        return catchingFailures([&]() -> Result<Prepared> {
            Result<MapSource> source = decodeMapSource(bytes, settings, kMaxSourceSide);
            if (!source.ok())
                return Result<Prepared>::failure(source.error());
            const QString record = mapRecord(settings, normal, depth, kMaxSourceSide);
            Result<MapPngStream> stream = MapPngStream::open(path, source.value().height.size(), depth, normal, record);
            if (!stream.ok())
                return Result<Prepared>::failure(stream.error());
            return Prepared{source.value().height, std::make_shared<MapPngStream>(std::move(stream).value())};
        });
    };
    runInBackground<Result<Prepared>>(
        work, whileAlive([this, run](Result<Prepared> prepared) {
            if (run->ended)
                return; // cancelled meanwhile: the stream goes with `prepared`, and its file with it
            if (!prepared.ok()) {
                endFullSizeRun(run, exportFailure(prepared.error()));
                return;
            }
            run->height = heightImage(prepared.value().height);
            run->stream = prepared.value().stream;
            startFullSizeRender(run);
        }));
}

void MainScreenState::startFullSizeRender(const std::shared_ptr<FullSizeRun>& run)
{
    if (!renderContext_.makeCurrent()) {
        endFullSizeRun(run, exportFailure(QStringLiteral("no OpenGL context")));
        return;
    }
    const MapRequest request{run->height, run->settings, run->normal, run->depth, false, kMaxSourceSide};
    Result<BandedRender> render = startBandedMap(request, MapPrograms{_normalProgram, _displacementProgram}, kAppTileSide);
    if (!render.ok()) {
        endFullSizeRun(run, exportFailure(render.error()));
        return;
    }
    run->render = std::move(render).value();
    showFullSizeProgress(*run);
    later(whileAlive([this, run] { renderFullSizeTile(run); }));
}

// One tile per turn of the event loop.
void MainScreenState::renderFullSizeTile(const std::shared_ptr<FullSizeRun>& run)
{
    if (run->ended)
        return;
    if (!renderContext_.makeCurrent()) {
        endFullSizeRun(run, exportFailure(QStringLiteral("no OpenGL context")));
        return;
    }
    Result<std::optional<QImage>> step = run->render->renderNextTile();
    if (!step.ok()) {
        endFullSizeRun(run, exportFailure(step.error()));
        return;
    }
    showFullSizeProgress(*run);
    if (step.value())
        appendFullSizeBand(run, *step.value());
    else
        later(whileAlive([this, run] { renderFullSizeTile(run); }));
}

// The band is encoded and written on a worker; the next tile waits for it, so
// that at most one band is held.
void MainScreenState::appendFullSizeBand(const std::shared_ptr<FullSizeRun>& run, const QImage& band)
{
    auto work = [stream = run->stream, band] { return catchingFailures([&] { return stream->appendBand(band); }); };
    runInBackground<Status>(work, whileAlive([this, run](const Status& appended) {
                                if (run->ended)
                                    return;
                                if (!appended.ok()) {
                                    endFullSizeRun(run, exportFailure(appended.error()));
                                    return;
                                }
                                ++run->bandsWritten;
                                showFullSizeProgress(*run);
                                if (run->render->finished())
                                    commitFullSize(run);
                                else
                                    renderFullSizeTile(run);
                            }));
}

// Putting the file in place is not cancelled: by now the map is written, and
// undoing a finished replace could cost the file it replaced.
void MainScreenState::commitFullSize(const std::shared_ptr<FullSizeRun>& run)
{
    run->committing = true;
    setState([&] { _exportProgress.reset(); });
    auto work = [stream = run->stream] {
        return catchingFailures([&] { return StreamedFile::commitTogether({&stream->file()}, ExistingFile::Replace); });
    };
    runInBackground<Status>(work, whileAlive([this, run](const Status& committed) {
                                if (committed.ok())
                                    rememberExportFolder(QFileInfo(run->path).absolutePath());
                                endFullSizeRun(run, committed.ok() ? QStringLiteral("Saved ") + run->exportRun.fileName
                                                                   : exportFailure(committed.error()));
                            }));
}

void MainScreenState::showFullSizeProgress(const FullSizeRun& run)
{
    if (!run.render || run.committing)
        return;
    const TileGrid& grid = run.render->grid();
    const double steps = grid.tileCount() + grid.bandCount();
    const double done = run.render->tilesDone() + run.bandsWritten;
    setState([&] { _exportProgress = kPreparedShare + (1 - kPreparedShare) * done / steps; });
}

void MainScreenState::endFullSizeRun(const std::shared_ptr<FullSizeRun>& ending, const std::optional<QString>& message)
{
    // A copy: `ending` may be fullSizeRun_, which this lets go of.
    const std::shared_ptr<FullSizeRun> run = ending; // NOLINT(performance-unnecessary-copy-initialization)
    if (run->ended)
        return;
    run->ended = true;
    run->render.reset();
    run->stream.reset();
    if (run->height)
        run->height->dispose();
    run->height.reset();
    run->sourceBytes.clear();
    if (fullSizeRun_ == run) {
        fullSizeRun_.reset();
        if (open_)
            setState([&] { _exportProgress.reset(); });
    }
    finishExport(run->exportRun, message);
}

void MainScreenState::_cancelExport()
{
    if (fullSizeRun_ && !fullSizeRun_->committing)
        endFullSizeRun(fullSizeRun_, std::nullopt);
}

} // namespace vuredare
