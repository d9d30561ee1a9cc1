// The export core shared by the app and the batch tool, and the small pieces
// it stands on: the whole-file reader, failures from exceptions, the pool.

#include "setting_rows.h"
#include "test_support.h"

#include "base/file_read.h"
#include "pipeline/map_export.h"
#include "pipeline/map_stream.h"
#include "pipeline/parallel.h"
#include "pipeline/photo_prep.h"
#include "pipeline/png_encoder.h"
#include "pipeline/png_text.h"

#include <QBuffer>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <stdexcept>

using namespace vuredare;

namespace {

// A ramp with a different value in each channel, so the channel choice shows.
QImage colourRamp(int width, int height, QImage::Format format = QImage::Format_ARGB32)
{
    // A new QImage holds uninitialised pixels, so the loops below have to set every one of them.
    QImage image(width, height, format);
    // Red repeats only after 256 columns and green after 256 rows. Alpha runs from 255 down to
    // 192, so the ramp is not opaque: pixel (40, 30) gets 255 - 70 % 64 = 249.
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor((x * 9) % 256, (y * 13) % 256, (x * 5 + y * 3) % 256, 255 - (x + y) % 64));
    return image;
}

// The photo prep switch is not set here. Tests that depend on it set it themselves on the returned
// copy.
Settings unusualSettings()
{
    Settings settings;
    // These values go in by position, so reordering the fields would change their meaning without
    // an error. 7.5 is the strength, and the first true is what the record shows as invert-x=1.
    settings.generator = {7.5, true, false, 2, 3, true};
    settings.prep = {.radius = 12, .amount = 0.3, .smoothing = 0.6, .contrast = 2, .invert = true};
    settings.height = {1.7, 1.3, true};
    return settings;
}

} // namespace

// The macro specialises a Qt template, so it stands at global scope with the type's full name.
// Test data columns carry their values as QVariant, which needs the type known to Qt.
Q_DECLARE_METATYPE(vuredare::PixelDepth)

class TestMapExport : public QObject {
    Q_OBJECT

    MapPrograms programs_;

private slots:
    // Qt Test runs this once before the other tests and skips them if it fails, so they can use
    // both programs without checking for them.
    void initTestCase()
    {
        vuredare::test::headlessContext();
        Result<MapPrograms> programs = loadMapPrograms(true, true);
        QVERIFY2(programs.ok(), qPrintable(programs.error()));
        programs_ = programs.value();
    }

    // Qt Test pairs this with the function of the same name without _data, and runs that once for
    // each row added here.
    void eachMapGetsItsProgramsLayout_data()
    {
        QTest::addColumn<bool>("normal");
        QTest::addColumn<bool>("photoPrep");
        QTest::addColumn<QList<double>>("values");
        // Width, height, then the program's own slots; the normal map's last
        // is for a tiled render's packed grey tiles, 0 for a plain image.
        QTest::newRow("normal map") << true << false << QList<double>{40, 30, 7.5, -1, 1, 2, 3, 1, 0};
        // Only slot 5 differs from the row above: with photo prep on, the setting of 2 reaches the
        // program as 0. Slots 3 and 4 hold the flips as signs, true as -1 and false as 1.
        QTest::newRow("normal map after photo prep") << true << true << QList<double>{40, 30, 7.5, -1, 1, 0, 3, 1, 0};
        QTest::newRow("height map") << false << false << QList<double>{40, 30, 1.7, 1.3, 1};
    }
    void eachMapGetsItsProgramsLayout()
    {
        QFETCH(bool, normal);
        QFETCH(bool, photoPrep);
        QFETCH(QList<double>, values);
        MapRequest request{Image::fromPixels(colourRamp(40, 30)), unusualSettings(), normal};
        request.settings.photoPrep = photoPrep;
        ShaderInstance shader(programs_.of(normal).value());
        applyMapUniforms(shader, request, request.size());
        // The count comes first: it proves that the row covers every slot, and a mismatch ends the
        // test before floatAt is asked for a slot the program may not have.
        QCOMPARE(shader.program().floatSlotCount(), int(values.size()));
        for (int slot = 0; slot < values.size(); ++slot)
            QCOMPARE(shader.floatAt(slot), values.at(slot));
        QCOMPARE(shader.samplerAt(0), request.height);
        // The request and the shader's sampler both refer to this image, so it is disposed of only
        // after the last check that uses them.
        request.height->dispose();
    }

