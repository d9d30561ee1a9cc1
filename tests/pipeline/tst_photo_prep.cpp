#include "photo_prep_reference.h"
#include "pipeline/image.h"
#include "pipeline/photo_prep.h"
#include "pipeline/photo_prep_internal.h"
#include "pipeline/worker_threads.h"

#include <QRandomGenerator>
#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>
#include <QtTest>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

using namespace vuredare;
using namespace vuredare::test;

namespace {

using Offsets = std::vector<QPoint>;

// Settings under which the output is the channel value itself.
PhotoPrepOptions rawOptions(int channel)
{
    PhotoPrepOptions options;
    options.radius = 1;
    options.amount = 0;
    options.smoothing = 0;
    options.contrast = 1;
    options.invert = false;
    options.channel = channel;
    return options;
}

// Settings under which the output is the local mean.
PhotoPrepOptions meanOptions(double radius, bool seamless)
{
    PhotoPrepOptions options = rawOptions(1);
    options.radius = radius;
    options.smoothing = 1;
    options.seamless = seamless;
    return options;
}

// Settings under which the output is the high-pass value t.
PhotoPrepOptions highPassOptions()
{
    PhotoPrepOptions options = rawOptions(0);
    options.amount = 1;
    return options;
}

QImage randomImage(int width, int height, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        for (int i = 0; i < 4 * width; ++i)
            line[i] = static_cast<uchar>(random.bounded(256));
    }
    return image;
}

// Bytes given as premultiplied RGBA, one row.
QImage premultipliedRow(const std::vector<QRgb>& rgba)
{
    QImage image(static_cast<int>(rgba.size()), 1, QImage::Format_RGBA8888_Premultiplied);
    for (std::size_t i = 0; i < rgba.size(); ++i) {
        uchar* p = image.scanLine(0) + 4 * i;
        p[0] = static_cast<uchar>(qRed(rgba[i]));
        p[1] = static_cast<uchar>(qGreen(rgba[i]));
        p[2] = static_cast<uchar>(qBlue(rgba[i]));
        p[3] = static_cast<uchar>(qAlpha(rgba[i]));
    }
    return image;
}

QImage filledImage(int width, int height, QRgb straight)
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(straight));
    return image;
}

constexpr int kNotOpaqueGrey = -1;
constexpr int kAnyLevel = -2;

// Grey level of pixel (x, y), or kNotOpaqueGrey.
int greyAt(const QImage& image, int x, int y)
{
    const uchar* p = image.constScanLine(y) + 4 * x;
    if (p[0] != p[1] || p[0] != p[2] || p[3] != 255)
        return kNotOpaqueGrey;
    return p[0];
}

QString firstDifference(const QImage& actual, const QImage& expected)
{
    if (actual.size() != expected.size() || actual.format() != expected.format())
        return QStringLiteral("size or format differs");
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const uchar* a = actual.constScanLine(y) + 4 * x;
            const uchar* e = expected.constScanLine(y) + 4 * x;
            if (!std::equal(a, a + 4, e))
                return QStringLiteral("pixel (%1, %2): %3 instead of %4").arg(x).arg(y).arg(a[0]).arg(e[0]);
        }
    }
    return {};
}

} // namespace

Q_DECLARE_METATYPE(PhotoPrepOptions)

class TestPhotoPrep : public QObject {
    Q_OBJECT

private slots:
    void offsets_data();
    void offsets();
    void radius_data();
    void radius();
    void nullImageGivesNullImage();
    void singlePixelHasMidGreyHighPass_data();
    void singlePixelHasMidGreyHighPass();
    void flatImageGivesUniformOutput_data();
    void flatImageGivesUniformOutput();
    void rawSettingsGiveChannel_data();
    void rawSettingsGiveChannel();
    void transparentInputGivesOpaqueBlack_data();
    void transparentInputGivesOpaqueBlack();
    void invertMirrorsLevels();
    void largeRadiusWrapsOrClamps_data();
    void largeRadiusWrapsOrClamps();
    void matchesPlainFilter_data();
    void matchesPlainFilter();
    void runsFromEveryWorkerOfTheGlobalPool();
    void leavesPremultipliedSourceAlone();
    void applyMakesNewImage();
    void applyReturnsUnreadableSource();
};

void TestPhotoPrep::offsets_data()
{
    QTest::addColumn<int>("r");
    QTest::addColumn<Offsets>("expected");
    QTest::newRow("r = 6") << 6 << Offsets{{6, 0},  {3, 0},  {4, 4},   {2, 2},   {0, 6},  {0, 3},  {-4, 4}, {-2, 2},
                                           {-6, 0}, {-3, 0}, {-4, -4}, {-2, -2}, {0, -6}, {0, -3}, {4, -4}, {2, -2}};
    QTest::newRow("r = 1") << 1 << Offsets{{1, 0},  {1, 0},  {1, 1},   {0, 0}, {0, 1},  {0, 1},  {-1, 1}, {0, 0},
                                           {-1, 0}, {-1, 0}, {-1, -1}, {0, 0}, {0, -1}, {0, -1}, {1, -1}, {0, 0}};
}

