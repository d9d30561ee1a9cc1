// The batch runner in this process: progress as the work is done, an
// interruption, worker threads the system will not make, the memory budget,
// the pair of maps committed together, where the decoders' messages go, and
// grey sources drawn from as one channel.

#include "test_support.h"

#include "batch/batch_plan.h"
#include "batch/batch_runner.h"
#include "batch/map_commit.h"
#include "batch/memory_budget.h"
#include "batch/page_warmer.h"
#include "batch/tool_messages.h"
#include "pipeline/png_encoder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QtTest>

#include <tiffio.h>

#include <algorithm>
#include <system_error>

using namespace vuredare;
using namespace vuredare::batch;
using vuredare::test::fileBytes;

namespace {

// One tebibyte, so memory does not limit how many of the small images here are worked on side by
// side. The shift is done in qint64 because an int cannot hold 1 << 40.
constexpr qint64 kLargeBudget = qint64(1) << 40;

// A square, opaque test image that depends only on its arguments, so a test can make the same
// pixels again. With seed 5 the pixel at x = 3, y = 2 is (15, 7, 5). The seed must not be
// negative, or the remainders could leave the 0 to 255 that QColor accepts.
QImage ramp(int side, int seed)
{
    QImage image(side, side, QImage::Format_RGBA8888);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x)
            image.setPixelColor(x, y, QColor((x * seed) % 256, (y + seed) % 256, (x + y) % 256));
    return image;
}

// A normal map and a height map of 8 x 8, streamed complete to their
// temporaries and not yet committed.
std::vector<MapOutput> completeMaps(const QString& normalPath, const QString& heightPath)
{
    std::vector<MapOutput> maps;
    // The normal map goes first and the height map second. If either stream fails to open or to
    // take its pixels, the whole result is empty, never a single map.
    for (const bool normal : {true, false}) {
        const QString& path = normal ? normalPath : heightPath;
        QImage pixels = ramp(8, 1);
        // Going through Grayscale8 makes the three colour channels equal, as a height map needs.
        // The way back to RGBA8888 gives both streams bands of the same format.
        if (!normal)
            pixels = pixels.convertToFormat(QImage::Format_Grayscale8).convertToFormat(QImage::Format_RGBA8888);
        Result<MapPngStream> stream = MapPngStream::open(path, pixels.size(), PixelDepth::Bits8, normal, QString());
        if (!stream.ok() || !stream.value().appendBand(pixels).ok())
            return {};
        maps.push_back({{normal, path}, pixels.size(), std::make_shared<MapPngStream>(std::move(stream).value())});
    }
    return maps;
}

// A folder of `count` distinct PNG height maps.
bool writeInputs(const QString& folder, int count, int side)
{
    for (int i = 0; i < count; ++i) {
        // The number is padded to two digits (in00.png, in01.png), so for up to 100 files the
        // order by name is the order by number.
        QFile file(QDir(folder).filePath(QStringLiteral("in%1.png").arg(i, 2, 10, QLatin1Char('0'))));
        // Seeds start at 1, since seed 0 would make the red channel zero everywhere. The test for
        // <= 0 catches a failed write and also an encoding that came out empty. The file is closed
        // at the end of each turn, so its bytes are on disk before a plan is made.
        if (!file.open(QIODevice::WriteOnly) || file.write(encodePng(ramp(side, i + 1))) <= 0)
            return false;
    }
    return true;
}

// The options the run tests start from: one folder as the only input, the given number of jobs and
// a budget that holds nothing back. Whatever a test does not change afterwards keeps its default.
BatchOptions optionsFor(const QString& folder, int jobs)
{
    BatchOptions options;
    options.inputs = {folder};
    options.jobs = jobs;
    options.memoryBudget = kLargeBudget;
    return options;
}

// True also for an input with no planned outputs, as all_of is over an empty range.
bool allMapsExist(const PlannedInput& input)
{
    return std::all_of(input.outputs.begin(), input.outputs.end(),
                       [](const PlannedOutput& output) { return QFileInfo::exists(output.path); });
}

// This is not the opposite of allMapsExist: with one map of two in place, this is true and the
// other false. A test that wants "neither map" must ask for !anyMapExists.
bool anyMapExists(const PlannedInput& input)
{
    return std::any_of(input.outputs.begin(), input.outputs.end(),
                       [](const PlannedOutput& output) { return QFileInfo::exists(output.path); });
}

