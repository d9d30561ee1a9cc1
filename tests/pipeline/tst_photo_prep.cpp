/*
 * Tests a CPU filter that turns a photo into an opaque grey map, at the level of its radius
 * arithmetic, its pixels and its Image wrapper. Small inputs with results that can be worked out
 * by hand fix the meaning of each setting, and random images are compared byte for byte with
 * referencePhotoPrep(), for several thread counts. A full-size photo is compared statistically
 * with its reduced working image. The option builders start from rawOptions(), which makes the
 * filter pass a channel through, and switch on one stage at a time; greyAt() and firstDifference()
 * read the results.
 */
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
#include <tuple>
#include <vector>

using namespace vuredare;
using namespace vuredare::test;

namespace {

using Offsets = std::vector<QPoint>;

// Settings under which the output is the channel value itself.
PhotoPrepOptions rawOptions(int channel)
{
    // Zero amount and smoothing remove the influence of the neighbours and contrast 1 leaves
    // levels alone, so the output does not depend on the radius. The two builders below rely on
    // this neutral state.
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
    // Red is the channel, and smoothing 1 replaces each pixel by its local mean. Amount stays 0,
    // so no high-pass detail is mixed in.
    PhotoPrepOptions options = rawOptions(1);
    options.radius = radius;
    options.smoothing = 1;
    options.seamless = seamless;
    return options;
}

// Settings under which the output is the high-pass value t.
PhotoPrepOptions highPassOptions()
{
    // With amount 1 a pixel equal to its surroundings comes out as t = 0.5, which rounds from
    // 127.5 to level 128.
    PhotoPrepOptions options = rawOptions(0);
    options.amount = 1;
    return options;
}

QImage randomImage(int width, int height, quint32 seed)
{
    // A seeded generator repeats its sequence, so a failing row can be run again on the same
    // pixels.
    QRandomGenerator random(seed);
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y) {
        uchar* line = image.scanLine(y);
        // Alpha is random too, so most pixels are partly transparent and the filter has to
        // premultiply them. The bound 256 is exclusive.
        for (int i = 0; i < 4 * width; ++i)
            line[i] = static_cast<uchar>(random.bounded(256));
    }
    return image;
}

// Bytes given as premultiplied RGBA, one row.
QImage premultipliedRow(const std::vector<QRgb>& rgba)
{
    // QRgb serves just as a container for four bytes. Writing them straight into the buffer avoids
    // a conversion that would multiply by alpha again, so callers must pass colours no larger than
    // alpha.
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
    // ARGB32 orders its bytes differently from the RGBA images used elsewhere, so tests that use
    // this also cover the format conversion.
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(QColor::fromRgba(straight));
    return image;
}

// Negative markers cannot be mistaken for a level in 0..255. The second one is used in test rows
// that ask for a uniform result without fixing its level.
constexpr int kNotOpaqueGrey = -1;
constexpr int kAnyLevel = -2;

// Grey level of pixel (x, y), or kNotOpaqueGrey.
int greyAt(const QImage& image, int x, int y)
{
    const uchar* p = image.constScanLine(y) + 4 * x;
    // Assumes four bytes per pixel with alpha last. A pixel that is grey but not fully opaque is
    // refused as well, so the level checks test opacity too.
    if (p[0] != p[1] || p[0] != p[2] || p[3] != 255)
        return kNotOpaqueGrey;
    return p[0];
}

// An empty string means the images are equal. Otherwise the text names the first differing pixel
// in row order.
QString firstDifference(const QImage& actual, const QImage& expected)
{
    // Checked first because the loop below reads both images at the same coordinates, four bytes
    // per pixel.
    if (actual.size() != expected.size() || actual.format() != expected.format())
        return QStringLiteral("size or format differs");
    for (int y = 0; y < actual.height(); ++y) {
        for (int x = 0; x < actual.width(); ++x) {
            const uchar* a = actual.constScanLine(y) + 4 * x;
            const uchar* e = expected.constScanLine(y) + 4 * x;
            // All four bytes count, alpha included; the message shows the first, which is the
            // level of a grey pixel.
            if (!std::equal(a, a + 4, e))
                return QStringLiteral("pixel (%1, %2): %3 instead of %4").arg(x).arg(y).arg(a[0]).arg(e[0]);
        }
    }
    return {};
}

