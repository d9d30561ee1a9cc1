#include "batch/batch_runner.h"

#include "batch/batch_sources.h"
#include "batch/map_commit.h"
#include "batch/memory_budget.h"
#include "batch/page_warmer.h"
#include "batch/tool_messages.h"
#include "pipeline/headless_context.h"
#include "pipeline/map_export.h"
#include "pipeline/tiled_render.h"

#include <QElapsedTimer>
#include <QEventLoop>

#include <algorithm>
#include <atomic>
#include <deque>
#include <filesystem>
#include <future>
#include <system_error>
#include <thread>

namespace vuredare::batch {

namespace {

// Inputs in flight beyond one per worker thread: enough that the GPU always
// finds one waiting.
constexpr int kImagesWaitingForGpu = 2;

struct ReadInput {
    Result<QByteArray> bytes = Result<QByteArray>::failure({});
    SourceHeader header;
    QStringList notes; // what the decoder said of the header
};

struct DecodedInput {
    Result<MapSource> source = Result<MapSource>::failure({});
    QStringList notes; // what the decoder said
};

using Written = Result<std::vector<WrittenMap>>;

// The renderer as it was started: its context (current on no thread) and
// programs, or why it cannot render.
struct StartedGpu {
    std::shared_ptr<HeadlessContext> context;
    MapPrograms programs;
    std::optional<QString> problem;
};

// What the first maps are drawn with, for the renderer to get ready for.
struct FirstMaps {
    bool normal;
    bool height;
    Settings settings;
    PixelDepth depth;
};

StartedGpu startGpu(const FirstMaps& maps)
{
    StartedGpu started;
    if (const std::optional<qint64> left = addressSpaceLeft(); left && *left < kDriverAddressSpace) {
        started.problem = QStringLiteral("not enough memory to start the renderer: the address-space limit leaves "
                                         "%1 MiB, it needs about %2 MiB")
                              .arg(std::max<qint64>(*left, 0) / kBytesPerMebibyte)
                              .arg(kDriverAddressSpace / kBytesPerMebibyte);
        return started;
    }
    auto context = HeadlessContext::create();
    if (!context.ok()) {
        started.problem = context.error();
        return started;
    }
    started.context = context.value();
    Result<MapPrograms> programs = loadMapPrograms(maps.normal, maps.height);
    if (programs.ok())
        started.programs = programs.value();
    else
        started.problem = programs.error();
    // A failure here shows again, with its file, when a map is drawn.
    if (programs.ok())
        static_cast<void>(warmUpMapPrograms(started.programs, maps.settings, maps.depth));
    started.context->doneCurrent();
    return started;
}

ReadInput readWithHeader(const PlannedInput& input, int longestSide, GreySource grey)
{
    ReadInput read;
    read.bytes = catchingFailures([&] { return readInput(input); });
    const FileMessages messages(read.notes);
    if (read.bytes.ok())
        read.header = readSourceHeader(read.bytes.value(), longestSide, grey);
    return read;
}

// The image the maps are computed from, as the app makes it from a picked
// file, at the size asked for.
DecodedInput decodeSource(const QByteArray& bytes, const Settings& settings, int longestSide)
{
    DecodedInput decoded;
    const FileMessages messages(decoded.notes);
    decoded.source = catchingFailures([&] { return decodeMapSource(bytes, settings, longestSide); });
    return decoded;
}

// One map being encoded: the band handed to the encoder last is in once
// `appended` is ready.
struct MapInFlight {
    MapOutput map;
    std::shared_future<Status> appended;
};

Status allAppended(const std::vector<MapInFlight>& maps)
{
    for (const MapInFlight& map : maps)
        if (Status appended = map.appended.get(); !appended.ok())
            return appended;
    return success();
}

std::vector<MapOutput> outputsOf(const std::vector<MapInFlight>& maps)
{
    std::vector<MapOutput> outputs;
    outputs.reserve(maps.size());
    for (const MapInFlight& map : maps)
        outputs.push_back(map.map);
    return outputs;
}

// What the maps kept in memory for standard output hold.
qint64 bytesInMemory(const std::vector<MapOutput>& maps)
{
    qint64 bytes = 0;
    for (const MapOutput& map : maps)
        if (!map.stream->toFile())
            bytes += map.stream->bytesWritten();
    return bytes;
}

// What reading the file will hold before its header is known.
qint64 sizeOnDisk(const PlannedInput& input)
{
    if (input.fromStandardInput)
        return 0;
    std::error_code unknown; // then the read says why
    const std::uintmax_t size = std::filesystem::file_size(localPath(input.source), unknown);
    return unknown ? 0 : qint64(size);
}

// Where an input is on its way. Reading, waiting for memory and converting
// (decoding, rendering, encoding) take one of the places in flight; writing
// holds only the temporary files (and the bytes for standard output).
enum class Stage { queued, reading, waiting, converting, writing, done };

class Runner {
public:
    Runner(const std::vector<PlannedInput>& inputs, const BatchOptions& options, const RunHooks& hooks)
        : inputs_(inputs),
          options_(options),
          hooks_(hooks),
          clocks_(inputs.size()),
          held_(inputs.size(), 0),
          stages_(inputs.size(), Stage::queued),
          budget_(0)
    {
        for (const PlannedInput& input : inputs) {
            FileReport report;
            report.input = input.path;
            report.error = input.error;
            report.notes = input.notes;
            report.upToDate = input.upToDate;
            outcome_.files.push_back(report);
            if (!input.error && !input.upToDate)
                queue_.push_back(outcome_.files.size() - 1);
        }
        if (hooks.interruption)
            QObject::connect(hooks.interruption, &Interruption::wasRequested, &receiver_, [this] { interrupt(); });
    }