// Names of files in the folder that carry the marker of an uncommitted map. Hidden files are
// listed too, or a leftover with a leading dot would be missed; subfolders are not searched.
QStringList temporariesIn(const QString& folder)
{
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden);
    while (it.hasNext())
        if (const QString name = QFileInfo(it.next()).fileName(); name.contains(QStringLiteral("vuredare-tmp")))
            found << name;
    return found;
}

} // namespace

// Qt Test runs each private slot as a test, and calls a slot named with _data first to fill the
// table of rows for its partner. The class has no fields, so the tests share no state and the
// order of the slots does not matter.
class BatchRunTest : public QObject {
    Q_OBJECT

private slots:
    // Checks the order of the progress calls and that each comes no earlier than the files it
    // counts. The hook appends to a plain list without a lock, so it relies on the calls not
    // overlapping.
    void eachInputIsCountedOnceAsItIsDone()
    {
        QTemporaryDir dir;
        QVERIFY(writeInputs(dir.path(), 12, 128));
        const BatchOptions options = optionsFor(dir.path(), 4);
        const std::vector<PlannedInput> plan = planBatch(options);
        QList<int> reported;
        RunHooks hooks;
        hooks.progress = [&](int done, int total) {
            // A failed check inside the lambda leaves only the lambda, not the test. Qt Test still
            // records the failure, and the run goes on.
            QCOMPARE(total, 12);
            reported << done;
            // Counted once its maps are in place.
            QVERIFY(std::count_if(plan.begin(), plan.end(), allMapsExist) >= done);
        };
        QCOMPARE(exitCodeFor(runBatch(plan, options, hooks)), int(kAllConverted));
        // The list starts at 0: one report comes before any input is done, which makes 13 reports
        // for 12 inputs.
        QList<int> expected;
        for (int done = 0; done <= 12; ++done)
            expected << done;
        QCOMPARE(reported, expected);
    }

    // The renders take turns with the rest of the event loop: what arrives
    // during one render (a finished write, and with it the progress bar) is
    // taken before the next. Rendering each image as its decode came in let
    // the finished writes wait behind every decode that arrived first.
    void whatArrivesDuringARenderIsTakenBeforeTheNext()
    {
        QTemporaryDir dir;
        QVERIFY(writeInputs(dir.path(), 12, 256));
        const BatchOptions options = optionsFor(dir.path(), 6);
        const std::vector<PlannedInput> plan = planBatch(options);
        QObject here;
        QStringList events;
        RunHooks hooks;
        // The hook posts a queued call to an object that lives in the test's thread, so "arrived"
        // is noted only when that thread's event loop turns. Two renders without a turn between
        // them would leave two "render" entries next to each other.
        hooks.beforeRender = [&](size_t) {
            events << QStringLiteral("render");
            QMetaObject::invokeMethod(
                &here, [&events] { events << QStringLiteral("arrived"); }, Qt::QueuedConnection);
        };
        QCOMPARE(exitCodeFor(runBatch(plan, options, hooks)), int(kAllConverted));
        // The call posted by the last render may still be queued when runBatch returns. Without
        // this turn of the loop the list could end in "render".
        QCoreApplication::processEvents();
        QStringList alternating;
        for (int i = 0; i < 12; ++i)
            alternating << QStringLiteral("render") << QStringLiteral("arrived");
        QCOMPARE(events, alternating);
    }