void TestPhotoPrep::offsets()
{
    QFETCH(int, r);
    QFETCH(Offsets, expected);
    QCOMPARE(photoPrepOffsets(r), expected);
}

void TestPhotoPrep::radius_data()
{
    QTest::addColumn<double>("radius");
    QTest::addColumn<int>("expected");
    QTest::newRow("0.4 rounds to 0, clamped to 1") << 0.4 << 1;
    QTest::newRow("negative") << -3.0 << 1;
    QTest::newRow("2.5 rounds up") << 2.5 << 3;
    QTest::newRow("2.49") << 2.49 << 2;
    QTest::newRow("64.5 rounds before clamping") << 64.5 << 64;
    QTest::newRow("100 clamped") << 100.0 << 64;
    QTest::newRow("huge") << 1e300 << 64;
    QTest::newRow("NaN") << std::nan("") << 1;
}

void TestPhotoPrep::radius()
{
    QFETCH(double, radius);
    QFETCH(int, expected);
    QCOMPARE(photoPrepRadius(radius), expected);
}

void TestPhotoPrep::nullImageGivesNullImage()
{
    QVERIFY(photoPrepPixels(QImage(), PhotoPrepOptions{}).isNull());
}

void TestPhotoPrep::singlePixelHasMidGreyHighPass_data()
{
    QTest::addColumn<QRgb>("colour");
    QTest::addColumn<bool>("seamless");
    QTest::newRow("white, clamped") << qRgba(255, 255, 255, 255) << false;
    QTest::newRow("white, wrapped") << qRgba(255, 255, 255, 255) << true;
    QTest::newRow("dark red, clamped") << qRgba(90, 10, 20, 255) << false;
    QTest::newRow("half transparent, wrapped") << qRgba(200, 120, 40, 128) << true;
}

void TestPhotoPrep::singlePixelHasMidGreyHighPass()
{
    QFETCH(QRgb, colour);
    QFETCH(bool, seamless);
    PhotoPrepOptions options = highPassOptions();
    options.radius = 6;
    options.seamless = seamless;
    const QImage output = photoPrepPixels(filledImage(1, 1, colour), options);
    QCOMPARE(output.size(), QSize(1, 1));
    QCOMPARE(greyAt(output, 0, 0), 128); // t = 0.5
}

void TestPhotoPrep::flatImageGivesUniformOutput_data()
{
    QTest::addColumn<PhotoPrepOptions>("options");
    QTest::addColumn<int>("expected");
    PhotoPrepOptions wrapped;
    wrapped.seamless = true;
    PhotoPrepOptions wrappedHighPass = highPassOptions();
    wrappedHighPass.seamless = true;
    QTest::newRow("high pass is mid grey, clamped") << highPassOptions() << 128;
    QTest::newRow("high pass is mid grey, wrapped") << wrappedHighPass << 128;
    QTest::newRow("defaults, clamped") << PhotoPrepOptions{} << kAnyLevel;
    QTest::newRow("defaults, wrapped") << wrapped << kAnyLevel;
}

void TestPhotoPrep::flatImageGivesUniformOutput()
{
    QFETCH(PhotoPrepOptions, options);
    QFETCH(int, expected);
    const QImage output = photoPrepPixels(filledImage(23, 19, qRgb(90, 140, 200)), options);
    const int first = greyAt(output, 0, 0);
    QVERIFY(first != kNotOpaqueGrey);
    if (expected != kAnyLevel)
        QCOMPARE(first, expected);
    for (int y = 0; y < output.height(); ++y) {
        for (int x = 0; x < output.width(); ++x)
            QCOMPARE(greyAt(output, x, y), first);
    }
}

void TestPhotoPrep::rawSettingsGiveChannel_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("luminance") << 0;
    QTest::newRow("red") << 1;
    QTest::newRow("green") << 2;
    QTest::newRow("blue") << 3;
    QTest::newRow("alpha") << 4;
    QTest::newRow("5 selects luminance") << 5;
    QTest::newRow("-1 selects luminance") << -1;
}

