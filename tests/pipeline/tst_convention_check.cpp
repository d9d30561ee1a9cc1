// The green-convention check: it names the convention of every map this tool
// makes, from a varied set of heights and settings, and of the bundled
// reference maps; it says it cannot tell on flat, near-flat and ambiguous maps.

#include "normal_map_fixtures.h"
#include "shader_test_util.h"
#include "test_support.h"

#include "base/asset_root.h"
#include "pipeline/convention_check.h"
#include "pipeline/gpu.h"
#include "pipeline/image.h"
#include "pipeline/photo_prep.h"
#include "pipeline/uniform_layouts.h"

#include <QBuffer>
#include <QRandomGenerator>
#include <QtTest>

#include <cmath>
#include <functional>

using namespace vuredare;
using namespace vuredare::test;
using Verdict = ConventionCheck::Verdict;

namespace {

constexpr double kTwoPi = 6.283185307179586;
constexpr int kSide = 256;

quint16 toWord(double value)
{
    // The clamp stops heights outside 0..1 from wrapping around in the 16-bit cast. Halves round
    // away from zero: 0.5 * 65535 = 32767.5 becomes 32768.
    return quint16(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
}

// Samples `heightAt` at whole pixel coordinates, row by row with x fastest. Callers whose function
// keeps state, such as whiteNoiseHeight, depend on that order for a repeatable image.
QImage greyImage16(int side, const std::function<double(double, double)>& heightAt)
{
    QImage image(side, side, QImage::Format_RGBA64);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            const quint16 grey = toWord(heightAt(x, y));
            image.setPixelColor(x, y, QColor::fromRgba64(grey, grey, grey));
        }
    return image;
}

QImage asset(const QString& relativePath)
{
    // A file that cannot be read gives a null image rather than an error, so the tests check
    // isNull() before using a row.
    return QImage(assetFilePath(relativePath));
}

QImage photoAfterPrep(const QString& relativePath)
{
    return photoPrepPixels(asset(relativePath), PhotoPrepOptions{});
}

// Smooth fields that bend in x and y at once, so only one reading fits.
double dome(double x, double y)
{
    // The circle around (128, 120) spans 28..228 in x and 20..220 in y, so it fits inside a 256
    // pixel map with a flat border.
    const double radius = 100;
    const double r2 = (x - 128) * (x - 128) + (y - 120) * (y - 120);
    // The height is 0.8 at the centre and falls to 0.2 at the rim, where it meets the plate
    // without a jump. The test on r2 also keeps the square root's argument positive.
    return r2 < radius * radius ? 0.2 + 0.6 * std::sqrt(radius * radius - r2) / radius : 0.2;
}

double bumps(double x, double y)
{
    double height = 0.1;
    for (const QPointF centre : {QPointF(60, 70), QPointF(180, 50), QPointF(120, 190), QPointF(210, 200)}) {
        const double d2 = (x - centre.x()) * (x - centre.x()) + (y - centre.y()) * (y - centre.y());
        // Each bump is a Gaussian with a spread of 18 pixels: it adds 0.5 at its centre and about
        // 0.303 at 18 pixels away. The centres lie far enough apart that the sum stays below 1 and
        // toWord clips nothing.
        height += 0.5 * std::exp(-d2 / (2 * 18.0 * 18.0));
    }
    return height;
}

// A few small round heads on a large flat plate: most of the map is flat.
double rivets(double x, double y)
{
    const double radius = 12;
    // The remainder repeats the plate every 512 pixels with a rivet at the middle of each tile. At
    // the 2048 pixels used below that makes 4 x 4 = 16 rivets, covering about 7,200 of some 4.2
    // million pixels, or under 0.2 %.
    const double cx = std::fmod(x, 512) - 256;
    const double cy = std::fmod(y, 512) - 256;
    const double r2 = cx * cx + cy * cy;
    return r2 < radius * radius ? 0.2 + 0.1 * std::sqrt(radius * radius - r2) / radius : 0.2;
}

double sineProduct(double x, double y)
{
    // Because the two sines are multiplied, the slope in x changes with y and the slope in y
    // changes with x. On a real surface those two changes are equal; negating one slope breaks the
    // equality, which is what tells the readings apart.
    return 0.5 + 0.3 * std::sin(kTwoPi * x / 64) * std::sin(kTwoPi * y / 48 + 0.7);
}

double diagonalRidges(double x, double y)
{
    // Slopes run along one slanted direction, so x and y slopes rise and fall together. With 0.6
    // set to 0 the field would depend on x alone and fit either reading.
    return 0.5 + 0.3 * std::sin(kTwoPi * (x + 0.6 * y) / 40);
}

// Fields whose slopes fit either reading: each is a sum of a function of x
// and a function of y.
double ramp(double x, double y)
{
    // Both slopes are constant, so negating one leaves an equally valid surface. At the far corner
    // of a 256 pixel map the height is 0.1 + 0.51 + 0.255 = 0.865, so clamping never bends the
    // plane.
    return 0.1 + 0.002 * x + 0.001 * y;
}

double sineSum(double x, double y)
{
    // The slope in x depends on x alone and the slope in y on y alone, so neither changes across
    // the other axis, whichever sign green has. Heights stay within 0.1..0.9, clear of the clamp,
    // which would otherwise mix the two axes.
    return 0.5 + 0.2 * std::sin(kTwoPi * x / 50) + 0.2 * std::cos(kTwoPi * y / 36);
}

QImage whiteNoiseHeight(int side, quint32 seed)
{
    QRandomGenerator random(seed);
    // The coordinates are ignored: each call draws the next number, so the fixed seed and the
    // pixel order of greyImage16 together determine the image.
    return greyImage16(side, [&](double, double) { return random.generateDouble(); });
}

struct MapVariant {
    const char* name;
    double strength;
    double kernelScale;
    bool seamless;
    PixelDepth depth;
};

// Test rows carry an index into this table, and cannotTellOnFlatOrAmbiguousMaps_data takes entry 0
// as its defaults, so reordering the entries changes which settings those rows use.
const MapVariant kVariants[] = {
    {"defaults", 2.5, 1, false, PixelDepth::Bits8},
    {"soft 7x7 seamless 16-bit", 0.5, 3, true, PixelDepth::Bits16},
    {"deep 5x5", 10, 2, false, PixelDepth::Bits8},
};

QColor normalColour(double nx, double ny, double nz)
{
    // Maps -1..1 onto 0..255: -1 gives 0, 1 gives 255, and 0 gives 127.5, which rounds to 128.
    auto byte = [](double n) { return int(std::lround((n * 0.5 + 0.5) * 255)); };
    return QColor(byte(nx), byte(ny), byte(nz));
}

// The flat map with its red and green nudged by one step at random.
QImage ditheredFlatMap()
{
    QImage map = flatNormalMap(kSide);
    QRandomGenerator random(11);
    // bounded(3) yields 0, 1 or 2, so red and green each land on 127, 128 or 129 while blue stays
    // full. The tilts are noise of one step around the flat colour.
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            map.setPixelColor(x, y, QColor(127 + int(random.bounded(3)), 127 + int(random.bounded(3)), 255));
    return map;
}

QImage randomColours()
{
    QImage map(kSide, kSide, QImage::Format_RGBA8888);
    QRandomGenerator random(5);
    for (int y = 0; y < kSide; ++y)
        for (int x = 0; x < kSide; ++x)
            map.setPixelColor(x, y, QColor::fromRgb(random.generate() | 0xff000000u));
    return map;
}

// Unit normals facing the viewer, each tilted at random: no surface at all.
QImage randomNormals(int side)
{
    QImage map(side, side, QImage::Format_RGBA8888);
    QRandomGenerator random(8);
    for (int y = 0; y < side; ++y)
        for (int x = 0; x < side; ++x) {
            // Both tilts lie in -0.5..0.5, so their squares sum to at most 0.5. The root for z is
            // therefore always real and at least about 0.707, which keeps each normal facing the
            // viewer.
            const double nx = random.generateDouble() - 0.5;
            const double ny = random.generateDouble() - 0.5;
            map.setPixelColor(x, y, normalColour(nx, ny, std::sqrt(1 - nx * nx - ny * ny)));
        }
    return map;
}

QImage filled(QColor colour)
{
    QImage map(kSide, kSide, QImage::Format_RGBA8888);
    map.fill(colour);
    return map;
}

// A normal map as simpler tools make it: plain central differences, no
// smoothing across, OpenGL convention.
QImage centralDifferenceMap(const QImage& height, double strength)
{
    // One 16-bit grey format lets the sampler below read the rows as quint16, whatever format the
    // height came in.
    const QImage grey = height.convertToFormat(QImage::Format_Grayscale16);
    auto h = [&](int x, int y) {
        // Clamping repeats the edge pixels, so at x = 0 the left neighbour is the pixel itself and
        // the difference covers one pixel instead of two.
        x = std::clamp(x, 0, grey.width() - 1);
        y = std::clamp(y, 0, grey.height() - 1);
        return reinterpret_cast<const quint16*>(grey.constScanLine(y))[x] / 65535.0;
    };
    QImage map(grey.size(), QImage::Format_RGBA8888);
    for (int y = 0; y < grey.height(); ++y)
        for (int x = 0; x < grey.width(); ++x) {
            // The samples are two pixels apart, hence the 0.5. Heights of 0.50 and 0.52 on either
            // side at strength 30 give a slope of 0.02 * 0.5 * 30 = 0.3.
            const double gx = (h(x + 1, y) - h(x - 1, y)) * 0.5 * strength;
            const double gy = (h(x, y + 1) - h(x, y - 1)) * 0.5 * strength;
            const double length = std::sqrt(gx * gx + gy * gy + 1);
            // Red takes the negated slope, but green takes it unnegated because image rows run
            // downwards while OpenGL's green points up. A height that rises down the image leans
            // the normal towards the top, so green goes above 128.
            map.setPixelColor(x, y, normalColour(-gx / length, gy / length, 1 / length));
        }
    return map;
}

// The map after a lossy JPEG round trip, as maps are often passed around.
QImage throughJpeg(const QImage& map, int quality)
{
    // QBuffer writes straight into `bytes`, so the encoded file can be read back as soon as save
    // returns. If either step fails the result is null, which the test catches with its isNull
    // check.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    map.save(&buffer, "JPG", quality);
    return QImage::fromData(bytes, "JPG");
}

QString describe(const ConventionCheck& check)
{
    // Each arg() fills the lowest marker still left, so the calls must stay in the order of the
    // numbers in the text. The string serves as the failure message, showing the figures behind a
    // wrong verdict.
    return QStringLiteral("%1: %2 (curl GL %3, DX %4, relief %5, block %6)")
        .arg(verdictWord(check.verdict))
        .arg(check.confidence, 0, 'f', 3)
        .arg(check.openGLCurl, 0, 'g', 3)
        .arg(check.directXCurl, 0, 'g', 3)
        .arg(check.reliefShare, 0, 'g', 3)
        .arg(check.blockSide);
}

} // namespace