    ~Runner()
    {
        if (gpuThread_.joinable())
            gpuThread_.join();
        adoptGpu();
        if (hooks_.processEndsAfter)
            leaveToProcessEnd();
        writers_.reset();
        workers_.reset();
        keptTiles_.reset();
        programs_ = {};
        if (context_ && RenderContext::shared() == context_.get())
            RenderContext::setShared(previousContext_);
    }

    RunOutcome run()
    {
        QElapsedTimer clock;
        clock.start();
        if (!queue_.empty())
            convertQueue();
        outcome_.milliseconds = clock.elapsed();
        return outcome_;
    }

private:
    void convertQueue()
    {
        if (const std::optional<QString> problem = startThreads()) {
            for (size_t index : queue_)
                outcome_.files[index].error = *problem;
            return;
        }
        // What the process holds already is not for images.
        budget_ = MemoryBudget(options_.memoryBudget - residentBytes());
        if (hooks_.progress)
            hooks_.progress(0, int(queue_.size()));
        if (hooks_.interruption && hooks_.interruption->requested()) {
            interrupt();
            return;
        }
        // The first inputs are read and decoded while the context is made and
        // the programs compile; their renders wait for it.
        startGpuThread();
        startMoreJobs();
        if (!idle())
            loop_.exec();
    }

    std::optional<QString> startThreads()
    {
        Result<std::shared_ptr<WorkerThreads>> workers = WorkerThreads::start(options_.jobs, hooks_.makeThread);
        if (!workers.ok())
            return workers.error();
        workers_ = workers.value();
        if (!workers_->shortfall().isEmpty())
            outcome_.notes << workers_->shortfall();
        // Writes wait for the disk on threads of their own, so waiting holds
        // up no decoding or encoding; without such threads they share the
        // workers'.
        Result<std::shared_ptr<WorkerThreads>> writers = WorkerThreads::start(options_.jobs, hooks_.makeThread);
        writers_ = writers.ok() ? writers.value() : workers_;
        if (!writers.ok())
            outcome_.notes << QStringLiteral("the writes share the worker threads: ") + writers.error();
        return std::nullopt;
    }

    // Without a thread to spare, the renderer starts here before anything
    // is decoded.
    void startGpuThread()
    {
        // Most sources are 8-bit when the depth follows theirs.
        const FirstMaps maps{options_.writeNormal, options_.writeHeight, options_.settings,
                             options_.depth.value_or(PixelDepth::Bits8)};
        try {
            gpuThread_ = hooks_.makeThread([this, maps] {
                startedGpu_ = startGpu(maps);
                QMetaObject::invokeMethod(
                    &receiver_, [this] { gpuStarted(); }, Qt::QueuedConnection);
            });
        } catch (const std::system_error&) {
            startedGpu_ = startGpu(maps);
            gpuStarted();
        }
    }