void TestPhotoPrep::rawSettingsGiveChannel()
{
    QFETCH(int, channel);
    const std::vector<QRgb> pixels{qRgba(255, 0, 0, 255),    qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255),
                                   qRgba(10, 60, 30, 128),   qRgba(0, 0, 0, 0),     qRgba(200, 100, 50, 250),
                                   qRgba(255, 255, 255, 255)};
    const QImage output = photoPrepPixels(premultipliedRow(pixels), rawOptions(channel));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const QRgb p = pixels[i];
        const std::array<int, 4> bytes{qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
        const int expected = channel >= 1 && channel <= 4
                               ? bytes[channel - 1]
                               : static_cast<int>(
                                   std::lround(static_cast<float>(luminance(qRed(p), qGreen(p), qBlue(p))) * 255.0));
        QCOMPARE(greyAt(output, static_cast<int>(i), 0), expected);
    }
}

void TestPhotoPrep::transparentInputGivesOpaqueBlack_data()
{
    QTest::addColumn<int>("channel");
    QTest::newRow("luminance") << 0;
    QTest::newRow("red") << 1;
    QTest::newRow("alpha") << 4;
}

void TestPhotoPrep::transparentInputGivesOpaqueBlack()
{
    QFETCH(int, channel);
    // Straight white at alpha 0: premultiplied, every channel is 0.
    QImage transparent(5, 4, QImage::Format_RGBA8888);
    for (int y = 0; y < transparent.height(); ++y) {
        uchar* line = transparent.scanLine(y);
        for (int x = 0; x < transparent.width(); ++x)
            std::copy_n(std::array<uchar, 4>{255, 255, 255, 0}.data(), 4, line + 4 * x);
    }
    const QImage output = photoPrepPixels(transparent, rawOptions(channel));
    for (int y = 0; y < output.height(); ++y) {
        for (int x = 0; x < output.width(); ++x)
            QCOMPARE(greyAt(output, x, y), 0);
    }
}

void TestPhotoPrep::invertMirrorsLevels()
{
    std::vector<QRgb> ramp;
    for (int level = 0; level < 256; level += 15)
        ramp.push_back(qRgba(level, 0, 0, 255));
    PhotoPrepOptions inverted = rawOptions(1);
    inverted.invert = true;
    const QImage output = photoPrepPixels(premultipliedRow(ramp), inverted);
    for (std::size_t i = 0; i < ramp.size(); ++i)
        QCOMPARE(greyAt(output, static_cast<int>(i), 0), 255 - qRed(ramp[i]));
}

void TestPhotoPrep::largeRadiusWrapsOrClamps_data()
{
    QTest::addColumn<bool>("vertical");
    QTest::addColumn<bool>("seamless");
    QTest::addColumn<int>("darkMean");
    QTest::addColumn<int>("lightMean");
    // Black then white, radius 5 on a side of 2. Clamped, the black pixel gets
    // the 6 samples that reach forward (6/17 of white), the white one its own
    // value, the 4 zero offsets and those 6. Wrapped, only the 4 odd offsets of
    // the 16 land on the other pixel.
    QTest::newRow("row, clamped") << false << false << 90 << 165;
    QTest::newRow("row, wrapped") << false << true << 60 << 195;
    QTest::newRow("column, clamped") << true << false << 90 << 165;
    QTest::newRow("column, wrapped") << true << true << 60 << 195;
}

void TestPhotoPrep::largeRadiusWrapsOrClamps()
{
    QFETCH(bool, vertical);
    QFETCH(bool, seamless);
    QFETCH(int, darkMean);
    QFETCH(int, lightMean);
    QImage image(vertical ? QSize(1, 2) : QSize(2, 1), QImage::Format_RGBA8888);
    image.setPixelColor(0, 0, Qt::black);
    image.setPixelColor(vertical ? 0 : 1, vertical ? 1 : 0, Qt::white);
    const QImage output = photoPrepPixels(image, meanOptions(5, seamless));
    QCOMPARE(greyAt(output, 0, 0), darkMean);
    QCOMPARE(greyAt(output, vertical ? 0 : 1, vertical ? 1 : 0), lightMean);
}

void TestPhotoPrep::matchesPlainFilter_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<PhotoPrepOptions>("options");
    const std::vector<QSize> sizes{{1, 1}, {2, 3}, {7, 1}, {1, 9}, {17, 9}, {64, 64}, {131, 77}, {33, 200}};
    const std::vector<double> radii{1, 2.5, 6, 20, 64};
    int variant = 0;
    for (const QSize& size : sizes) {
        for (const double radius : radii) {
            for (const bool seamless : {false, true}) {
                PhotoPrepOptions options;
                options.radius = radius;
                options.seamless = seamless;
                options.channel = variant % 6;
                options.invert = variant % 3 == 0;
                options.amount = 0.2 * (variant % 6);
                options.smoothing = 0.1 * (variant % 4);
                options.contrast = 0.5 + 0.4 * (variant % 5);
                ++variant;
                QTest::addRow("%dx%d r%g %s", size.width(), size.height(), radius, seamless ? "wrapped" : "clamped")
                    << size << options;
            }
        }
    }
    // Defaults on a larger image: enough pixels land near a rounding boundary
    // that summing in float instead of double shows.
    for (const double radius : {6, 64}) {
        for (const int channel : {0, 1}) {
            for (const bool seamless : {false, true}) {
                PhotoPrepOptions options;
                options.radius = radius;
                options.channel = channel;
                options.seamless = seamless;
                QTest::addRow("256x256 defaults, r%g channel %d %s", radius, channel, seamless ? "wrapped" : "clamped")
                    << QSize(256, 256) << options;
            }
        }
    }
}