// Qt Test runs every private slot as a test, except the _data slots, which supply the rows for the
// slot of the same name. The class is declared in a source file, so the moc output has to be
// included at the end.
class TestConventionCheck : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void namesTheConventionOfEveryMapThisToolMakes_data();
    void namesTheConventionOfEveryMapThisToolMakes();
    void namesTheConventionOfOtherToolsMaps_data();
    void namesTheConventionOfOtherToolsMaps();
    void cannotTellOnFlatOrAmbiguousMaps_data();
    void cannotTellOnFlatOrAmbiguousMaps();
    void flippingGreenSwapsTheReadings();
    void readsEveryPixelFormatAlike_data();
    void readsEveryPixelFormatAlike();
    void aNullImageIsAnError();

    void textsNameTheVerdict_data();
    void textsNameTheVerdict();
    void normalMapNames_data();
    void normalMapNames();

private:
    // Gives a null image when rendering fails, so callers must check before they read pixels.
    QImage toolMap(const QImage& height, const MapVariant& variant, bool invertY);

    // Set once in initTestCase and shared by every toolMap call, including those made while rows
    // are being built.
    ProgramPtr normalProgram_;
};

void TestConventionCheck::initTestCase()
{
    // The context comes first because compiling a shader program needs one.
    test::headlessContext();
    auto program = test::loadShippedProgram(QStringLiteral("shaders/normal_map.frag"));
    // A failure here makes Qt Test skip the remaining tests, so toolMap never runs without a
    // program.
    QVERIFY2(program.ok(), qPrintable(program.error()));
    normalProgram_ = program.value();
}

