#include "batch/batch_runner.h"

#include "pipeline/decode.h"
#include "pipeline/file_write.h"
#include "pipeline/headless_context.h"
#include "pipeline/map_export.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QThreadPool>

namespace vuredare::batch {

namespace {

// Images in flight beyond one per worker thread: enough that the GPU always
// finds one waiting, few enough that memory grows only with --jobs.
constexpr int kImagesWaitingForGpu = 2;

struct RenderedMap {
    PlannedOutput output;
    QImage pixels;
};

struct WriteOutcome {
    std::vector<WrittenMap> written;
    std::optional<QString> error;
};

// The image the maps are computed from, as the app makes it from a picked file.
Result<QImage> heightFromInput(const PlannedInput& input, const Settings& settings)
{
    const Result<QByteArray> bytes = readInput(input);
    if (!bytes.ok())
        return Result<QImage>::failure(bytes.error());
    const Result<QImage> decoded = decodeImage(bytes.value());
    if (!decoded.ok())
        return Result<QImage>::failure(decoded.error());
    return heightPixels(decoded.value(), settings);
}

// Encodes and writes the maps in order, adding each written one to `written`;
// stops at the first failure.
Status writeMaps(const std::vector<RenderedMap>& maps, bool force, std::vector<WrittenMap>& written)
{
    for (const RenderedMap& map : maps) {
        const QString& path = map.output.path;
        const Result<QByteArray> png = encodeMap(map.pixels);
        if (!png.ok())
            return Status::failure(png.error());
        const QString folder = QFileInfo(path).path();
        if (!QDir().mkpath(folder))
            return Status::failure(QStringLiteral("cannot make the folder %1").arg(folder));
        // The file system decides: the file may have appeared since the batch began.
        const Status saved = writeFileAtomically(path, png.value(), force ? ExistingFile::Replace : ExistingFile::Refuse);
        if (!saved.ok() && saved.error() == alreadyExistsError(path))
            return Status::failure(saved.error() + QStringLiteral("; use --force to replace it"));
        if (!saved.ok())
            return saved;
        written.push_back({map.output.normal, path, png.value().size(), map.pixels.size()});
    }
    return success();
}

class Runner {
public:
    Runner(const std::vector<PlannedInput>& inputs, const BatchOptions& options, const ProgressCallback& progress)
        : inputs_(inputs), options_(options), progress_(progress), clocks_(inputs.size())
    {
        pool_.setMaxThreadCount(options.jobs);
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
        programs_ = {};
        if (context_ && RenderContext::shared() == context_.get())
            RenderContext::setShared(previousContext_);
    }

    std::vector<FileReport> run()
    {
        if (queue_.empty())
            return reports_;
        if (const std::optional<QString> problem = startGpu()) {
            for (size_t index : queue_)
                reports_[index].error = QStringLiteral("cannot render: ") + *problem;
            return reports_;
        }
        if (progress_)
            progress_(0, int(queue_.size()));
        startMoreJobs();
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

    // Runs `work` on the pool and hands its result to `done` on this thread.
    template <typename Work, typename Done>
    void onPool(Work work, Done done)
    {
        pool_.start([this, work, done] {
            auto result = work();
            QMetaObject::invokeMethod(&receiver_, [done, result] { done(result); }, Qt::QueuedConnection);
        });
    }

    void startMoreJobs()
    {
        const size_t limit = size_t(options_.jobs + kImagesWaitingForGpu);
        while (inFlight_ < limit && next_ < queue_.size())
            startJob(queue_[next_++]);
    }

    void startJob(size_t index)
    {
        ++inFlight_;
        clocks_[index].start();
        const PlannedInput input = inputs_[index];
        const Settings settings = options_.settings;
        onPool(
            [input, settings] { return catchingFailures([&] { return heightFromInput(input, settings); }); },
            [this, index](const Result<QImage>& height) { renderJob(index, height); });
    }

    // The planned maps of one height image, rendered on this thread.
    Result<std::vector<RenderedMap>> renderMaps(const std::vector<PlannedOutput>& outputs, const QImage& height)
    {
        using Rendered = Result<std::vector<RenderedMap>>;
        if (!context_->makeCurrent())
            return Rendered::failure(QStringLiteral("the OpenGL context cannot be made current"));
        MapRequest request{Image::fromPixels(height), options_.settings, true, options_.depth};
        std::vector<RenderedMap> maps;
        for (const PlannedOutput& output : outputs) {
            request.normal = output.normal;
            const Result<QImage> pixels = renderMap(request, programs_);
            if (!pixels.ok()) {
                request.height->dispose();
                return Rendered::failure(pixels.error());
            }
            maps.push_back({output, pixels.value()});
        }
        request.height->dispose();
        return maps;
    }

    void renderJob(size_t index, const Result<QImage>& height)
    {
        if (!height.ok()) {
            finishJob(index, {{}, height.error()});
            return;
        }
        const Result<std::vector<RenderedMap>> maps = renderMaps(inputs_[index].outputs, height.value());
        if (!maps.ok()) {
            finishJob(index, {{}, maps.error()});
            return;
        }
        const bool force = options_.force;
        onPool(
            [maps = maps.value(), force] {
                WriteOutcome outcome;
                const Status written = catchingFailures([&] { return writeMaps(maps, force, outcome.written); });
                if (!written.ok())
                    outcome.error = written.error();
                return outcome;
            },
            [this, index](const WriteOutcome& outcome) { finishJob(index, outcome); });
    }

    void finishJob(size_t index, const WriteOutcome& outcome)
    {
        FileReport& report = reports_[index];
        report.written = outcome.written;
        report.error = outcome.error;
        report.milliseconds = clocks_[index].elapsed();
        --inFlight_;
        ++finished_;
        if (progress_)
            progress_(int(finished_), int(queue_.size()));
        startMoreJobs();
        if (inFlight_ == 0)
            loop_.quit();
    }

    const std::vector<PlannedInput>& inputs_;
    const BatchOptions& options_;
    const ProgressCallback& progress_;
    std::vector<FileReport> reports_;
    std::vector<QElapsedTimer> clocks_;
    std::vector<size_t> queue_;  // indices of the inputs to convert
    size_t next_ = 0;
    size_t inFlight_ = 0;
    size_t finished_ = 0;

    RenderContext* previousContext_ = nullptr;
    std::shared_ptr<HeadlessContext> context_;
    MapPrograms programs_;

    QEventLoop loop_;
    QObject receiver_;  // results of the pool are delivered through its thread
    QThreadPool pool_;  // last: destroyed first, after its work is done
};

} // namespace

std::vector<FileReport> runBatch(const std::vector<PlannedInput>& inputs, const BatchOptions& options,
                                 const ProgressCallback& progress)
{
    return Runner(inputs, options, progress).run();
}

} // namespace vuredare::batch