    void anInterruptionLetsTheWritesInFlightFinishAndReportsTheRest()
    {
        QTemporaryDir dir;
        // With 16 inputs and only 2 jobs, plenty of work is still waiting when the third input is
        // counted, so the interruption has something to stop.
        QVERIFY(writeInputs(dir.path(), 16, 128));
        const BatchOptions options = optionsFor(dir.path(), 2);
        const std::vector<PlannedInput> plan = planBatch(options);
        // The hooks keep only a pointer to this, so it has to outlive the run.
        Interruption interruption;
        RunHooks hooks;
        hooks.interruption = &interruption;
        // The request comes from within the run, at a known point: three inputs are complete by
        // then.
        hooks.progress = [&](int done, int) {
            if (done == 3)
                interruption.request();
        };
        const RunOutcome outcome = runBatch(plan, options, hooks);
        QVERIFY(outcome.interrupted);
        QCOMPARE(exitCodeFor(outcome), 130);
        int converted = 0;
        for (size_t i = 0; i < plan.size(); ++i) {
            // The reports stand in the order of the plan, one for each planned input, so the same
            // index serves for both.
            const FileReport& report = outcome.files[i];
            // An input left out because of the interruption is marked as interrupted and carries
            // no error.
            QVERIFY2(!report.error, qPrintable(report.error.value_or(QString())));
            // Each input has both maps or neither: a write is never cut short.
            if (report.interrupted) {
                QVERIFY2(!anyMapExists(plan[i]), qPrintable(report.input));
            } else {
                QVERIFY2(allMapsExist(plan[i]), qPrintable(report.input));
                // The normal map and the height map.
                QCOMPARE(report.written.size(), size_t(2));
                ++converted;
            }
        }
        // Those counted and the writes begun by then; the rest are not begun.
        QVERIFY2(converted >= 3 && converted < 16, qPrintable(QString::number(converted)));
        // The files left behind must be whole maps only: an input given up part way may not leave
        // its temporaries.
        QCOMPARE(temporariesIn(dir.path()), QStringList());
    }

    // The request is made before runBatch is called. Inputs that were never begun must still be
    // reported, each marked as interrupted, and no map may appear.
    void anInterruptionBeforeTheRunStartsConvertsNothing()
    {
        QTemporaryDir dir;
        QVERIFY(writeInputs(dir.path(), 3, 16));
        const BatchOptions options = optionsFor(dir.path(), 2);
        const std::vector<PlannedInput> plan = planBatch(options);
        Interruption interruption;
        interruption.request();
        RunHooks hooks;
        hooks.interruption = &interruption;
        const RunOutcome outcome = runBatch(plan, options, hooks);
        QVERIFY(outcome.interrupted);
        for (size_t i = 0; i < plan.size(); ++i) {
            QVERIFY(outcome.files[i].interrupted);
            QVERIFY(!anyMapExists(plan[i]));
        }
    }

    // The first column is how many threads can be made before the system refuses. No thread at all
    // is an error for every file; fewer than asked for is only a note, and the files are still
    // converted. The words "Resource temporarily unavailable" are the C library's text for the
    // thrown error code.
    void workerThreadsTheSystemWillNotMake_data()
    {
        QTest::addColumn<int>("threadsMade");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("note");
        QTest::newRow("none") << 0 << "cannot start a worker thread: Resource temporarily unavailable"
                              << "";
        QTest::newRow("one of four") << 1 << ""
                                     << "only 1 of 4 worker threads could be started (Resource temporarily unavailable)";
    }
    void workerThreadsTheSystemWillNotMake()
    {
        QFETCH(int, threadsMade);
        QFETCH(QString, error);
        QFETCH(QString, note);
        QTemporaryDir dir;
        QVERIFY(writeInputs(dir.path(), 5, 16));
        const BatchOptions options = optionsFor(dir.path(), 4);
        const std::vector<PlannedInput> plan = planBatch(options);
        int made = 0;
        RunHooks hooks;
        hooks.makeThread = [&](WorkerThreads::Task body) {
            // Throws what std::thread itself throws when the system has no thread to give. The
            // count stays where it is after a refusal, so every later attempt is refused too.
            if (made == threadsMade)
                throw std::system_error(std::make_error_code(std::errc::resource_unavailable_try_again));
            ++made;
            return std::thread(std::move(body));
        };
        const RunOutcome outcome = runBatch(plan, options, hooks);
        // Compared in both directions: an expected note must be there, and an unexpected one must
        // not. It also means that first() below is not called on an empty list.
        QCOMPARE(outcome.notes.isEmpty(), note.isEmpty());
        if (!note.isEmpty())
            QCOMPARE(outcome.notes.first(), note);
        for (size_t i = 0; i < plan.size(); ++i) {
            // An absent error is read as an empty string, which is how the table writes "no
            // error". The maps must then exist exactly for the row without an error.
            QCOMPARE(outcome.files[i].error.value_or(QString()), error);
            QCOMPARE(allMapsExist(plan[i]), error.isEmpty());
        }
    }