// The map as the app exports it: the normal-map program over the height.
QImage TestConventionCheck::toolMap(const QImage& height, const MapVariant& variant, bool invertY)
{
    NormalSettings settings;
    settings.strength = variant.strength;
    settings.kernelScale = variant.kernelScale;
    settings.seamless = variant.seamless;
    settings.invertY = invertY;
    const ImagePtr input = Image::fromPixels(height);
    ShaderInstance shader(normalProgram_);
    // The uniforms get the height's own size and the render below uses the same one, so each
    // output pixel matches one height pixel.
    applyNormalUniforms(shader, input, QSizeF(height.size()), settings);
    auto rendered = renderToImage(shader, height.width(), height.height(), variant.depth);
    // The input is released before the result is looked at, so the failure path frees it too.
    input->dispose();
    if (!rendered.ok()) {
        qWarning("%s", qPrintable(rendered.error()));
        return {};
    }
    // The pixels are read back before dispose releases the render they come from.
    const QImage pixels = rendered.value()->pixels();
    rendered.value()->dispose();
    return pixels;
}

void TestConventionCheck::namesTheConventionOfEveryMapThisToolMakes_data()
{
    QTest::addColumn<QImage>("height");
    QTest::addColumn<int>("variant");
    QTest::addColumn<bool>("invertY");
    // Thirteen heights with three variants and two conventions make 78 rows. The big dome divides
    // its coordinates by 8, so it is the same shape spread over 2048 pixels with slopes an eighth
    // as steep per pixel.
    const std::pair<const char*, QImage> heights[] = {
        {"brick height", asset(QStringLiteral("assets/examples/brick_heightmap.png"))},
        {"brick AO", asset(QStringLiteral("assets/examples/brick_ao.png"))},
        {"noise height", asset(QStringLiteral("assets/examples/noise_heightmap.png"))},
        {"noise rough", asset(QStringLiteral("assets/examples/noise_roughness.png"))},
        {"white noise", whiteNoiseHeight(kSide, 3)},
        {"dome", greyImage16(kSide, dome)},
        {"big dome", greyImage16(2048, [](double x, double y) { return dome(x / 8, y / 8); })},
        {"rivets on a plate", greyImage16(2048, rivets)},
        {"bumps", greyImage16(kSide, bumps)},
        {"sine product", greyImage16(kSide, sineProduct)},
        {"diagonal ridges", greyImage16(kSide, diagonalRidges)},
        {"minifig front after photo prep", photoAfterPrep(QStringLiteral("assets/examples/minifig_front.png"))},
        {"minifig side after photo prep", photoAfterPrep(QStringLiteral("assets/examples/minifig_side.png"))},
    };
    for (const auto& [name, height] : heights)
        for (int variant = 0; variant < int(std::size(kVariants)); ++variant)
            for (bool invertY : {false, true})
                QTest::addRow("%s, %s, %s", name, kVariants[variant].name, invertY ? "DirectX" : "OpenGL")
                    << height << variant << invertY;
}

