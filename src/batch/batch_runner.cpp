#include "batch/batch_runner.h"

#include "pipeline/asset_root.h"
#include "pipeline/decode.h"
#include "pipeline/file_write.h"
#include "pipeline/headless_context.h"
#include "pipeline/photo_prep.h"
#include "pipeline/png_encoder.h"
#include "pipeline/uniform_layouts.h"

#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QThreadPool>

#include <exception>
#include <new>

namespace vuredare::batch {

namespace {

const QString kNormalProgramAsset = QStringLiteral("shaders/normal_map.frag");
const QString kHeightProgramAsset = QStringLiteral("shaders/displacement_map.frag");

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

QString exceptionText(const std::exception& error)
{
    if (dynamic_cast<const std::bad_alloc*>(&error))
        return QStringLiteral("not enough memory for this image");
    return QStringLiteral("unexpected failure: ") + QString::fromLocal8Bit(error.what());
}

Result<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return Result<QByteArray>::failure(QStringLiteral("cannot open the file: ") + file.errorString());
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return Result<QByteArray>::failure(QStringLiteral("cannot read the file: ") + file.errorString());
    return bytes;
}

// The image the maps are computed from, as the app makes it: the decoded
// source, or photo prep's grey output of it.
Result<QImage> heightPixels(const PlannedInput& input, const Settings& settings)
{
    const Result<QByteArray> bytes = readInput(input);
    if (!bytes.ok())
        return Result<QImage>::failure(bytes.error());
    const Result<QImage> decoded = decodeImage(bytes.value());
    if (!decoded.ok())
        return Result<QImage>::failure(decoded.error());
    // The app's source image keeps its pixels in this conversion; photo prep
    // reads them from it. No texture is made, so this is safe off the GL thread.
    const ImagePtr source = Image::fromPixels(decoded.value());
    const QImage pixels = source->pixels();
    source->dispose();
    if (!settings.photoPrep)
        return pixels;
    const QImage prepared = photoPrepPixels(pixels, settings.photoPrepOptions());
    return prepared.isNull() ? pixels : prepared;
}

WriteOutcome writeMaps(const std::vector<RenderedMap>& maps, bool force)
{
    WriteOutcome outcome;
    for (const RenderedMap& map : maps) {
        const QString& path = map.output.path;
        const QByteArray png = encodePng(map.pixels);
        if (png.isEmpty()) {
            outcome.error = QStringLiteral("PNG encoding failed");
            break;
        }
        const QString folder = QFileInfo(path).path();
        if (!QDir().mkpath(folder)) {
            outcome.error = QStringLiteral("cannot make the folder %1").arg(folder);
            break;
        }
        // Checked again here: the file may have appeared since the batch began.
        if (!force && QFileInfo::exists(path)) {
            outcome.error = QStringLiteral("%1 already exists; use --force to replace it").arg(path);
            break;
        }
        const Status saved = writeFileAtomically(path, png);
        if (!saved.ok()) {
            outcome.error = saved.error();
            break;
        }
        outcome.written.push_back({map.output.normal, path, png.size(), map.pixels.size()});
    }
    return outcome;
}

Result<ProgramPtr> loadProgram(const QString& asset)
{
    const QString path = assetFilePath(asset);
    const Result<QByteArray> source = readFile(path);
    if (!source.ok())
        return Result<ProgramPtr>::failure(path + QStringLiteral(": ") + source.error());
    return FragmentProgram::compile(QString::fromUtf8(source.value()), asset);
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
        normalProgram_.reset();
        heightProgram_.reset();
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
        if (std::optional<QString> problem = loadIfWanted(options_.writeNormal, kNormalProgramAsset, normalProgram_))
            return problem;
        return loadIfWanted(options_.writeHeight, kHeightProgramAsset, heightProgram_);
    }

    static std::optional<QString> loadIfWanted(bool wanted, const QString& asset, ProgramPtr& program)
    {
        if (!wanted)
            return std::nullopt;
        Result<ProgramPtr> loaded = loadProgram(asset);
        if (!loaded.ok())
            return loaded.error();
        program = loaded.value();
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
            [input, settings]() -> Result<QImage> {
                try {
                    return heightPixels(input, settings);
                } catch (const std::exception& error) {
                    return Result<QImage>::failure(exceptionText(error));
                }
            },
            [this, index](const Result<QImage>& height) { renderJob(index, height); });
    }

    Result<QImage> renderMap(const ImagePtr& height, bool normal)
    {
        if (!context_->makeCurrent())
            return Result<QImage>::failure(QStringLiteral("the OpenGL context cannot be made current"));
        ShaderInstance shader(normal ? normalProgram_ : heightProgram_);
        const QSizeF size(height->width(), height->height());
        if (normal)
            applyNormalUniforms(shader, height, size, options_.settings.normalUniforms());
        else
            applyHeightUniforms(shader, height, size, options_.settings.height);
        Result<ImagePtr> rendered = renderToImage(shader, size.width(), size.height(), options_.depth);
        if (!rendered.ok())
            return Result<QImage>::failure(rendered.error());
        const QImage pixels = rendered.value()->pixels();
        rendered.value()->dispose();
        return pixels;
    }

    void renderJob(size_t index, const Result<QImage>& height)
    {
        if (!height.ok()) {
            finishJob(index, {{}, height.error()});
            return;
        }
        const ImagePtr image = Image::fromPixels(height.value());
        std::vector<RenderedMap> maps;
        std::optional<QString> problem;
        for (const PlannedOutput& output : inputs_[index].outputs) {
            const Result<QImage> pixels = renderMap(image, output.normal);
            if (!pixels.ok()) {
                problem = pixels.error();
                break;
            }
            maps.push_back({output, pixels.value()});
        }
        image->dispose();
        if (problem) {
            finishJob(index, {{}, problem});
            return;
        }
        const bool force = options_.force;
        onPool(
            [maps, force]() -> WriteOutcome {
                try {
                    return writeMaps(maps, force);
                } catch (const std::exception& error) {
                    return {{}, exceptionText(error)};
                }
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
    ProgramPtr normalProgram_;
    ProgramPtr heightProgram_;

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