    void gpuStarted()
    {
        if (gpuThread_.joinable())
            gpuThread_.join();
        adoptGpu();
        // What is touched by now is for the first map's buffers.
        stopWarming();
        // The driver's memory is not for images either.
        budget_.setTotal(options_.memoryBudget - (residentBytes() - budget_.held() - warmedBytes_));
        startMoreJobs();
        scheduleRender();
        quitWhenIdle();
    }

    // Keeps the renderer's objects and the idle threads alive for good: the
    // process ends before they could be missed. A task that has just handed
    // on its result may still hold an interrupted or failed input's
    // temporary files, which go with its captures: the threads finish with
    // those first.
    void leaveToProcessEnd()
    {
        for (const std::shared_ptr<WorkerThreads>& threads : {workers_, writers_})
            if (threads)
                threads->waitUntilIdle();
        struct Left {
            std::shared_ptr<HeadlessContext> context;
            MapPrograms programs;
            std::shared_ptr<KeptTiles> kept;
            std::shared_ptr<WorkerThreads> workers;
            std::shared_ptr<WorkerThreads> writers;
        };
        new Left{context_, programs_, keptTiles_, workers_, writers_};
    }

    // Takes the renderer over on this thread, once.
    void adoptGpu()
    {
        if (gpuReady_ || !startedGpu_)
            return;
        StartedGpu started = std::move(*startedGpu_);
        startedGpu_.reset();
        gpuReady_ = true;
        if (started.context) {
            context_ = started.context;
            previousContext_ = RenderContext::shared();
            RenderContext::setShared(context_.get());
            if (!started.problem && !context_->makeCurrent())
                started.problem = QStringLiteral("the OpenGL context cannot be made current");
        }
        programs_ = started.programs;
        if (started.problem)
            failWithoutGpu(QStringLiteral("cannot render: ") + *started.problem);
    }

    // Inputs not started yet fail at once; those in flight when they reach
    // the render.
    void failWithoutGpu(const QString& error)
    {
        gpuFailure_ = error;
        for (; next_ < queue_.size(); ++next_) {
            outcome_.files[queue_[next_]].error = error;
            stages_[queue_[next_]] = Stage::done;
            ++finished_;
        }
        if (hooks_.progress)
            hooks_.progress(int(finished_), int(queue_.size()));
    }

    // Runs `work` on `threads` and hands its result to `done` on this thread.
    template <typename Work, typename Done>
    void onThreads(WorkerThreads& threads, Work work, Done done)
    {
        threads.post([this, work, done] {
            auto result = work();
            QMetaObject::invokeMethod(
                &receiver_, [done, result] { done(result); }, Qt::QueuedConnection);
        });
    }

    bool interrupted() const { return hooks_.interruption && hooks_.interruption->requested(); }

    size_t countIn(std::initializer_list<Stage> stages) const
    {
        return size_t(std::count_if(stages_.begin(), stages_.end(), [&](Stage stage) {
            return std::find(stages.begin(), stages.end(), stage) != stages.end();
        }));
    }

    size_t inFlight() const { return countIn({Stage::reading, Stage::waiting, Stage::converting}); }

    bool idle() const { return countIn({Stage::reading, Stage::waiting, Stage::converting, Stage::writing}) == 0; }

    // Memory held beyond what an input holds now, if it fits or nothing
    // else is being converted (then it runs alone, whatever its size).
    bool mayHold(size_t index, qint64 bytes) const
    {
        const qint64 more = bytes - held_[index];
        const bool alone = countIn({Stage::converting}) == 0;
        // Until the renderer is up, its memory is not known: one at a time.
        if (!gpuReady_)
            return more <= 0 || alone;
        return more <= 0 || budget_.fits(more) || alone;
    }

    void hold(size_t index, qint64 bytes)
    {
        budget_.take(bytes - held_[index]);
        held_[index] = bytes;
        outcome_.mostMemoryHeld = std::max(outcome_.mostMemoryHeld, budget_.held());
    }