void TestConventionCheck::namesTheConventionOfEveryMapThisToolMakes()
{
    QFETCH(QImage, height);
    QFETCH(int, variant);
    QFETCH(bool, invertY);
    // Catches an example file that failed to load, before the shader is given an empty input.
    QVERIFY(!height.isNull());
    const QImage map = toolMap(height, kVariants[variant], invertY);
    QVERIFY(!map.isNull());
    const Result<ConventionCheck> check = checkGreenConvention(map);
    QVERIFY2(check.ok(), qPrintable(check.error()));
    // `invertY` is the only setting that decides the expected answer; height and variant must not
    // sway it.
    QVERIFY2(check.value().verdict == (invertY ? Verdict::directX : Verdict::openGL), qPrintable(describe(check.value())));
}

void TestConventionCheck::namesTheConventionOfOtherToolsMaps_data()
{
    QTest::addColumn<QImage>("map");
    QTest::addColumn<bool>("directX");
    const QImage brickReference = brickReferenceMap();
    const QImage noiseReference = asset(QStringLiteral("assets/examples/noise_normalmap.png"));
    // The steepest part of a single bump rises about 0.017 a pixel, so strength 30 turns it into a
    // slope of roughly 0.5, well above 8-bit rounding.
    const QImage bumpsByDifferences = centralDifferenceMap(greyImage16(kSide, bumps), 30);
    const QImage noiseByDifferences = centralDifferenceMap(asset(QStringLiteral("assets/examples/noise_heightmap.png")), 20);
    QTest::newRow("brick reference") << brickReference << false;
    QTest::newRow("noise reference") << noiseReference << false;
    QTest::newRow("brick reference, JPEG 60") << throughJpeg(brickReference, 60) << false;
    QTest::newRow("brick reference, green flipped, halved")
        << flippedGreen(brickReference).scaled(512, 512, Qt::IgnoreAspectRatio, Qt::SmoothTransformation) << true;
    // Green is flipped before compression, so the JPEG loss falls on the DirectX map itself, as it
    // would for a map saved that way.
    QTest::newRow("noise reference, green flipped, JPEG 60") << throughJpeg(flippedGreen(noiseReference), 60) << true;
    QTest::newRow("bumps, central differences") << bumpsByDifferences << false;
    QTest::newRow("bumps, central differences, green flipped") << flippedGreen(bumpsByDifferences) << true;
    QTest::newRow("noise, central differences") << noiseByDifferences << false;
    QTest::newRow("noise, central differences, green flipped") << flippedGreen(noiseByDifferences) << true;
}

