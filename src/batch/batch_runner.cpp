#include "batch/batch_runner.h"

#include "pipeline/file_write.h"
#include "pipeline/headless_context.h"
#include "pipeline/map_export.h"
#include "pipeline/map_stream.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFuture>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

namespace vuredare::batch {

namespace {

// Images in flight beyond one per worker thread: enough that the GPU always
// finds one waiting, few enough that memory grows only with --jobs.
constexpr int kImagesWaitingForGpu = 2;

struct WriteOutcome {
    std::vector<WrittenMap> written;
    std::optional<QString> error;
};

// The image the maps are computed from, as the app makes it from a picked
// file, at the size asked for.
Result<MapSource> sourceFromInput(const PlannedInput& input, const Settings& settings, int maxSize)
{
    const Result<QByteArray> bytes = readInput(input);
    if (!bytes.ok())
        return Result<MapSource>::failure(bytes.error());
    return decodeMapSource(bytes.value(), settings, maxSize);
}

// The maps of one input on their way to the disk: each band is appended on
// the pool while the GPU renders the next, in order, and the files are put
// in place together once all are complete.
struct MapFiles {
    struct File {
        PlannedOutput output;
        QSize size;
        std::shared_ptr<MapPngStream> stream;
    };
    std::vector<File> files;

    Status commit(bool force)
    {
        std::vector<StreamedFile*> streamed;
        for (const File& file : files)
            streamed.push_back(&file.stream->file());
        Status placed = StreamedFile::commitTogether(streamed, force ? ExistingFile::Replace : ExistingFile::Refuse);
        // The file system decides: a map may have appeared since the batch began.
        if (!placed.ok() && placed.error().endsWith(QStringLiteral(" already exists")))
            return Status::failure(placed.error() + QStringLiteral("; use --force to replace it"));
        return placed;
    }

    std::vector<WrittenMap> written() const
    {
        std::vector<WrittenMap> maps;
        for (const File& file : files)
            maps.push_back({file.output.normal, file.output.path, file.stream->bytesWritten(), file.size});
        return maps;
    }
};

class Runner {
public:
    Runner(const std::vector<PlannedInput>& inputs, const BatchOptions& options, const ProgressCallback& progress)
        : inputs_(inputs), options_(options), progress_(progress), clocks_(inputs.size())
    {
        pool_.setMaxThreadCount(options.jobs);
        writes_.setMaxThreadCount(options.jobs);
        for (const PlannedInput& input : inputs) {
            FileReport report;
            report.input = input.path;
            report.error = input.error;
            report.notes = input.notes;
            reports_.push_back(report);
            if (!input.error)
                queue_.push_back(reports_.size() - 1);
        }
    }

    ~Runner()
    {
        pool_.waitForDone();
        writes_.waitForDone();
        programs_ = {};
        if (context_ && RenderContext::shared() == context_.get())
            RenderContext::setShared(previousContext_);
    }

    std::vector<FileReport> run()
    {
        if (queue_.empty())
            return reports_;
        if (progress_)
            progress_(0, int(queue_.size()));
        // The first inputs are read and decoded on the pool while the context
        // is made and the programs compile; their renders wait in the loop.
        startMoreJobs();
        if (const std::optional<QString> problem = startGpu())
            failWithoutGpu(QStringLiteral("cannot render: ") + *problem);
        loop_.exec();
        return reports_;
    }

private:
    std::optional<QString> startGpu()
    {
        auto context = HeadlessContext::create();
        if (!context.ok())
            return context.error();
        context_ = context.value();
        previousContext_ = RenderContext::shared();
        RenderContext::setShared(context_.get());
        Result<MapPrograms> programs = loadMapPrograms(options_.writeNormal, options_.writeHeight);
        if (!programs.ok())
            return programs.error();
        programs_ = programs.value();
        return std::nullopt;
    }

    // Inputs not started yet fail at once; those in flight when they reach
    // the render.
    void failWithoutGpu(const QString& error)
    {
        gpuFailure_ = error;
        for (; next_ < queue_.size(); ++next_) {
            reports_[queue_[next_]].error = error;
            ++finished_;
        }
        if (progress_)
            progress_(int(finished_), int(queue_.size()));
    }

    // Runs `work` on the threads and hands its result to `done` on this thread.
    template <typename Work, typename Done>
    void onThreads(QThreadPool& threads, Work work, Done done)
    {
        threads.start([this, work, done] {
            auto result = work();
            QMetaObject::invokeMethod(
                &receiver_, [done, result] { done(result); }, Qt::QueuedConnection);
        });
    }

    void startMoreJobs()
    {
        const size_t limit = size_t(options_.jobs) + kImagesWaitingForGpu;
        while (inFlight_ < limit && next_ < queue_.size())
            startJob(queue_[next_++]);
    }

    void startJob(size_t index)
    {
        ++inFlight_;
        clocks_[index].start();
        const PlannedInput input = inputs_[index];
        const Settings settings = options_.settings;
        const int maxSize = options_.maxSize;
        onThreads(
            pool_,
            [input, settings, maxSize] {
                return catchingFailures([&] { return sourceFromInput(input, settings, maxSize); });
            },
            [this, index](const Result<MapSource>& source) { renderJob(index, source); });
    }