void TestPhotoPrep::matchesPlainFilter()
{
    QFETCH(QSize, size);
    QFETCH(PhotoPrepOptions, options);
    const auto seed = static_cast<quint32>(size.width() * 1000 + size.height());
    const QImage source = randomImage(size.width(), size.height(), seed);
    const QImage expected = referencePhotoPrep(source, options);
    const QString alone = firstDifference(internal::photoPrepPixels(source, options, nullptr), expected);
    QVERIFY2(alone.isEmpty(), qPrintable(alone));
    for (const int threads : {2, 7}) {
        const Result<std::shared_ptr<WorkerThreads>> pool = WorkerThreads::start(threads);
        QVERIFY(pool.ok());
        const QImage output = internal::photoPrepPixels(source, options, pool.value().get());
        const QString difference = firstDifference(output, expected);
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("%1 threads: %2").arg(threads).arg(difference)));
    }
    const QString shared = firstDifference(photoPrepPixels(source, options), expected);
    QVERIFY2(shared.isEmpty(), qPrintable(shared));
}

void TestPhotoPrep::runsFromEveryWorkerOfTheGlobalPool()
{
    // The app calls the filter from a worker of the global pool; with every
    // worker busy filtering, none may wait for help from that pool.
    const QImage source = randomImage(97, 130, 3);
    const PhotoPrepOptions options;
    const QImage expected = referencePhotoPrep(source, options);
    QList<QFuture<QImage>> runs;
    for (int i = 0; i < 2 * QThreadPool::globalInstance()->maxThreadCount(); ++i)
        runs.append(QtConcurrent::run([&source, &options] { return photoPrepPixels(source, options); }));
    for (QFuture<QImage>& run : runs) {
        const QString difference = firstDifference(run.result(), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

void TestPhotoPrep::leavesPremultipliedSourceAlone()
{
    // Already in the working format, the source is shared, not converted.
    const QImage source = randomImage(31, 20, 5).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    const QImage before = source.copy();
    const std::vector<uchar> bytes(source.constBits(), source.constBits() + source.sizeInBytes());
    const QImage wrapped(bytes.data(), source.width(), source.height(), source.bytesPerLine(), source.format());

    const QImage fromShared = photoPrepPixels(source, PhotoPrepOptions{});
    const QImage fromWrapped = photoPrepPixels(wrapped, PhotoPrepOptions{});
    QCOMPARE(source, before);
    QVERIFY(std::equal(bytes.begin(), bytes.end(), before.constBits()));
    QVERIFY(firstDifference(fromShared, referencePhotoPrep(before, PhotoPrepOptions{})).isEmpty());
    QCOMPARE(fromWrapped, fromShared);
}

void TestPhotoPrep::applyMakesNewImage()
{
    const QImage pixels = randomImage(40, 30, 7);
    const ImagePtr source = Image::fromPixels(pixels);
    const PhotoPrepOptions options;
    const ImagePtr result = applyPhotoPrep(source, options);
    QVERIFY(result);
    QVERIFY(result != source);
    QVERIFY(!source->isDisposed());
    QCOMPARE(result->width(), 40);
    QCOMPARE(result->height(), 30);
    const QString difference = firstDifference(result->pixels().convertToFormat(QImage::Format_RGBA8888),
                                               photoPrepPixels(source->pixels(), options));
    QVERIFY2(difference.isEmpty(), qPrintable(difference));
    result->dispose();
    source->dispose();
}

void TestPhotoPrep::applyReturnsUnreadableSource()
{
    const ImagePtr disposed = Image::fromPixels(randomImage(4, 4, 1));
    disposed->dispose();
    QCOMPARE(applyPhotoPrep(disposed, PhotoPrepOptions{}), disposed);
    QCOMPARE(applyPhotoPrep(nullptr, PhotoPrepOptions{}), ImagePtr());
}

QTEST_APPLESS_MAIN(TestPhotoPrep)
#include "tst_photo_prep.moc"