void TestConventionCheck::namesTheConventionOfOtherToolsMaps()
{
    QFETCH(QImage, map);
    QFETCH(bool, directX);
    QVERIFY(!map.isNull());
    const Result<ConventionCheck> check = checkGreenConvention(map);
    QVERIFY2(check.ok(), qPrintable(check.error()));
    QVERIFY2(check.value().verdict == (directX ? Verdict::directX : Verdict::openGL), qPrintable(describe(check.value())));
}

void TestConventionCheck::cannotTellOnFlatOrAmbiguousMaps_data()
{
    QTest::addColumn<QImage>("map");
    // Verdicts travel through the table as int and are cast back in the test, which spares
    // registering the enum with Qt's type system.
    QTest::addColumn<int>("verdict");
    const MapVariant defaults = kVariants[0];
    const MapVariant deep16{"deep 16-bit", 10, 1, false, PixelDepth::Bits16};
    // Tilts of one or two 8-bit steps: what is left of the surface is rounding.
    const QImage faintBumps = greyImage16(kSide, [](double x, double y) { return 0.1 + 0.004 * bumps(x, y); });
    QTest::newRow("flat colour") << flatNormalMap(kSide) << int(Verdict::tooFlat);
    // Goes through the shader, unlike the flat colour above, so it also covers what the normal-map
    // program draws for a surface without slopes.
    QTest::newRow("constant height") << toolMap(greyImage16(kSide, [](double, double) { return 0.5; }), defaults, false)
                                     << int(Verdict::tooFlat);
    QTest::newRow("flat, dithered by one step") << ditheredFlatMap() << int(Verdict::tooFlat);
    QTest::newRow("faint bumps") << toolMap(faintBumps, defaults, false) << int(Verdict::tooFlat);
    // Sixteen bits keep tilts that 8-bit rounding would lose, yet the answer must still be that
    // the map is too flat.
    QTest::newRow("faint bumps, 16-bit") << toolMap(faintBumps, {"", 2.5, 1, false, PixelDepth::Bits16}, false)
                                         << int(Verdict::tooFlat);
    QTest::newRow("ramp") << toolMap(greyImage16(kSide, ramp), deep16, false) << int(Verdict::fitsBoth);
    QTest::newRow("sum of sines") << toolMap(greyImage16(kSide, sineSum), defaults, false) << int(Verdict::fitsBoth);
    // Inverting green must not turn an ambiguous surface into a named one, so this row repeats the
    // sines with the other convention and stronger settings.
    QTest::newRow("sum of sines, DirectX") << toolMap(greyImage16(kSide, sineSum), deep16, true) << int(Verdict::fitsBoth);
    QTest::newRow("random normals") << randomNormals(kSide) << int(Verdict::fitsBoth);
    QTest::newRow("random normals, 40 x 40") << randomNormals(40) << int(Verdict::fitsBoth);
    QTest::newRow("random colours") << randomColours() << int(Verdict::notANormalMap);
    // Mid grey decodes to nearly (0, 0, 0), since 128 / 255 * 2 - 1 is about 0.004. That is far
    // from unit length, so it cannot be a normal.
    QTest::newRow("mid grey") << filled(QColor(128, 128, 128)) << int(Verdict::notANormalMap);
    // Black decodes to (-1, -1, -1), which is about 1.73 long and points away from the viewer.
    QTest::newRow("black") << filled(Qt::black) << int(Verdict::notANormalMap);
}