    void startMoreJobs()
    {
        admitWaiting();
        const size_t limit = size_t(workers_->count()) + kImagesWaitingForGpu;
        while (!interrupted() && waiting_.empty() && inFlight() < limit && next_ < queue_.size()) {
            const size_t index = queue_[next_];
            const qint64 fileBytes = sizeOnDisk(inputs_[index]);
            if (!budget_.fits(fileBytes) && !idle())
                return;
            ++next_;
            startRead(index, fileBytes);
        }
    }

    void startRead(size_t index, qint64 fileBytes)
    {
        stages_[index] = Stage::reading;
        clocks_[index].start();
        hold(index, fileBytes);
        const PlannedInput input = inputs_[index];
        const int longestSide = options_.maxSize;
        const GreySource grey = mapGreySource(options_.settings);
        onThreads(
            *workers_, [input, longestSide, grey] { return readWithHeader(input, longestSide, grey); },
            [this, index](const ReadInput& read) { readDone(index, read); });
    }

    void readDone(size_t index, const ReadInput& read)
    {
        if (!read.bytes.ok()) {
            finishJob(index, read.bytes.error());
            return;
        }
        outcome_.files[index].source = SourceFacts{read.header.fileBytes, read.header.decode.size};
        outcome_.files[index].notes += read.notes;
        if (interrupted()) {
            finishInterrupted(index);
            return;
        }
        const ConversionShape shape{options_.depth, options_.settings.photoPrep, options_.maxSize};
        stages_[index] = Stage::waiting;
        waiting_.push_back({index, read.bytes.value(), estimateConversion(read.header, shape)});
        startMoreJobs();
    }

    // Decodes the inputs waiting for memory, in the order they were read, as
    // long as their estimate fits.
    void admitWaiting()
    {
        while (!interrupted() && !waiting_.empty()) {
            WaitingInput& next = waiting_.front();
            if (!mayHold(next.index, next.peak.most()))
                return;
            const size_t index = next.index;
            const QByteArray bytes = next.bytes;
            const qint64 afterDecoding = next.peak.afterDecoding;
            hold(index, next.peak.most());
            waiting_.pop_front();
            stages_[index] = Stage::converting;
            const Settings settings = options_.settings;
            const int longestSide = options_.maxSize;
            onThreads(
                *workers_, [bytes, settings, longestSide] { return decodeSource(bytes, settings, longestSide); },
                [this, index, afterDecoding](const DecodedInput& decoded) { decodeDone(index, decoded, afterDecoding); });
        }
    }

    void decodeDone(size_t index, const DecodedInput& decoded, qint64 afterDecoding)
    {
        // The decoder reads the header again, and says the same of it.
        QStringList& notes = outcome_.files[index].notes;
        notes += decoded.notes;
        notes.removeDuplicates();
        if (!decoded.source.ok()) {
            finishJob(index, decoded.source.error());
            return;
        }
        if (std::optional<SourceFacts>& source = outcome_.files[index].source)
            source->pixels = decoded.source.value().sourceSize;
        if (interrupted()) {
            finishInterrupted(index);
            return;
        }
        // The decoder's buffers are gone; what remains is smaller.
        if (afterDecoding < held_[index])
            hold(index, afterDecoding);
        toRender_.push_back({index, decoded.source.value()});
        warmPagesFor(decoded.source.value());
        scheduleRender();
        startMoreJobs();
    }

    // The depth asked for, else that of the source.
    PixelDepth mapDepth(const MapSource& source) const
    {
        return options_.depth.value_or(source.sourceDeep ? PixelDepth::Bits16 : PixelDepth::Bits8);
    }

    // While the renderer starts, this thread touches as much memory as the
    // first map's render target and band buffers will take here, a piece per
    // turn of the event loop, and gives it back to its pool for them.
    void warmPagesFor(const MapSource& source)
    {
        if (gpuReady_ || pagesWarmed_)
            return;
        pagesWarmed_ = true;
        const PixelDepth depth = mapDepth(source);
        const qint64 pixelBytes = depth == PixelDepth::Bits16 ? 8 : 4;
        const qint64 mapBytes = qint64(source.height.width()) * source.height.height() * pixelBytes;
        warmer_.emplace(kBandsWarmed * bandBytes(mapBytes));
        warmNextPiece();
    }

    void warmNextPiece()
    {
        QMetaObject::invokeMethod(
            &receiver_,
            [this] {
                if (!warmer_)
                    return;
                if (!gpuReady_ && warmer_->touchNext())
                    warmNextPiece();
                else
                    stopWarming();
            },
            Qt::QueuedConnection);
    }