    // Each image alone needs more than the whole budget: each runs alone, and
    // all are converted.
    // The memory touched ahead of the first map's buffers: what is asked, in
    // pieces of at most 1 MiB, and never more than the pool keeps.
    void thePageWarmerTouchesWhatIsAskedUpToItsLimit_data()
    {
        QTest::addColumn<qint64>("asked");
        QTest::addColumn<qint64>("touched");
        QTest::addColumn<int>("pieces");
        constexpr qint64 kMiB = qint64(1) << 20;
        QTest::newRow("nothing") << qint64(0) << qint64(0) << 0;
        QTest::newRow("less than a piece") << 100 * qint64(1024) << 100 * qint64(1024) << 1;
        // 2.5 MiB is two whole pieces and one of half a MiB, so three calls.
        QTest::newRow("two and a half pieces") << 5 * kMiB / 2 << 5 * kMiB / 2 << 3;
        // 1 GiB is asked for and the limit is touched instead. The expected number of pieces is
        // exact only while kMaxBytes is a whole number of MiB; a remainder would need one more
        // piece.
        QTest::newRow("more than the pool keeps")
            << 1024 * kMiB << PageWarmer::kMaxBytes << int(PageWarmer::kMaxBytes / kMiB);
    }
    void thePageWarmerTouchesWhatIsAskedUpToItsLimit()
    {
        QFETCH(qint64, asked);
        QFETCH(qint64, touched);
        QFETCH(int, pieces);
        PageWarmer warmer(asked);
        // Each call touches a piece; the one that touches the last says so.
        int calls = 0;
        // The bound on calls ends the loop even if the warmer never reports its last piece; calls
        // then reaches pieces + 1 and the comparison fails. With three pieces the answers are
        // true, true, false, and calls is 3.
        for (bool more = true; more && calls <= pieces; ++calls)
            more = warmer.touchNext();
        // Asked for nothing, the warmer still has to be called once to say that there is no more,
        // hence at least 1.
        QCOMPARE(calls, std::max(pieces, 1));
        QCOMPARE(warmer.touchedBytes(), touched);
        // A finished warmer may be called again and keeps answering that nothing is left.
        QVERIFY(!warmer.touchNext());
    }

    void imagesLargerThanTheBudgetRunOneAtATime()
    {
        QTemporaryDir dir;
        QVERIFY(writeInputs(dir.path(), 6, 64));
        BatchOptions options = optionsFor(dir.path(), 4);
        // A budget of one byte is less than any of these images needs. Such an image must be let
        // through when nothing else is held, or the run could never finish.
        options.memoryBudget = 1;
        const std::vector<PlannedInput> plan = planBatch(options);
        // The expected peak is worked out here from the same files, with the same depth and size
        // limit as the run and no photo prep.
        qint64 largest = 0;
        for (const PlannedInput& input : plan) {
            const QByteArray bytes = readInput(input).value();
            const ConversionShape shape{options.depth, false, options.maxSize};
            largest = std::max(largest, estimateConversion(readSourceHeader(bytes, options.maxSize), shape).most());
        }
        const RunOutcome outcome = runBatch(plan, options);
        QCOMPARE(exitCodeFor(outcome), int(kAllConverted));
        // Equality is what proves that the images took turns: two held together would add up to
        // more than the largest estimate.
        QCOMPARE(outcome.mostMemoryHeld, largest);
    }