    void aMapIsRenderedAtTheImagesFullSize_data()
    {
        QTest::addColumn<bool>("normal");
        QTest::addColumn<QSize>("size");
        QTest::addColumn<PixelDepth>("depth");
        QTest::newRow("normal, larger than a preview") << true << QSize(1500, 900) << PixelDepth::Bits8;
        QTest::newRow("height, odd size") << false << QSize(301, 7) << PixelDepth::Bits8;
        QTest::newRow("normal, one pixel") << true << QSize(1, 1) << PixelDepth::Bits8;
        QTest::newRow("height, 16 bits") << false << QSize(64, 48) << PixelDepth::Bits16;
    }
    void aMapIsRenderedAtTheImagesFullSize()
    {
        QFETCH(bool, normal);
        QFETCH(QSize, size);
        QFETCH(PixelDepth, depth);
        const MapRequest request{Image::fromPixels(colourRamp(size.width(), size.height())), unusualSettings(), normal,
                                 depth};
        const Result<QImage> map = renderMap(request, programs_);
        QVERIFY2(map.ok(), qPrintable(map.error()));
        QCOMPARE(map.value().size(), size);
        // The output format follows the requested depth, not the source: this source is 8-bit
        // ARGB32 in each row, yet the 16-bit row must give RGBA64.
        QCOMPARE(map.value().format(), depth == PixelDepth::Bits16 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);

        // The same picture as the program draws with the request's layout.
        ShaderInstance shader(programs_.of(normal).value());
        applyMapUniforms(shader, request, request.size());
        // The result of renderToImage is handed on unchecked, and the check of expected below
        // stands for both steps.
        const Result<QImage> expected = renderedPixels(renderToImage(shader, size.width(), size.height(), depth), request);
        QVERIFY(expected.ok());
        QCOMPARE(map.value(), expected.value());
        request.height->dispose();
    }

    // Follows the record along its whole way: built from the settings, attached to the rendered
    // image as text, then written by the encoder and read back from the PNG bytes.
    void aMapRecordsHowItWasMadeInItsPng()
    {
        const Settings settings = unusualSettings();
        const MapRequest request{Image::fromPixels(colourRamp(12, 9)), settings, false, PixelDepth::Bits16};
        const Result<QImage> map = renderMap(request, programs_);
        // The render is done and the map has its own pixels, so the source can go before the
        // checks, which leave the function early when they fail.
        request.height->dispose();
        QVERIFY(map.ok());
        const QString record = mapRecord(settings, false, PixelDepth::Bits16, kMaxImageSide);
        // The trailing space ends the last value, so a strength of 7.55 would not pass as 7.5. The
        // prefix also fixes the order of the first fields.
        QVERIFY2(record.startsWith(QStringLiteral("map=height depth=16 max-size=2048 strength=7.5 invert-x=1 ")),
                 qPrintable(record));
        QVERIFY2(record.contains(QStringLiteral(" prep-radius=12 ")), qPrintable(record));
        QCOMPARE(map.value().text(QLatin1String(kMapRecordKey)), record);

        const Result<QByteArray> png = encodeMap(map.value(), false);
        QVERIFY(png.ok());
        QBuffer file;
        // The data must be set before the buffer is opened, as QBuffer refuses setData while it is
        // open.
        file.setData(png.value());
        QVERIFY(file.open(QIODevice::ReadOnly));
        // A missing chunk turns into an empty string, which cannot match, since the record was
        // shown above to start with its map field.
        QCOMPARE(readTextChunk(file, kMapRecordKey).value_or(QString()), record);
    }