void TestConventionCheck::cannotTellOnFlatOrAmbiguousMaps()
{
    QFETCH(QImage, map);
    QFETCH(int, verdict);
    QVERIFY(!map.isNull());
    const Result<ConventionCheck> check = checkGreenConvention(map);
    QVERIFY2(check.ok(), qPrintable(check.error()));
    QVERIFY2(check.value().verdict == Verdict(verdict), qPrintable(describe(check.value())));
    // Whatever the reason for not telling, named() has to be false.
    QVERIFY(!check.value().named());
}

// Flipping green swaps the two readings exactly: same confidence, other name.
void TestConventionCheck::flippingGreenSwapsTheReadings()
{
    const QImage map = brickReferenceMap();
    const Result<ConventionCheck> original = checkGreenConvention(map);
    const Result<ConventionCheck> flipped = checkGreenConvention(flippedGreen(map));
    // Both results must hold a value before value() is called on them below.
    QVERIFY(original.ok() && flipped.ok());
    QCOMPARE(original.value().verdict, Verdict::openGL);
    QCOMPARE(flipped.value().verdict, Verdict::directX);
    // The curls must trade places, not merely the verdicts. QCOMPARE allows floating-point values
    // a tiny relative difference.
    QCOMPARE(flipped.value().openGLCurl, original.value().directXCurl);
    QCOMPARE(flipped.value().directXCurl, original.value().openGLCurl);
    QCOMPARE(flipped.value().confidence, original.value().confidence);
}

void TestConventionCheck::readsEveryPixelFormatAlike_data()
{
    QTest::addColumn<int>("format");
    QTest::newRow("RGBA8888") << int(QImage::Format_RGBA8888);
    QTest::newRow("RGB888") << int(QImage::Format_RGB888);
    QTest::newRow("ARGB32") << int(QImage::Format_ARGB32);
    QTest::newRow("RGB32") << int(QImage::Format_RGB32);
    QTest::newRow("RGBA64") << int(QImage::Format_RGBA64);
    QTest::newRow("RGBX64") << int(QImage::Format_RGBX64);
}

void TestConventionCheck::readsEveryPixelFormatAlike()
{
    QFETCH(int, format);
    // The green flip makes DirectX the right answer, so a reader that falls back on OpenGL, or
    // mixes up channels, has less chance of passing.
    const QImage map = flippedGreen(asset(QStringLiteral("assets/examples/noise_normalmap.png")));
    const Result<ConventionCheck> reference = checkGreenConvention(map);
    const Result<ConventionCheck> converted = checkGreenConvention(map.convertToFormat(QImage::Format(format)));
    QVERIFY(reference.ok() && converted.ok());
    QCOMPARE(converted.value().verdict, Verdict::directX);
    QCOMPARE(converted.value().verdict, reference.value().verdict);
    QVERIFY(qAbs(converted.value().confidence - reference.value().confidence) < 1e-5);
    // The tolerance is relative because a curl has no fixed scale: a reference of 0.02 allows a
    // difference of 2e-7. Confidence is compared with a plain 1e-5 instead.
    QVERIFY(qAbs(converted.value().openGLCurl - reference.value().openGLCurl) < 1e-5 * reference.value().openGLCurl);
}