    void theEstimateCountsWhatTheConversionHolds()
    {
        // Encodes the image and estimates from the header of the PNG, as for a file on disk. The
        // shape's longest side goes to both calls, so that header and estimate agree on the
        // scaling.
        const auto peak = [](const QImage& image, ConversionShape shape) {
            return estimateConversion(readSourceHeader(encodePng(image), shape.longestSide), shape);
        };
        const QImage shallow = ramp(512, 3);
        const QImage deep = shallow.convertToFormat(QImage::Format_RGBA64);
        const ConversionShape plain{PixelDepth::Bits8, false};
        const ConversionPeak base = peak(shallow, plain);
        // The kept image alone, twice: as decoded and as the height.
        QVERIFY(base.decoding >= 2 * 512 * 512 * 4);
        // Each of these changes one thing against the base case: 16-bit channels in the source,
        // then photo prep, then 16-bit maps. The first two must raise the need while decoding, the
        // third the need afterwards.
        QVERIFY(peak(deep, plain).decoding > base.decoding);
        QVERIFY(peak(shallow, {PixelDepth::Bits8, true}).decoding > base.decoding);
        QVERIFY(peak(shallow, {PixelDepth::Bits16, false}).afterDecoding > base.afterDecoding);
        // A source scaled down holds less once decoded.
        QVERIFY(peak(shallow, {PixelDepth::Bits8, false, 256}).afterDecoding < base.afterDecoding);
        // Without a depth asked for, a deep source's maps have 16 bits.
        QCOMPARE(peak(deep, {std::nullopt, false}).afterDecoding, peak(deep, {PixelDepth::Bits16, false}).afterDecoding);
        // Bytes that tell nothing count as the largest image there may be.
        const ConversionPeak unknown = estimateConversion(readSourceHeader("not an image", kMaxSourceSide), plain);
        // Eight bytes are one RGBA pixel of 16 bits a channel. The cast makes the whole product
        // 64-bit.
        QVERIFY(unknown.most() > qint64(kMaxSourceSide) * kMaxSourceSide * 8);
    }

    // An opaque grey source kept as one channel is counted at a byte a pixel
    // where its RGBA image counts four: as decoded, as the height, and held
    // beside the bands of its maps.
    void theEstimateCountsAGreySourceAsItIsKept()
    {
        const QByteArray png = encodePng(ramp(512, 3).convertToFormat(QImage::Format_Grayscale8));
        const qint64 pixels = 512 * 512;
        const ConversionShape plain{PixelDepth::Bits8, false};
        const ConversionPeak widened = estimateConversion(readSourceHeader(png, plain.longestSide), plain);
        const ConversionPeak oneChannel = estimateConversion(
            readSourceHeader(png, plain.longestSide, GreySource::OneChannel), plain);
        // Decoding one channel, the decoder's inflated rows (a filter byte
        // more each) and the file's data gathered outweigh the height copy.
        const qint64 inflatedBeyondPixels = 512 + png.size();
        // Three bytes a pixel are saved on two copies, 2 * 262144 * 3 = 1572864, less the 512
        // filter bytes and the size of the PNG that only the one-channel decoding has to count.
        QCOMPARE(widened.decoding - oneChannel.decoding, 2 * pixels * 3 - inflatedBeyondPixels);
        // After decoding only one image is held beside the bands, so the saving is 262144 * 3 =
        // 786432 bytes.
        QCOMPARE(widened.afterDecoding - oneChannel.afterDecoding, pixels * 3);
    }