    // Renders the planned maps of one source here, tile by tile, while the
    // pool encodes their bands and appends them to their files; at most one
    // band of a map waits for the pool.
    void renderJob(size_t index, const Result<MapSource>& source)
    {
        if (gpuFailure_) {
            failJob(index, *gpuFailure_);
            return;
        }
        if (!source.ok()) {
            failJob(index, source.error());
            return;
        }
        reports_[index].sourceSize = source.value().sourceSize;
        if (!context_->makeCurrent()) {
            failJob(index, QStringLiteral("the OpenGL context cannot be made current"));
            return;
        }
        const PixelDepth depth = options_.depth.value_or(source.value().sourceDeep ? PixelDepth::Bits16 : PixelDepth::Bits8);
        MapRequest request{Image::fromPixels(source.value().height), options_.settings, true, depth};
        auto files = std::make_shared<MapFiles>();
        QFuture<Status> appends = QtFuture::makeReadyFuture(success());
        Status rendered = success();
        for (const PlannedOutput& output : inputs_[index].outputs) {
            request.normal = output.normal;
            rendered = renderMap(request, output, *files, appends);
            if (!rendered.ok())
                break;
        }
        request.height->dispose();
        if (!rendered.ok()) {
            failJob(index, rendered.error());
            return;
        }
        onThreads(
            pool_, [appends] { return appends.result(); },
            [this, index, files](const Status& appended) { writeJob(index, files, appended); });
    }

    // One map: opens its file, renders its bands and queues each on `appends`.
    Status renderMap(const MapRequest& request, const PlannedOutput& output, MapFiles& files, QFuture<Status>& appends)
    {
        const QString folder = QFileInfo(output.path).path();
        if (!QDir().mkpath(folder))
            return Status::failure(QStringLiteral("cannot make the folder %1").arg(folder));
        const QSize size(request.height->width(), request.height->height());
        Result<MapPngStream> stream = MapPngStream::open(output.path, size, request.depth, request.normal);
        if (!stream.ok())
            return Status::failure(stream.error());
        files.files.push_back({output, size, std::make_shared<MapPngStream>(std::move(stream).value())});
        const std::shared_ptr<MapPngStream> file = files.files.back().stream;
        Result<BandedRender> render = startBandedMap(request, programs_);
        if (!render.ok())
            return Status::failure(render.error());
        while (!render.value().finished()) {
            Result<std::optional<QImage>> step = render.value().renderNextTile();
            if (!step.ok())
                return Status::failure(step.error());
            if (!step.value())
                continue;
            // The band before this one is in first: only one band waits.
            if (!appends.result().ok())
                return appends.result();
            appends = after(appends, [file, band = *step.value()] { return file->appendBand(band); });
        }
        return success();
    }

    // Runs `step` on the pool once the steps before it are done, unless one
    // of them failed. A step that waits for one not yet started runs that one
    // itself, so the pool cannot stall.
    QFuture<Status> after(const QFuture<Status>& previous, std::function<Status()> step)
    {
        return QtConcurrent::run(&pool_, [previous, step = std::move(step)] {
            const Status before = previous.result();
            return before.ok() ? catchingFailures(step) : before;
        });
    }

    // Once every band is in, a job holds only its files' temporaries: the
    // next input starts while these are flushed to disk and put in place on
    // threads of their own, so waiting for the disk holds up no decoding or
    // encoding.
    void writeJob(size_t index, const std::shared_ptr<MapFiles>& files, const Status& appended)
    {
        if (!appended.ok()) {
            failJob(index, appended.error());
            return;
        }
        --inFlight_;
        ++writing_;
        startMoreJobs();
        const bool force = options_.force;
        onThreads(
            writes_,
            [files, force] {
                WriteOutcome outcome;
                const Status written = catchingFailures([&] { return files->commit(force); });
                if (written.ok())
                    outcome.written = files->written();
                else
                    outcome.error = written.error();
                return outcome;
            },
            [this, index](const WriteOutcome& outcome) {
                --writing_;
                finishJob(index, outcome);
            });
    }

    void failJob(size_t index, const QString& error)
    {
        --inFlight_;
        finishJob(index, {{}, error});
    }

    void finishJob(size_t index, const WriteOutcome& outcome)
    {
        FileReport& report = reports_[index];
        report.written = outcome.written;
        report.error = outcome.error;
        report.milliseconds = clocks_[index].elapsed();
        ++finished_;
        if (progress_)
            progress_(int(finished_), int(queue_.size()));
        startMoreJobs();
        if (inFlight_ == 0 && writing_ == 0)
            loop_.quit();
    }

    const std::vector<PlannedInput>& inputs_;
    const BatchOptions& options_;
    const ProgressCallback& progress_;
    std::vector<FileReport> reports_;
    std::vector<QElapsedTimer> clocks_;
    std::vector<size_t> queue_; // indices of the inputs to convert
    size_t next_ = 0;
    size_t inFlight_ = 0; // started and not yet appended to their files: these hold pixels
    size_t writing_ = 0;
    size_t finished_ = 0;

    RenderContext* previousContext_ = nullptr;
    std::shared_ptr<HeadlessContext> context_;
    MapPrograms programs_;
    std::optional<QString> gpuFailure_;

    QEventLoop loop_;
    QObject receiver_; // results of the pool are delivered through its thread
    QThreadPool writes_;
    QThreadPool pool_; // last: the pools go first, after their work is done
};

} // namespace

std::vector<FileReport> runBatch(const std::vector<PlannedInput>& inputs, const BatchOptions& options,
                                 const ProgressCallback& progress)
{
    return Runner(inputs, options, progress).run();
}

} // namespace vuredare::batch