void TestConventionCheck::aNullImageIsAnError()
{
    const Result<ConventionCheck> check = checkGreenConvention(QImage());
    QVERIFY(!check.ok());
    QVERIFY(!check.error().isEmpty());
}

void TestConventionCheck::textsNameTheVerdict_data()
{
    QTest::addColumn<int>("verdict");
    QTest::addColumn<double>("confidence");
    QTest::addColumn<QString>("text");
    QTest::newRow("OpenGL") << int(Verdict::openGL) << 0.974 << QStringLiteral("Looks like OpenGL (Y+) · 97 %");
    QTest::newRow("DirectX, half rounds up")
        << int(Verdict::directX) << 0.905 << QStringLiteral("Looks like DirectX (Y−) · 91 %");
    // Plain rounding would turn 0.998 into 100 %, so this row pins the cap at 99 %.
    QTest::newRow("never certain") << int(Verdict::openGL) << 0.998 << QStringLiteral("Looks like OpenGL (Y+) · 99 %");
    QTest::newRow("too flat") << int(Verdict::tooFlat) << 0.0 << QStringLiteral("Green convention: cannot tell (too flat)");
    // The confidence of 0.2 must not show up in the text, since no convention is named.
    QTest::newRow("fits both") << int(Verdict::fitsBoth) << 0.2
                               << QStringLiteral("Green convention: cannot tell (fits both ways)");
    QTest::newRow("not a normal map") << int(Verdict::notANormalMap) << 0.0
                                      << QStringLiteral("Green convention: cannot tell (not a normal map)");
}

void TestConventionCheck::textsNameTheVerdict()
{
    QFETCH(int, verdict);
    QFETCH(double, confidence);
    QFETCH(QString, text);
    // Only the verdict and confidence are set, so the expected texts must follow from these two
    // alone.
    ConventionCheck check;
    check.verdict = Verdict(verdict);
    check.confidence = confidence;
    QCOMPARE(conventionText(check), text);
}

void TestConventionCheck::normalMapNames_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<bool>("normalMap");
    QTest::newRow("_normal") << QStringLiteral("brick_normal.png") << true;
    QTest::newRow("_nrm upper case") << QStringLiteral("ROCK_NRM.TGA") << true;
    QTest::newRow("_nm") << QStringLiteral("wall_nm.jpg") << true;
    QTest::newRow("_N") << QStringLiteral("tile_N.png") << true;
    // Only the last dot starts the extension. Cutting at the first one would leave "crate" and
    // lose the suffix.
    QTest::newRow("dots before the suffix") << QStringLiteral("crate.v2_normal.png") << true;
    QTest::newRow("in a folder") << QStringLiteral("maps/stone_n.png") << true;
    QTest::newRow("no suffix") << QStringLiteral("stone_normal") << true;
    // The suffix must be the whole last part of the name: "_normalmap" merely begins with
    // "_normal".
    QTest::newRow("_normalmap") << QStringLiteral("brick_normalmap.png") << false;
    QTest::newRow("_height") << QStringLiteral("brick_height.png") << false;
    // The name ends in n, but without an underscore before it that is just part of a word.
    QTest::newRow("ending in n") << QStringLiteral("lantern.png") << false;
    QTest::newRow("_normal in the middle") << QStringLiteral("brick_normal_old.png") << false;
    // Nothing has to come before the suffix for it to count.
    QTest::newRow("only the ending") << QStringLiteral("_n.png") << true;
    QTest::newRow("an example label") << QStringLiteral("Brick height") << false;
}

void TestConventionCheck::normalMapNames()
{
    QFETCH(QString, fileName);
    QFETCH(bool, normalMap);
    QCOMPARE(hasNormalMapName(fileName), normalMap);
}

// Starts the tests under a QCoreApplication, so no window system is needed.
QTEST_GUILESS_MAIN(TestConventionCheck)
#include "tst_convention_check.moc"