    // The batch holds for a grey image what it keeps: one channel, or the
    // widened image that photo prep works on.
    void aGreyImageIsHeldAsItIsKept_data()
    {
        QTest::addColumn<bool>("photoPrep");
        QTest::newRow("one channel") << false;
        QTest::newRow("widened for photo prep") << true;
    }
    void aGreyImageIsHeldAsItIsKept()
    {
        QFETCH(bool, photoPrep);
        QTemporaryDir dir;
        for (int i = 0; i < 3; ++i) {
            QFile file(QDir(dir.path()).filePath(QStringLiteral("grey%1.png").arg(i)));
            // The sides are 64, 72 and 80, so the estimates differ and the largest is not simply
            // that of any file.
            const QByteArray png = encodePng(ramp(64 + 8 * i, i + 1).convertToFormat(QImage::Format_Grayscale8));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(png) == png.size());
        }
        BatchOptions options = optionsFor(dir.path(), 2);
        options.memoryBudget = 1; // one image at a time: the most held is one image's estimate
        options.settings.photoPrep = photoPrep;
        const std::vector<PlannedInput> plan = planBatch(options);
        // The header has to be read with the choice the batch itself makes for these settings, or
        // the estimates would not match what it holds.
        const GreySource grey = photoPrep ? GreySource::Widened : GreySource::OneChannel;
        const ConversionShape shape{options.depth, photoPrep, options.maxSize};
        qint64 largest = 0;
        for (const PlannedInput& input : plan) {
            const QByteArray bytes = readInput(input).value();
            largest = std::max(largest, estimateConversion(readSourceHeader(bytes, options.maxSize, grey), shape).most());
        }
        const RunOutcome outcome = runBatch(plan, options);
        QCOMPARE(exitCodeFor(outcome), int(kAllConverted));
        QCOMPARE(outcome.mostMemoryHeld, largest);
    }

    // A grey file, drawn from as its one channel, gives byte for byte the
    // maps of the same levels stored as RGB, which are widened to RGBA.
    void aGreyFileMakesTheMapsOfItsRgbTwin_data()
    {
        QTest::addColumn<bool>("deep");
        QTest::addColumn<bool>("seamless");
        QTest::newRow("8-bit") << false << false;
        QTest::newRow("8-bit, seamless") << false << true;
        QTest::newRow("16-bit, seamless") << true << true;
    }
    void aGreyFileMakesTheMapsOfItsRgbTwin()
    {
        QFETCH(bool, deep);
        QFETCH(bool, seamless);
        // In a PNG the colour type follows the signature (8 bytes), the length and name of the
        // IHDR chunk (4 + 4), the width and height (4 + 4) and the bit depth (1), which puts it at
        // offset 25. The value 0 is greyscale.
        constexpr qsizetype kColourTypeAt = 25;
        QTemporaryDir dir;
        const QImage grey = ramp(61, 5).convertToFormat(deep ? QImage::Format_Grayscale16 : QImage::Format_Grayscale8);
        const QByteArray greyPng = encodePng(grey);
        // The two files must really differ in how they are stored. If both were grey or both were
        // colour, equal maps would prove nothing.
        QCOMPARE(int(greyPng[kColourTypeAt]), 0);
        QFile greyFile(dir.filePath(QStringLiteral("grey.png")));
        QVERIFY(greyFile.open(QIODevice::WriteOnly) && greyFile.write(greyPng) == greyPng.size());
        // Closing writes out what is still buffered, before the batch reads the file.
        greyFile.close();
        QImageWriter twin(dir.filePath(QStringLiteral("twin.png")), "png");
        QVERIFY(twin.write(grey.convertToFormat(deep ? QImage::Format_RGBA64 : QImage::Format_RGB32)));
        QVERIFY(int(fileBytes(twin.fileName())[kColourTypeAt]) != 0);
        BatchOptions options = optionsFor(dir.path(), 2);
        options.settings.generator.seamless = seamless;
        const std::vector<PlannedInput> plan = planBatch(options);
        QCOMPARE(plan.size(), size_t(2));
        QCOMPARE(exitCodeFor(runBatch(plan, options)), int(kAllConverted));
        for (const char* kind : {"normal", "height"}) {
            const QByteArray fromGrey = fileBytes(dir.filePath(QStringLiteral("grey_%1.png").arg(QLatin1String(kind))));
            // Without this, two maps that both came back empty would pass as equal.
            QVERIFY(!fromGrey.isEmpty());
            QCOMPARE(fromGrey, fileBytes(dir.filePath(QStringLiteral("twin_%1.png").arg(QLatin1String(kind)))));
        }
    }

    // The pair is committed together: when the height map may not replace
    // the file in its place, the normal map is not left behind either.
    void aMapThatCannotBeWrittenKeepsItsPartnerOut()
    {
        QTemporaryDir dir;
        const QString normal = dir.filePath(QStringLiteral("wall_normal.png"));
        const QString height = dir.filePath(QStringLiteral("wall_height.png"));
        QFile existing(height);
        QVERIFY(existing.open(QIODevice::WriteOnly) && existing.write("keep me") == 7);
        existing.close();
        // The last argument says whether existing files may be replaced. Only the height map is in
        // the way here, while the normal map's place is free, so the refusal has to hold back a
        // map that could have been written.
        const Result<std::vector<WrittenMap>> refused = commitMaps(completeMaps(normal, height), false);
        QVERIFY(!refused.ok());
        QVERIFY2(refused.error().endsWith(QStringLiteral("already exists; use --force to replace it")),
                 qPrintable(refused.error()));
        QVERIFY(!QFileInfo::exists(normal));
        QVERIFY(existing.open(QIODevice::ReadOnly));
        QCOMPARE(existing.readAll(), QByteArray("keep me"));
        // The refused pair's temporaries are removed as well, not only kept from their final
        // names.
        QCOMPARE(temporariesIn(dir.path()), QStringList());

        // The first pair was handed over to the refused commit, so new streams are made for this
        // one.
        const Result<std::vector<WrittenMap>> forced = commitMaps(completeMaps(normal, height), true);
        QVERIFY(forced.ok());
        QCOMPARE(forced.value().size(), size_t(2));
        QCOMPARE(QImage(normal).size(), QSize(8, 8));
        QCOMPARE(QImage(height).size(), QSize(8, 8));
    }

    // Three outcomes are covered: a message becomes a note of the file being decoded, is dropped,
    // or is printed when no file is being decoded. Dropped are debug output, the colour profile
    // warning and the unknown private tag. A printed line carries the program's name, the source
    // and a line end; a note carries neither the program's name nor Qt's category.
    void decoderMessagesGoToTheFileTheyAreAbout_data()
    {
        QTest::addColumn<bool>("duringAFile");
        QTest::addColumn<int>("source"); // 0 Qt's information, 1 Qt's warning, 2 Qt's debug, 3 libtiff
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QString>("printed");
        QTest::newRow("libpng, about the file") << true << 0 << "libpng warning: tEXt: CRC error"
                                                << "the decoder says: libpng warning: tEXt: CRC error"
                                                << "";
        QTest::newRow("libpng, a colour profile") << true << 0 << "libpng warning: iCCP: known incorrect sRGB profile"
                                                  << ""
                                                  << "";
        QTest::newRow("a plugin's warning") << true << 1 << "Corrupt BMP header"
                                            << "the decoder says: Corrupt BMP header"
                                            << "";
        QTest::newRow("debug output") << true << 2 << "decoding row 7"
                                      << ""
                                      << "";
        QTest::newRow("libtiff, about the file")
            << true << 3 << "Failed to read directory at offset 8"
            << "the decoder says: TIFFReadDirectory: Failed to read directory at offset 8"
            << "";
        QTest::newRow("libtiff, a private tag") << true << 3 << "Unknown field with tag 65000 (0xfde8) encountered."
                                                << ""
                                                << "";
        QTest::newRow("outside any file") << false << 1 << "Corrupt BMP header"
                                          << ""
                                          << "vuredare-batch: qt.gui.imageio: Corrupt BMP header\n";
        QTest::newRow("libtiff outside any file") << false << 3 << "Failed to read directory at offset 8"
                                                  << ""
                                                  << "vuredare-batch: libtiff: TIFFReadDirectory: Failed to read "
                                                     "directory at offset 8\n";
    }
    void decoderMessagesGoToTheFileTheyAreAbout()
    {
        QFETCH(bool, duringAFile);
        QFETCH(int, source);
        QFETCH(QString, text);
        QFETCH(QString, note);
        QFETCH(QString, printed);
        QString lines;
        QStringList notes;
        {
            // The inner block ends the capture before the results are compared. The file's
            // messages are declared second and so are destroyed first, while the tool's are still
            // in place.
            const ToolMessages messages([&lines](const QString& line) { lines += line; });
            std::optional<FileMessages> file;
            if (duringAFile)
                file.emplace(notes);
            const QMessageLogger imageIo(nullptr, 0, nullptr, "qt.gui.imageio");
            const QByteArray bytes = text.toUtf8();
            switch (source) {
            case 0:
                // The text is passed as an argument, not as the format, so a percent sign in it
                // would be printed as it is.
                imageIo.info("%s", bytes.constData());
                break;
            case 1:
                imageIo.warning("%s", bytes.constData());
                break;
            case 2:
                imageIo.debug("%s", bytes.constData());
                break;
            default:
                // libtiff reports through its own warning handler, not through Qt's logging. The
                // first argument is the module, which comes before the text in the expected note.
                TIFFWarning("TIFFReadDirectory", "%s", bytes.constData());
                break;
            }
        }
        // A row without a note expects no entry at all, not one with empty text.
        QCOMPARE(notes, note.isEmpty() ? QStringList() : QStringList{note});
        QCOMPARE(lines, printed);
    }
};

// Starts a QCoreApplication without a window system, which is enough for the event loop and for
// QImage. The .moc file is included because the Q_OBJECT class is defined in this source file and
// not in a header.
QTEST_GUILESS_MAIN(BatchRunTest)
#include "tst_batch_run.moc"