// A colour "photograph": detail at every scale from a few pixels to a third
// of the image (each octave a bilinear random lattice, the larger ones
// stronger, as in natural images), hard-edged patches of print, and broad
// light falling off to one side.
QImage syntheticPhoto(QSize size, quint32 seed)
{
    QRandomGenerator random(seed);
    // Each spacing is about 2.4 times the one before, from fine grain to broad shapes.
    const std::array spacings{3, 7, 17, 41, 97, 231, 555, 1333};
    std::vector<float> detail(std::size_t(size.width()) * size.height() * 3, 0.0f);
    for (const int spacing : spacings) {
        // The last pixel needs the lattice point to its right as well. At width 6000 and spacing
        // 3, x = 5999 falls in column 1999 and reads column 2000; 2002 are allocated.
        const int columns = size.width() / spacing + 2;
        const int rows = size.height() / spacing + 2;
        std::vector<float> lattice(std::size_t(columns) * rows * 3);
        for (float& value : lattice)
            value = float(random.generateDouble() - 0.5);
        // Amplitude grows slowly with spacing: about 0.078 at 3 and 0.89 at 1333, applied to
        // lattice values between -0.5 and 0.5.
        const float amplitude = float(std::pow(spacing, 0.4) / 20);
        for (int y = 0; y < size.height(); ++y) {
            const int row = y / spacing;
            const float fy = float(y % spacing) / spacing;
            for (int x = 0; x < size.width(); ++x) {
                const int column = x / spacing;
                const float fx = float(x % spacing) / spacing;
                for (int c = 0; c < 3; ++c) {
                    const auto at = [&](int i, int j) { return lattice[(std::size_t(j) * columns + i) * 3 + c]; };
                    // Bilinear: blend along x on the lattice rows above and below, then blend the
                    // two results along y.
                    const float top = at(column, row) + (at(column + 1, row) - at(column, row)) * fx;
                    const float bottom = at(column, row + 1) + (at(column + 1, row + 1) - at(column, row + 1)) * fx;
                    detail[(std::size_t(y) * size.width() + x) * 3 + c] += amplitude * (top + (bottom - top) * fy);
                }
            }
        }
    }
    constexpr int kPatches = 600;
    for (int patch = 0; patch < kPatches; ++patch) {
        // Sides run from 4 to 303 pixels. The image must be larger than that both ways, since
        // bounded() below needs a positive limit.
        const int width = 4 + random.bounded(300);
        const int height = 4 + random.bounded(300);
        const int left = random.bounded(size.width() - width);
        const int top = random.bounded(size.height() - height);
        // Offsets stay within 0.2 either way, and overlapping patches add up. A braced list is
        // evaluated left to right, so the colours follow the seed.
        const std::array<float, 3> tint{float(random.generateDouble() - 0.5) * 0.4f,
                                        float(random.generateDouble() - 0.5) * 0.4f,
                                        float(random.generateDouble() - 0.5) * 0.4f};
        for (int y = top; y < top + height; ++y)
            for (int x = left; x < left + width; ++x)
                for (int c = 0; c < 3; ++c)
                    detail[(std::size_t(y) * size.width() + x) * 3 + c] += tint[std::size_t(c)];
    }
    QImage photo(size, QImage::Format_RGBA8888);
    for (int y = 0; y < size.height(); ++y) {
        uchar* line = photo.scanLine(y);
        for (int x = 0; x < size.width(); ++x) {
            // Light is 0.35 at the top left, nearly 0.85 at the top right and 0.2 at the bottom
            // left.
            const double light = 0.35 + 0.5 * x / size.width() - 0.15 * y / size.height();
            for (int c = 0; c < 3; ++c) {
                const double value = light + detail[(std::size_t(y) * size.width() + x) * 3 + c];
                // The sum can leave 0..1, so it is clamped before the cast to a byte. The limits
                // are long because lround() returns long.
                line[4 * x + c] = uchar(std::clamp(std::lround(value * 255), 0L, 255L));
            }
            line[4 * x + 3] = 255;
        }
    }
    return photo;
}