    // Any change of what shapes a map changes its record, so a map made
    // another way is never taken for an up-to-date one.
    void everySettingWithAnOptionChangesTheRecord_data() { vuredare::test::addRowPerSetting(); }
    void everySettingWithAnOptionChangesTheRecord()
    {
        const SettingRow& row = vuredare::test::fetchedRow();
        Settings changed;
        storeSetting(row, changed, vuredare::test::anotherValue(*row.info));
        const QString base = mapRecord(Settings{}, true, PixelDepth::Bits8, kMaxImageSide);
        // Equal input must give equal text. Without this, the inequality checks below could pass
        // on a record that differs at each call.
        QCOMPARE(mapRecord(Settings{}, true, PixelDepth::Bits8, kMaxImageSide), base);
        // This works in both directions: a setting with an option must change the record, and one
        // without must leave it exactly as it was.
        QCOMPARE(mapRecord(changed, true, PixelDepth::Bits8, kMaxImageSide) != base, row.info->option != nullptr);
        QVERIFY(mapRecord(Settings{}, false, PixelDepth::Bits8, kMaxImageSide) != base);
        QVERIFY(mapRecord(Settings{}, true, PixelDepth::Bits16, kMaxImageSide) != base);
        // Leaving the depth open gives a record of its own, different from that of an explicit 8
        // bits.
        QVERIFY(mapRecord(Settings{}, true, std::nullopt, kMaxImageSide) != base);
        QVERIFY(mapRecord(Settings{}, true, PixelDepth::Bits8, kMaxSourceSide) != base);
    }

    // The two strengths differ by 1e-12, so a number printed with six digits would read 0.1 for
    // both. Printing a fixed 17 digits would tell them apart but fail the last check, which wants
    // plain 0.1.
    void aRecordKeepsTheExactValue()
    {
        Settings near;
        near.generator.strength = 0.1 + 1e-12;
        Settings tenth;
        tenth.generator.strength = 0.1;
        QVERIFY(mapRecord(near, true, PixelDepth::Bits8, kMaxImageSide)
                != mapRecord(tenth, true, PixelDepth::Bits8, kMaxImageSide));
        QVERIFY(mapRecord(tenth, true, PixelDepth::Bits8, kMaxImageSide).contains(QStringLiteral(" strength=0.1 ")));
    }