    void stopWarming()
    {
        if (warmer_)
            warmedBytes_ = warmer_->touchedBytes();
        warmer_.reset();
    }

    // One render per turn of the event loop, so that the workers' results
    // (and the progress they make) are taken between renders.
    void scheduleRender()
    {
        if (!gpuReady_ || renderScheduled_ || toRender_.empty())
            return;
        renderScheduled_ = true;
        QMetaObject::invokeMethod(
            &receiver_,
            [this] {
                renderScheduled_ = false;
                renderNext();
                scheduleRender();
            },
            Qt::QueuedConnection);
    }

    void renderNext()
    {
        if (toRender_.empty())
            return;
        const size_t index = toRender_.front().index;
        const MapSource source = toRender_.front().source;
        toRender_.pop_front();
        if (gpuFailure_) {
            finishJob(index, *gpuFailure_);
            return;
        }
        if (hooks_.beforeRender)
            hooks_.beforeRender(index);
        Result<std::vector<MapInFlight>> maps = renderMaps(inputs_[index].outputs, source);
        if (!maps.ok()) {
            finishJob(index, maps.error());
            return;
        }
        // The last bands may still be with the encoder.
        onThreads(
            *workers_, [maps = maps.value()] { return allAppended(maps); },
            [this, index, outputs = outputsOf(maps.value())](const Status& appended) {
                writeJob(index, outputs, appended);
            });
    }

    // The planned maps of one source, rendered here band by band while the
    // workers encode the bands into their files. At most one band of each map
    // waits for the encoder: the next one is handed on once it is in.
    Result<std::vector<MapInFlight>> renderMaps(const std::vector<PlannedOutput>& outputs, const MapSource& source)
    {
        using Rendered = Result<std::vector<MapInFlight>>;
        if (!context_->makeCurrent())
            return Rendered::failure(QStringLiteral("the OpenGL context cannot be made current"));
        const PixelDepth depth = mapDepth(source);
        MapRequest request{heightImage(source.height), options_.settings, true, depth, !options_.depth, options_.maxSize};
        std::vector<MapInFlight> maps;
        Status rendered = success();
        for (const PlannedOutput& output : outputs) {
            request.normal = output.normal;
            rendered = streamMap(request, output, maps);
            if (!rendered.ok())
                break;
        }
        request.height->dispose();
        if (!rendered.ok())
            return Rendered::failure(rendered.error());
        return maps;
    }

    // One map: opens its output and renders it tile by tile, handing each
    // band to the workers to encode.
    Status streamMap(const MapRequest& request, const PlannedOutput& output, std::vector<MapInFlight>& maps)
    {
        Result<MapOutput> opened = openMapOutput(output, request);
        if (!opened.ok())
            return Status::failure(opened.error());
        std::promise<Status> none;
        none.set_value(success());
        maps.push_back({opened.value(), none.get_future().share()});
        MapInFlight& map = maps.back();
        Result<BandedRender> render = startBandedMap(request, programs_, kTileBudget, keptTiles_);
        if (!render.ok())
            return Status::failure(render.error());
        while (!render.value().finished()) {
            Result<std::optional<QImage>> band = render.value().renderNextTile();
            if (!band.ok())
                return Status::failure(band.error());
            if (!band.value())
                continue;
            if (Status before = map.appended.get(); !before.ok())
                return before;
            map.appended = appendLater(map.map.stream, *band.value());
        }
        return success();
    }

    std::shared_future<Status> appendLater(const std::shared_ptr<MapPngStream>& stream, const QImage& band)
    {
        auto appended = std::make_shared<std::promise<Status>>();
        std::shared_future<Status> done = appended->get_future().share();
        workers_->post(
            [appended, stream, band] { appended->set_value(catchingFailures([&] { return stream->appendBand(band); })); });
        return done;
    }