// The weight of source pixel i in target pixel j when n source pixels are
// averaged down to m, each target pixel covering n / m of them.
double coverage(int i, int j, int n, int m)
{
    // Overlap of source cell [i, i + 1] with the target's span, divided by the span; the outer max
    // turns a miss into 0. From 3 pixels to 2 the span is 1.5: pixel 0 weighs 2/3 in target 0, and
    // pixel 1 weighs 1/3 in both. The weights of one target add up to 1.
    const double ratio = double(n) / m;
    return std::max(0.0, std::min(i + 1.0, (j + 1) * ratio) - std::max(double(i), j * ratio)) / ratio;
}

// Each channel of an opaque 8-bit image averaged over the area each target
// pixel covers: the downscale by which a large source becomes the working image.
QImage areaAverage(const QImage& source, QSize target)
{
    const int width = source.width();
    const int height = source.height();
    // The first pass averages vertically and keeps the full width. Sums stay in double, so
    // rounding to bytes happens once, at the very end.
    std::vector<double> rows(std::size_t(width) * target.height() * 4, 0.0);
    for (int y = 0; y < height; ++y) {
        // When shrinking, a source row is no taller than a target row and so touches at most two
        // of them. From 4000 to 1365, row 2 gives target 0 a weight of about 0.317 and target 1
        // about 0.024. A target larger than the source would break this.
        const int first = int(double(y) * target.height() / height);
        // The last target row has no successor, hence the min().
        for (int j = first; j <= std::min(first + 1, target.height() - 1); ++j) {
            const double weight = coverage(y, j, height, target.height());
            if (weight == 0)
                continue;
            const uchar* line = source.constScanLine(y);
            double* sums = rows.data() + std::size_t(j) * width * 4;
            for (int i = 0; i < width * 4; ++i)
                sums[i] += weight * line[i];
        }
    }
    QImage scaled(target, QImage::Format_RGBA8888);
    for (int j = 0; j < target.height(); ++j) {
        const double* sums = rows.data() + std::size_t(j) * width * 4;
        std::vector<double> pixel(std::size_t(target.width()) * 4, 0.0);
        for (int x = 0; x < width; ++x) {
            // The second pass does the same along x, reading the sums of the first.
            const int first = int(double(x) * target.width() / width);
            for (int i = first; i <= std::min(first + 1, target.width() - 1); ++i) {
                const double weight = coverage(x, i, width, target.width());
                for (int c = 0; c < 4; ++c)
                    pixel[std::size_t(i) * 4 + c] += weight * sums[std::size_t(x) * 4 + c];
            }
        }
        uchar* line = scaled.scanLine(j);
        for (int i = 0; i < target.width() * 4; ++i)
            line[i] = uchar(std::clamp(std::lround(pixel[std::size_t(i)]), 0L, 255L));
    }
    return scaled;
}

} // namespace

// Qt Test stores column values as QVariant, so the options type must be known to the meta-type
// system before addColumn and QFETCH can use it.
Q_DECLARE_METATYPE(PhotoPrepOptions)

class TestPhotoPrep : public QObject {
    Q_OBJECT

private slots:
    void offsets_data();
    void offsets();
    void radius_data();
    void radius();
    void sampleRadius_data();
    void sampleRadius();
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
    void fullSizeScaledDownStaysCloseToWorkingSize_data();
    void fullSizeScaledDownStaysCloseToWorkingSize();
    void runsFromEveryWorkerOfTheGlobalPool();
    void leavesPremultipliedSourceAlone();
    void applyMakesNewImage();
    void applyReturnsUnreadableSource();
};