    // A map streamed to its file band by band, at any tile size, is the file
    // that encoding the single-pass render makes.
    void aStreamedMapIsTheEncodedRender_data()
    {
        QTest::addColumn<bool>("normal");
        QTest::addColumn<PixelDepth>("depth");
        QTest::addColumn<int>("tileSide");
        // 37 divides neither side of the 301 x 203 image (301 = 8 x 37 + 5, 203 = 5 x 37 + 18), so
        // the edges get partial tiles. 4096 is larger than both sides, so one tile can hold the
        // whole image.
        for (const int side : {37, 4096}) {
            QTest::addRow("normal, 8-bit, tiles of %d", side) << true << PixelDepth::Bits8 << side;
            QTest::addRow("normal, 16-bit, tiles of %d", side) << true << PixelDepth::Bits16 << side;
            QTest::addRow("height, 16-bit, tiles of %d", side) << false << PixelDepth::Bits16 << side;
        }
    }
    void aStreamedMapIsTheEncodedRender()
    {
        QFETCH(bool, normal);
        QFETCH(PixelDepth, depth);
        QFETCH(int, tileSide);
        const QSize size(301, 203);
        const MapRequest request{Image::fromPixels(colourRamp(size.width(), size.height(), QImage::Format_RGBA64)),
                                 unusualSettings(), normal, depth};
        const Result<QImage> whole = renderMap(request, programs_);
        QVERIFY(whole.ok());
        const Result<QByteArray> expected = encodeMap(whole.value(), normal);
        QVERIFY2(expected.ok(), qPrintable(expected.error()));

        // Declared before the stream, so it is destroyed after it, and the folder is removed only
        // once the stream is gone.
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("map.png"));
        // The record is given when the stream is opened, before any pixels. It has to equal the
        // one renderMap attached to the whole image, or the byte comparison below fails.
        Result<MapPngStream> stream = MapPngStream::open(path, size, depth, normal, mapRecord(request));
        QVERIFY(stream.ok());
        Result<BandedRender> render = startBandedMap(request, programs_, tileSide);
        QVERIFY(render.ok());
        while (!render.value().finished()) {
            // A step has three outcomes: an error, success without an image, and success with a
            // finished band. Only the last has anything to append, and the bands go to the stream
            // in the order they come.
            Result<std::optional<QImage>> step = render.value().renderNextTile();
            QVERIFY2(step.ok(), qPrintable(step.error()));
            if (step.value())
                QVERIFY(stream.value().appendBand(*step.value()).ok());
        }
        QVERIFY(stream.value().complete());
        QCOMPARE(stream.value().bytesWritten(), expected.value().size());
        // The file is read at its path only after this commit. The checks before it ask the stream
        // itself whether it has all its rows and how many bytes it wrote.
        QVERIFY(StreamedFile::commitTogether({&stream.value().file()}, ExistingFile::Replace).ok());
        QCOMPARE(readWholeFile(path).value(), expected.value());
        // The banded render draws from the height image step by step, so the image has to live
        // until the loop is over.
        request.height->dispose();
    }

    void aMissingProgramIsAnError()
    {
        const MapRequest request{Image::fromPixels(colourRamp(4, 4)), Settings{}, false};
        // The normal program is present and only the height program is null, so the error must
        // come from looking up the program for the requested kind of map.
        const Result<QImage> map = renderMap(request, MapPrograms{programs_.normal, nullptr});
        QVERIFY(!map.ok());
        QCOMPARE(map.error(), QStringLiteral("the fragment programs are not loaded"));
        request.height->dispose();
    }

    void onlyTheProgramsAskedForAreLoaded_data()
    {
        QTest::addColumn<bool>("normal");
        QTest::addColumn<bool>("height");
        QTest::newRow("normal") << true << false;
        QTest::newRow("height") << false << true;
        QTest::newRow("both") << true << true;
    }
    void onlyTheProgramsAskedForAreLoaded()
    {
        QFETCH(bool, normal);
        QFETCH(bool, height);
        const Result<MapPrograms> programs = loadMapPrograms(normal, height);
        QVERIFY2(programs.ok(), qPrintable(programs.error()));
        QCOMPARE(bool(programs.value().normal), normal);
        QCOMPARE(bool(programs.value().height), height);
        // A program that was not asked for is a null pointer, so its name may be read only under
        // this condition.
        if (normal)
            QCOMPARE(programs.value().normal->name(), QStringLiteral("shaders/normal_map.frag"));
        if (height)
            QCOMPARE(programs.value().height->name(), QStringLiteral("shaders/displacement_map.frag"));
    }

    void theHeightIsTheSourceOrPhotoPrepsOutput_data()
    {
        QTest::addColumn<QImage>("source");
        QTest::addColumn<bool>("photoPrep");
        QTest::addColumn<int>("format");
        QTest::newRow("8-bit source as an image keeps it") << colourRamp(33, 17) << false << int(QImage::Format_RGBA8888);
        QTest::newRow("16-bit source stays 16-bit")
            << colourRamp(33, 17, QImage::Format_RGBA64) << false << int(QImage::Format_RGBA64);
        QTest::newRow("photo prep") << colourRamp(33, 17) << true << int(QImage::Format_RGBA8888);
    }
    void theHeightIsTheSourceOrPhotoPrepsOutput()
    {
        QFETCH(QImage, source);
        QFETCH(bool, photoPrep);
        QFETCH(int, format);
        Settings settings = unusualSettings();
        settings.photoPrep = photoPrep;
        const Result<QImage> height = heightPixels(source, settings);
        QVERIFY2(height.ok(), qPrintable(height.error()));
        QCOMPARE(int(height.value().format()), format);
        // The 8-bit sources are ARGB32 and are brought to RGBA8888, which changes the channel
        // order but not the values. The 16-bit source already has its format.
        const QImage kept = source.convertToFormat(QImage::Format(format));
        QCOMPARE(height.value(), photoPrep ? photoPrepPixels(kept, settings.photoPrepOptions()) : kept);
    }

    // Only the presence of a message is required here, not its wording.
    void noImageGivesNoHeight()
    {
        const Result<QImage> height = heightPixels(QImage(), Settings{});
        QVERIFY(!height.ok());
        QVERIFY(!height.error().isEmpty());
    }

    // Without photo prep the maps of an opaque grey file are drawn from its
    // one channel: the red channel of the RGBA image decoded for the app.
    // Photo prep works on the widened image, as in the app.
    void aGreySourceKeepsOneChannelForItsMaps_data()
    {
        QTest::addColumn<QImage::Format>("fileFormat");
        QTest::addColumn<bool>("photoPrep");
        QTest::addColumn<QImage::Format>("format");
        // This tells the depth of the file, not of the height image: 16-bit grey with photo prep
        // gives an 8-bit RGBA height and still counts as deep.
        QTest::addColumn<bool>("deep");
        const QImage::Format grey8 = QImage::Format_Grayscale8;
        const QImage::Format grey16 = QImage::Format_Grayscale16;
        QTest::newRow("8-bit grey") << grey8 << false << grey8 << false;
        QTest::newRow("16-bit grey") << grey16 << false << grey16 << true;
        QTest::newRow("8-bit grey, photo prep") << grey8 << true << QImage::Format_RGBA8888 << false;
        QTest::newRow("16-bit grey, photo prep") << grey16 << true << QImage::Format_RGBA8888 << true;
    }
    void aGreySourceKeepsOneChannelForItsMaps()
    {
        QFETCH(QImage::Format, fileFormat);
        QFETCH(bool, photoPrep);
        QFETCH(QImage::Format, format);
        QFETCH(bool, deep);
        // The grey formats have no alpha, so converting drops the ramp's varying alpha and the PNG
        // is opaque. Starting from RGBA64 keeps the conversion to 16-bit grey from going through
        // an 8-bit image.
        const QByteArray png = encodePng(colourRamp(33, 17, QImage::Format_RGBA64).convertToFormat(fileFormat));
        Settings settings = unusualSettings();
        settings.photoPrep = photoPrep;
        const Result<MapSource> source = decodeMapSource(png, settings, kMaxSourceSide);
        QVERIFY2(source.ok(), qPrintable(source.error()));
        const QImage& height = source.value().height;
        QCOMPARE(height.format(), format);
        QCOMPARE(source.value().sourceDeep, deep);
        // The same bytes are decoded a second time along the widening path, to give a reference
        // that does not depend on decodeMapSource.
        const Result<DecodedImage> widened = decodeSource(png, kMaxSourceSide);
        QVERIFY(widened.ok());
        const QImage expected = photoPrep ? heightPixels(widened.value().image, settings).value()
                                          : opaqueGreyChannel(widened.value().image);
        QCOMPARE(height, expected);
        const ImagePtr image = heightImage(height);
        // Wrapping the height in an image and reading it back must not widen a single grey
        // channel.
        QCOMPARE(image->pixels(), height);
        image->dispose();
    }

    void encodingNothingIsAnError()
    {
        const Result<QByteArray> png = encodeMap(QImage(), true);
        QVERIFY(!png.ok());
        QCOMPARE(png.error(), QStringLiteral("PNG encoding failed"));
    }

    void exceptionsBecomeFailures()
    {
        const Result<int> fine = catchingFailures([] { return Result<int>(7); });
        QVERIFY(fine.ok() && fine.value() == 7);
        // The return type is spelled out because a lambda that only throws would be deduced to
        // return void. bad_alloc is also a std::exception, so it has to be told apart before the
        // general case, which reports the exception's own text.
        const Result<int> noMemory = catchingFailures([]() -> Result<int> { throw std::bad_alloc(); });
        QCOMPARE(noMemory.error(), QStringLiteral("not enough memory for this image"));
        const Result<int> other = catchingFailures([]() -> Result<int> { throw std::runtime_error("disk on fire"); });
        QCOMPARE(other.error(), QStringLiteral("unexpected failure: disk on fire"));
    }

    void aWholeFileIsRead()
    {
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString path = folder.filePath(QStringLiteral("bytes.bin"));
        QByteArray bytes(300000, '\0');
        // The pattern repeats every 251 bytes, which is no power of two, so blocks of such a size
        // that were swapped or read twice would show. It also contains zero bytes, at which
        // reading the data as a C string would stop.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            bytes[i] = char(i * 31 % 251);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        // QFile buffers what is written, so the file is closed before it is read through its path.
        file.close();
        const Result<QByteArray> read = readWholeFile(path);
        QVERIFY2(read.ok(), qPrintable(read.error()));
        QCOMPARE(read.value(), bytes);
    }

    void anUnreadableFileSaysWhy_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("reason");
        QTest::newRow("missing") << "no-such-file.png"
                                 << "cannot open the file: No such file or directory";
        // The path "." inside the folder is the folder itself, so it exists and has to be refused
        // for its type, not as missing.
        QTest::newRow("a folder") << "."
                                  << "not a regular file";
    }
    void anUnreadableFileSaysWhy()
    {
        QFETCH(QString, name);
        QFETCH(QString, reason);
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const Result<QByteArray> read = readWholeFile(folder.filePath(name));
        QVERIFY(!read.ok());
        QCOMPARE(read.error(), reason);
    }

    void everyPieceRunsOnce_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<int>("threads"); // 0: the calling thread alone
        // The counts include no work at all and fewer pieces than threads, such as 1 piece for 3
        // threads.
        for (const int count : {0, 1, 2, 1000})
            for (const int threads : {0, 1, 3})
                QTest::addRow("%d pieces, %d threads", count, threads) << count << threads;
    }
    void everyPieceRunsOnce()
    {
        QFETCH(int, count);
        QFETCH(int, threads);
        // The pool is started with at least one thread even in the 0 rows, where it stays unused
        // because a null pointer is passed instead.
        const Result<std::shared_ptr<WorkerThreads>> pool = WorkerThreads::start(std::max(threads, 1));
        QVERIFY(pool.ok());
        // The counters are atomic because pieces may run on several threads at once. The vector
        // gets its full size here, as atomics cannot be moved when it grows.
        std::vector<std::atomic<int>> runs(static_cast<size_t>(count));
        // The counters are read right after this call, so it must return only when all pieces are
        // done. The checked at() throws on an index beyond the count instead of writing past the
        // end.
        forEachPiece(
            size_t(count), [&runs](size_t i) { ++runs.at(i); }, threads == 0 ? nullptr : pool.value().get());
        for (int i = 0; i < count; ++i)
            QVERIFY2(runs[size_t(i)] == 1,
                     qPrintable(QStringLiteral("piece %1 ran %2 times").arg(i).arg(runs[size_t(i)].load())));
    }
};

// This main function creates a QCoreApplication, so the tests need no display. The moc include
// belongs below the class because Q_OBJECT is used in a source file here, not in a header.
QTEST_GUILESS_MAIN(TestMapExport)
#include "tst_map_export.moc"