    // Once every band is in, an input holds only its temporary files: its
    // place in flight goes to the next input while these are flushed to disk
    // and put in place. When the run is interrupted, a write that has begun
    // is finished and one that has not is not begun.
    void writeJob(size_t index, const std::vector<MapOutput>& maps, const Status& appended)
    {
        if (!appended.ok()) {
            finishJob(index, appended.error());
            return;
        }
        if (interrupted()) {
            finishInterrupted(index);
            return;
        }
        stages_[index] = Stage::writing;
        hold(index, bytesInMemory(maps));
        startMoreJobs();
        const bool force = options_.force;
        onThreads(
            *writers_,
            [this, maps, force]() -> std::optional<Written> {
                if (stopping_)
                    return std::nullopt;
                return catchingFailures([&] { return commitMaps(maps, force); });
            },
            [this, index](const std::optional<Written>& written) {
                if (!written) {
                    finishInterrupted(index);
                    return;
                }
                if (written->ok())
                    outcome_.files[index].written = written->value();
                finishJob(index, written->ok() ? std::nullopt : std::optional<QString>(written->error()));
            });
    }

    void interrupt()
    {
        stopping_ = true;
        for (size_t i = next_; i < queue_.size(); ++i)
            outcome_.files[queue_[i]].interrupted = true;
        next_ = queue_.size();
        while (!waiting_.empty()) {
            const size_t index = waiting_.front().index;
            waiting_.pop_front();
            finishInterrupted(index);
        }
        while (!toRender_.empty()) {
            const size_t index = toRender_.front().index;
            toRender_.pop_front();
            finishInterrupted(index);
        }
        outcome_.interrupted = true;
        quitWhenIdle();
    }

    void finishInterrupted(size_t index)
    {
        outcome_.files[index].interrupted = true;
        finishJob(index, std::nullopt);
    }

    void finishJob(size_t index, const std::optional<QString>& error)
    {
        FileReport& report = outcome_.files[index];
        report.error = error;
        report.milliseconds = clocks_[index].elapsed();
        hold(index, 0);
        stages_[index] = Stage::done;
        if (!report.interrupted) {
            ++finished_;
            if (hooks_.progress)
                hooks_.progress(int(finished_), int(queue_.size()));
        }
        startMoreJobs();
        quitWhenIdle();
    }

    void quitWhenIdle()
    {
        if (idle())
            loop_.quit();
    }

    struct WaitingInput {
        size_t index;
        QByteArray bytes;
        ConversionPeak peak;
    };
    struct HeightToRender {
        size_t index;
        MapSource source;
    };

    const std::vector<PlannedInput>& inputs_;
    const BatchOptions& options_;
    const RunHooks& hooks_;
    RunOutcome outcome_;
    std::vector<QElapsedTimer> clocks_;
    std::vector<size_t> queue_; // indices of the inputs to convert
    size_t next_ = 0;
    size_t finished_ = 0;

    std::vector<qint64> held_;  // per input, the memory counted for it
    std::vector<Stage> stages_; // per input
    MemoryBudget budget_;
    std::deque<WaitingInput> waiting_; // read, waiting for memory to decode
    std::deque<HeightToRender> toRender_;
    bool renderScheduled_ = false;
    // The render target and the two band buffers of the first map, and its
    // halo's two copies (PageWarmer).
    static constexpr int kBandsWarmed = 4;
    std::optional<PageWarmer> warmer_;
    bool pagesWarmed_ = false;
    qint64 warmedBytes_ = 0; // touched and given back to the pool for them

    std::thread gpuThread_;
    std::optional<StartedGpu> startedGpu_; // set by gpuThread_ before it posts gpuStarted()
    bool gpuReady_ = false;                // taken over on this thread
    RenderContext* previousContext_ = nullptr;
    std::shared_ptr<HeadlessContext> context_;
    MapPrograms programs_;
    // What map after map draws with again (KeptTiles); let go with the context's objects.
    std::shared_ptr<KeptTiles> keptTiles_ = std::make_shared<KeptTiles>();
    std::optional<QString> gpuFailure_;
    std::atomic<bool> stopping_ = false; // interrupted: the writers begin no more writes

    QEventLoop loop_;
    QObject receiver_; // the workers' results are delivered through its thread
    std::shared_ptr<WorkerThreads> workers_;
    std::shared_ptr<WorkerThreads> writers_;
};

} // namespace

RunOutcome runBatch(const std::vector<PlannedInput>& inputs, const BatchOptions& options, const RunHooks& hooks)
{
    return Runner(inputs, options, hooks).run();
}

} // namespace vuredare::batch