void TestPhotoPrep::offsets_data()
{
    QTest::addColumn<int>("r");
    QTest::addColumn<Offsets>("expected");
    // Eight directions in 45-degree steps, each at the full and at half the radius. Along a
    // diagonal, 6 * 0.707 = 4.24 rounds to 4 and 3 * 0.707 = 2.12 to 2. The order is part of the
    // check, as the vectors are compared element by element.
    QTest::newRow("r = 6") << 6 << Offsets{{6, 0},  {3, 0},  {4, 4},   {2, 2},   {0, 6},  {0, 3},  {-4, 4}, {-2, 2},
                                           {-6, 0}, {-3, 0}, {-4, -4}, {-2, -2}, {0, -6}, {0, -3}, {4, -4}, {2, -2}};
    // Half of 1 rounds up to 1, but on a diagonal 0.354 rounds to 0, so four of the samples fall
    // on the pixel itself. They still count as samples.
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
    // 64.5 would round to 65, so the upper limit has to apply to the rounded value.
    QTest::newRow("64.5 rounds before clamping") << 64.5 << 64;
    QTest::newRow("100 clamped") << 100.0 << 64;
    // Far beyond the range of int: converting to int before clamping would be undefined.
    QTest::newRow("huge") << 1e300 << 64;
    // NaN compares false with both limits, so a plain clamp would let it through. The lower limit
    // is expected instead.
    QTest::newRow("NaN") << std::nan("") << 1;
}

void TestPhotoPrep::radius()
{
    QFETCH(double, radius);
    QFETCH(int, expected);
    QCOMPARE(photoPrepRadius(radius), expected);
}

void TestPhotoPrep::sampleRadius_data()
{
    QTest::addColumn<double>("radius");
    QTest::addColumn<double>("scale");
    QTest::addColumn<int>("expected");
    QTest::newRow("working size") << 6.0 << 1.0 << 6;
    // 6 * 2.93 = 17.58, rounded to 18.
    QTest::newRow("6000 x 4000 source") << 6.0 << 6000.0 / 2048 << 18;
    // The radius is limited to 64 first and scaled afterwards, giving 128 rather than 200.
    QTest::newRow("scaled after clamping") << 100.0 << 2.0 << 128;
    QTest::newRow("16384 source, largest radius") << 64.0 << 8.0 << 512;
    // A huge scale gives the same 512 as scale 8 in the row above.
    QTest::newRow("scale bounded") << 64.0 << 1e9 << 512;
    // A scale below 1 counts as 1; multiplying would give 1.5.
    QTest::newRow("never scaled down") << 6.0 << 0.25 << 6;
    QTest::newRow("NaN scale") << 6.0 << std::nan("") << 6;
}

void TestPhotoPrep::sampleRadius()
{
    QFETCH(double, radius);
    QFETCH(double, scale);
    QFETCH(int, expected);
    PhotoPrepOptions options;
    options.radius = radius;
    options.radiusScale = scale;
    QCOMPARE(photoPrepSampleRadius(options), expected);
}

void TestPhotoPrep::nullImageGivesNullImage()
{
    QVERIFY(photoPrepPixels(QImage(), PhotoPrepOptions{}).isNull());
}

// In a 1 x 1 image each sample lands on the pixel itself, whether it is clamped or wrapped, so
// there is no detail at any radius. Colour and transparency must make no difference.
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
    // The level for the defaults is left open, so that changing a default does not break the test;
    // just uniformity is required.
    QTest::newRow("defaults, clamped") << PhotoPrepOptions{} << kAnyLevel;
    QTest::newRow("defaults, wrapped") << wrapped << kAnyLevel;
}

void TestPhotoPrep::flatImageGivesUniformOutput()
{
    QFETCH(PhotoPrepOptions, options);
    QFETCH(int, expected);
    const QImage output = photoPrepPixels(filledImage(23, 19, qRgb(90, 140, 200)), options);
    const int first = greyAt(output, 0, 0);
    // Without this check an output that is coloured or transparent everywhere would pass, because
    // the marker would equal itself at each pixel.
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
    // Channels outside 0..4 fall back to luminance instead of failing.
    QTest::newRow("5 selects luminance") << 5;
    QTest::newRow("-1 selects luminance") << -1;
}

void TestPhotoPrep::rawSettingsGiveChannel()
{
    QFETCH(int, channel);
    // Colours here are already multiplied by alpha. (10, 60, 30, 128) must give 10 for red, not
    // the 20 that dividing by alpha would restore.
    const std::vector<QRgb> pixels{qRgba(255, 0, 0, 255),    qRgba(0, 255, 0, 255), qRgba(0, 0, 255, 255),
                                   qRgba(10, 60, 30, 128),   qRgba(0, 0, 0, 0),     qRgba(200, 100, 50, 250),
                                   qRgba(255, 255, 255, 255)};
    const QImage output = photoPrepPixels(premultipliedRow(pixels), rawOptions(channel));
    for (std::size_t i = 0; i < pixels.size(); ++i) {
        const QRgb p = pixels[i];
        const std::array<int, 4> bytes{qRed(p), qGreen(p), qBlue(p), qAlpha(p)};
        // The luminance passes through float before it is scaled, so a value close to a rounding
        // boundary lands on the level that float precision gives.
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
    // greyAt() reports 0 just for an opaque pixel, so this also checks that the input's zero alpha
    // does not reach the output.
    for (int y = 0; y < output.height(); ++y) {
        for (int x = 0; x < output.width(); ++x)
            QCOMPARE(greyAt(output, x, y), 0);
    }
}

void TestPhotoPrep::invertMirrorsLevels()
{
    std::vector<QRgb> ramp;
    // Steps of 15 reach both ends, 0 and 255, in 18 levels.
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
    // The mean covers 17 samples, the pixel and its 16 offsets, so each white one adds 255 / 17 =
    // 15 levels. Clamped, 6 and 11 white samples give 90 and 165; wrapped, 4 and 13 give 60 and
    // 195.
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
    // The column repeats the row's numbers because the offsets are symmetric in x and y; a mix-up
    // of width and height shows here.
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
    // Includes single pixels, single rows and columns, and sides much smaller than the largest
    // radius, so samples can leave the image by several widths.
    const std::vector<QSize> sizes{{1, 1}, {2, 3}, {7, 1}, {1, 9}, {17, 9}, {64, 64}, {131, 77}, {33, 200}};
    const std::vector<double> radii{1, 2.5, 6, 20, 64};
    // Steps the other settings through different cycles instead of testing all combinations.
    // Variant 7 has channel 1, no inversion, amount 0.2, smoothing 0.3 and contrast 1.3. Adding a
    // size or radius in the middle changes the settings of the rows after it.
    int variant = 0;
    for (const QSize& size : sizes) {
        for (const double radius : radii) {
            for (const bool seamless : {false, true}) {
                PhotoPrepOptions options;
                options.radius = radius;
                options.seamless = seamless;
                // The cycle includes 5, which selects luminance like 0.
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
    // Scaled radii, as a full-size export filters: one beyond the image's width.
    for (const auto& [size, radius, scale] :
         {std::tuple{QSize(131, 77), 32.0, 6000.0 / 2048}, std::tuple{QSize(600, 20), 64.0, 8.0}}) {
        // The sampling radii come to 94 and 512, more than the heights of 77 and 20. Wrapping must
        // therefore cope with offsets many times the side.
        for (const bool seamless : {false, true}) {
            PhotoPrepOptions options;
            options.radius = radius;
            options.radiusScale = scale;
            options.seamless = seamless;
            QTest::addRow("%dx%d r%g scaled %.2f %s", size.width(), size.height(), radius, scale,
                          seamless ? "wrapped" : "clamped")
                << size << options;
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
    // Depends on the size alone: 131 x 77 gives 131077. Rows with the same size share an image and
    // differ just in their options.
    const auto seed = static_cast<quint32>(size.width() * 1000 + size.height());
    const QImage source = randomImage(size.width(), size.height(), seed);
    const QImage expected = referencePhotoPrep(source, options);
    // A null pool filters without helper threads. If this passes and a threaded run below fails,
    // the division of the work is at fault rather than the arithmetic.
    const QString alone = firstDifference(internal::photoPrepPixels(source, options, nullptr), expected);
    QVERIFY2(alone.isEmpty(), qPrintable(alone));
    // The bytes must not depend on how many threads share the rows. The pool of each pass lives
    // until the end of that pass, longer than the filter call that borrows it.
    for (const int threads : {2, 7}) {
        const Result<std::shared_ptr<WorkerThreads>> pool = WorkerThreads::start(threads);
        QVERIFY(pool.ok());
        const QImage output = internal::photoPrepPixels(source, options, pool.value().get());
        const QString difference = firstDifference(output, expected);
        QVERIFY2(difference.isEmpty(), qPrintable(QStringLiteral("%1 threads: %2").arg(threads).arg(difference)));
    }
    // The public entry point takes no pool, so whatever it chooses for itself must give the same
    // bytes.
    const QString shared = firstDifference(photoPrepPixels(source, options), expected);
    QVERIFY2(shared.isEmpty(), qPrintable(shared));
}

void TestPhotoPrep::fullSizeScaledDownStaysCloseToWorkingSize_data()
{
    QTest::addColumn<PhotoPrepOptions>("options");
    QTest::addColumn<double>("meanBound");
    QTest::addColumn<double>("p99Bound");
    PhotoPrepOptions defaults;
    PhotoPrepOptions wide = defaults;
    wide.radius = 32;
    // Amount 1 and contrast 3 magnify small differences, and the missing smoothing does nothing to
    // hide them.
    PhotoPrepOptions harsh = defaults;
    harsh.amount = 1;
    harsh.smoothing = 0;
    harsh.contrast = 3;
    PhotoPrepOptions raw = rawOptions(0);
    // Each side is rounded to whole levels once where the other is not, which
    // alone makes one level of difference at some pixels: the bounds allow a
    // little more than that. A radius left unscaled breaks them (at the
    // defaults: mean 2.0 levels, 99th percentile 8).
    QTest::newRow("defaults") << defaults << 0.5 << 2.0;
    QTest::newRow("largest radius") << wide << 0.5 << 2.0;
    // Clamps on both sides of mid grey at most pixels: the least linear case.
    QTest::newRow("full detail, highest contrast") << harsh << 1.5 << 6.0;
    // No filtering at all: only the averaging of the channel remains.
    QTest::newRow("raw luminance") << raw << 0.5 << 1.0;
}

// A full-size export filters the source itself, with its radius scaled so
// that it samples as far as the preview's filter did. Averaged back down to
// the working size, its output must stay close to what the working image's
// filter gave, or the exported map would not be the map that was previewed.
// It cannot be equal: averaging before the filter (working size) and after it
// (full size) differ wherever the filter is not linear (its clamps and the
// rounding to bytes) and where the 17 samples fall on different pixels after
// rounding their offsets.
void TestPhotoPrep::fullSizeScaledDownStaysCloseToWorkingSize()
{
    QFETCH(PhotoPrepOptions, options);
    QFETCH(double, meanBound);
    QFETCH(double, p99Bound);
    const QSize full(6000, 4000);
    // The height is 4000 * 2048 / 6000 = 1365.33 cut to a whole number, so the vertical reduction
    // differs very slightly from the horizontal one.
    const QSize working(2048, 1365);
    // Static, so the 24-million-pixel photo is made once and reused by all rows.
    static const QImage photo = syntheticPhoto(full, 11);

    // Average first, then filter: the path of the preview.
    const QImage atWorkingSize = photoPrepPixels(areaAverage(photo, working), options);
    PhotoPrepOptions scaled = options;
    // The ratio of widths, about 2.93, turns a radius of 6 into 18 source pixels, the same
    // distance on the subject.
    scaled.radiusScale = double(full.width()) / working.width();
    // Filter first, then average: the path of the export. The averaging treats the equal channels
    // alike, so the result is still grey for greyAt().
    const QImage fullScaledDown = areaAverage(photoPrepPixels(photo, scaled), working);

    std::vector<int> differences;
    differences.reserve(std::size_t(working.width()) * working.height());
    double sum = 0;
    for (int y = 0; y < working.height(); ++y)
        for (int x = 0; x < working.width(); ++x) {
            const int difference = std::abs(greyAt(fullScaledDown, x, y) - greyAt(atWorkingSize, x, y));
            differences.push_back(difference);
            sum += difference;
        }
    const double mean = sum / double(differences.size());
    // The index of the 99th percentile: about 1 % of the 2.8 million differences are at or beyond
    // it once the vector is partitioned.
    const auto p99 = differences.begin() + std::ptrdiff_t(differences.size() * 99 / 100);
    // Puts the right value at that position without sorting the rest, which is enough for one
    // percentile.
    std::nth_element(differences.begin(), p99, differences.end());
    // Printed on success too, so a slow drift toward the bounds can be seen.
    qInfo("mean difference %.3f levels, 99th percentile %d levels", mean, *p99);
    QVERIFY2(mean <= meanBound, qPrintable(QString::number(mean)));
    QVERIFY2(*p99 <= p99Bound, qPrintable(QString::number(*p99)));
}

void TestPhotoPrep::runsFromEveryWorkerOfTheGlobalPool()
{
    // The app calls the filter from a worker of the global pool; with every
    // worker busy filtering, none may wait for help from that pool.
    const QImage source = randomImage(97, 130, 3);
    const PhotoPrepOptions options;
    const QImage expected = referencePhotoPrep(source, options);
    QList<QFuture<QImage>> runs;
    // Twice as many runs as workers, so the pool can be fully occupied while further runs still
    // queue.
    for (int i = 0; i < 2 * QThreadPool::globalInstance()->maxThreadCount(); ++i)
        runs.append(QtConcurrent::run([&source, &options] { return photoPrepPixels(source, options); }));
    // result() blocks until its run has finished. If the filter waited for a free worker of this
    // pool, the test would hang here rather than report a difference.
    for (QFuture<QImage>& run : runs) {
        const QString difference = firstDifference(run.result(), expected);
        QVERIFY2(difference.isEmpty(), qPrintable(difference));
    }
}

void TestPhotoPrep::leavesPremultipliedSourceAlone()
{
    // Already in the working format, the source is shared, not converted.
    const QImage source = randomImage(31, 20, 5).convertToFormat(QImage::Format_RGBA8888_Premultiplied);
    // copy() duplicates the pixels, while a plain assignment would share them and could not show a
    // change.
    const QImage before = source.copy();
    const std::vector<uchar> bytes(source.constBits(), source.constBits() + source.sizeInBytes());
    // Wraps the vector's memory without copying it. Because the pointer is const, QImage treats
    // the buffer as read-only, and the vector has to outlive the image.
    const QImage wrapped(bytes.data(), source.width(), source.height(), source.bytesPerLine(), source.format());

    const QImage fromShared = photoPrepPixels(source, PhotoPrepOptions{});
    const QImage fromWrapped = photoPrepPixels(wrapped, PhotoPrepOptions{});
    QCOMPARE(source, before);
    // Looks at the raw buffer itself: a QImage that detached on a write would leave it intact, so
    // a difference means the filter wrote straight through.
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
    // The source stays with the caller, who disposes it; the result is a second image with its own
    // lifetime, so both are disposed at the end.
    QVERIFY(!source->isDisposed());
    QCOMPARE(result->width(), 40);
    QCOMPARE(result->height(), 30);
    // Converted because firstDifference() also compares formats. The expected side starts from
    // source->pixels(), so whatever Image did to the pixels on the way in affects both sides
    // equally.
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
    // With nothing to filter, the same pointer comes back instead of a new image or null. A caller
    // must therefore compare the two before it disposes the source.
    QCOMPARE(applyPhotoPrep(disposed, PhotoPrepOptions{}), disposed);
    QCOMPARE(applyPhotoPrep(nullptr, PhotoPrepOptions{}), ImagePtr());
}

// Runs without any application object, so the tests must not need an event loop. The moc output
// follows because the Q_OBJECT class is defined in this source file.
QTEST_APPLESS_MAIN(TestPhotoPrep)
#include "tst_photo_prep.moc"
