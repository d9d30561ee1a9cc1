/*
 * Renders fragment programs over small synthetic images and compares the pixels with values worked
 * out on the CPU: exact derivatives, closed formulas, or a second rendering that must agree. A
 * test builds a QImage, wraps it as an ImagePtr, sets uniforms and samplers on a ShaderInstance
 * inside renderOver(), and gets the result back as a QImage. The wrapped image is disposed after
 * the draws that sample it. initTestCase() runs first and loads the four programs the tests share.
 * Image rows count downward while normals and light directions have y up, so several expectations
 * carry a sign flip.
 */
#include "shader_test_util.h"
#include "test_support.h"

#include "pipeline/gpu.h"
#include "pipeline/image.h"
#include "pipeline/uniform_layouts.h"

#include <QFile>
#include <QRegularExpression>
#include <QtTest>

#include <cmath>
#include <functional>

using namespace vuredare;
using vuredare::test::normalAt;
using vuredare::test::pixelAt;
using vuredare::test::renderedPixels;
using vuredare::test::shippedProgram;

namespace {

constexpr double kTwoPi = 6.283185307179586;

// A height field with its exact derivatives; y counts rows downward.
struct HeightField {
    // Heights should stay within 0..1, the range toWord() can store. The slopes are changes per
    // texel, so they compare directly with what a kernel measures between neighbours.
    std::function<double(double, double)> height;
    std::function<double(double, double)> slopeX;
    std::function<double(double, double)> slopeY;
};

// The three amplitudes add up to 0.45, so heights stay between 0.05 and 0.95 and toWord() never
// clamps them. A clamped height would be flat where slopeX and slopeY still report a slope.
HeightField sumOfSines()
{
    return {
        [](double x, double y) {
            return 0.5 + 0.2 * std::sin(kTwoPi * x / 64 + 0.3) + 0.15 * std::sin(kTwoPi * y / 48 + 1.1)
                 + 0.1 * std::sin(kTwoPi * (x + y) / 80);
        },
        [](double x, double y) {
            // Chain rule: each sine's amplitude times its phase step per texel. The first term
            // peaks at about 0.0196; the diagonal wave, which enters both slopes, adds at most
            // 0.0079.
            return 0.2 * kTwoPi / 64 * std::cos(kTwoPi * x / 64 + 0.3) + 0.1 * kTwoPi / 80 * std::cos(kTwoPi * (x + y) / 80);
        },
        [](double x, double y) {
            return 0.15 * kTwoPi / 48 * std::cos(kTwoPi * y / 48 + 1.1)
                 + 0.1 * kTwoPi / 80 * std::cos(kTwoPi * (x + y) / 80);
        },
    };
}

// Repeats every 48 columns and 40 rows.
double tileableHeight(int x, int y)
{
    // Column 48 is two turns of the first wave and one of the diagonal; row 40 is two turns of the
    // second and one of the diagonal. The opposite edges therefore join smoothly. The divisors
    // 48.0 and 40.0 keep the diagonal term out of integer division.
    return 0.5 + 0.2 * std::sin(kTwoPi * x / 24 + 0.4) + 0.15 * std::cos(kTwoPi * y / 20 + 0.2)
         + 0.1 * std::sin(kTwoPi * (x / 48.0 + y / 40.0));
}

// Clamping comes before the conversion, because a value past 65535 would not fit the word. Halves
// round away from zero: 0.5 becomes 32767.5 and then 32768.
quint16 toWord(double value)
{
    return quint16(std::lround(std::clamp(value, 0.0, 1.0) * 65535));
}

QImage greyImage16(int width, int height, const std::function<double(int, int)>& heightAt)
{
    // Sixteen bits per channel keep small slopes measurable: 0.004 per texel is about 262 steps
    // here, but just one step of an 8-bit channel.
    QImage image(width, height, QImage::Format_RGBA64);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            const quint16 grey = toWord(heightAt(x, y));
            // fromRgba64() defaults alpha to its maximum, so the height image is opaque.
            image.setPixelColor(x, y, QColor::fromRgba64(grey, grey, grey));
        }
    return image;
}

// Renders a program at the height image's own size, one output pixel per texel.
QImage renderOver(const ProgramPtr& program, QSize size, const std::function<void(ShaderInstance&)>& configure,
                  PixelDepth depth = PixelDepth::Bits8)
{
    // The instance lives for one render, so no uniform or sampler carries over from an earlier
    // test. configure() has to run before the draw reads them.
    ShaderInstance shader(program);
    configure(shader);
    return renderedPixels(shader, size, depth);
}

QImage normalMap(const ProgramPtr& program, const QImage& height, const NormalSettings& settings,
                 PixelDepth depth = PixelDepth::Bits8)
{
    // The size passed to the uniforms is the image's own, which renderOver() also uses for the
    // output. That makes output pixel (x, y) correspond to height texel (x, y).
    const ImagePtr input = Image::fromPixels(height);
    const QImage output = renderOver(
        program, height.size(),
        [&](ShaderInstance& shader) { applyNormalUniforms(shader, input, QSizeF(height.size()), settings); }, depth);
    // Disposed after the render, since the draw still samples it.
    input->dispose();
    return output;
}

// The gain the program applies to the true per-texel slope (the 3x3 Sobel sum).
constexpr double kSobelGain = 8;

// Sobel weights 1, 2, 1 add up to 4 across a distance of two texels, hence the gain of 8. Ground
// rising to the right faces left, so x is negated; y would be too, but rows count down and normals
// up, which cancels it. Slopes 0.004 and 0.002 at strength 10 give (-0.32, 0.16, 1), normalised to
// about (-0.301, 0.151, 0.942).
QVector3D expectedNormal(double slopeX, double slopeY, const NormalSettings& settings)
{
    const double signX = settings.invertX ? -1 : 1;
    const double signY = settings.invertY ? -1 : 1;
    const double gain = kSobelGain * settings.strength;
    return QVector3D(float(-slopeX * gain * signX), float(slopeY * gain * signY), 1.0f).normalized();
}

// atan2 of the cross and dot products stays exact for tiny angles, where
// acos of a float dot product would not.
double angleDegrees(QVector3D a, QVector3D b)
{
    // Widening to double keeps the small differences of products in the cross product. Neither
    // vector needs unit length, since both lengths scale the two atan2 arguments alike.
    const double ax = a.x(), ay = a.y(), az = a.z(), bx = b.x(), by = b.y(), bz = b.z();
    const double cross = std::hypot(ay * bz - az * by, az * bx - ax * bz, ax * by - ay * bx);
    const double dot = ax * bx + ay * by + az * bz;
    return std::atan2(cross, dot) * 180.0 / M_PI;
}

// Both values are in degrees.
struct AngularError {
    double mean = 0;
    double max = 0;
};

// `margin` leaves out the border, where the edge handling rather than the field decides the
// normal. Texels are compared at the integer coordinates at which greyImage16() sampled the field.
AngularError errorAgainst(const QImage& normals, const HeightField& field, const NormalSettings& settings, int margin)
{
    AngularError error;
    int count = 0;
    for (int y = margin; y < normals.height() - margin; ++y)
        for (int x = margin; x < normals.width() - margin; ++x) {
            const double angle = angleDegrees(normalAt(normals, x, y),
                                              expectedNormal(field.slopeX(x, y), field.slopeY(x, y), settings));
            error.mean += angle;
            error.max = std::max(error.max, angle);
            ++count;
        }
    // Until here `mean` holds the sum. An image no larger than twice the margin would leave the
    // count at 0 and the mean NaN, which fails a check of the form mean < bound.
    error.mean /= count;
    return error;
}

// Copy of `image` grown by `border` texels on every side, filled by wrapping
// around or by repeating the edge texels.
QImage padded(const QImage& image, int border, bool wrap)
{
    QImage grown(image.width() + 2 * border, image.height() + 2 * border, image.format());
    // The remainder of a negative number is negative in C++, so n is added before the second
    // remainder. For i = -1 and n = 48, wrapping gives 47 and clamping gives 0.
    auto source = [wrap](int i, int n) { return wrap ? ((i % n) + n) % n : std::clamp(i, 0, n - 1); };
    for (int y = 0; y < grown.height(); ++y)
        for (int x = 0; x < grown.width(); ++x)
            grown.setPixelColor(x, y,
                                image.pixelColor(source(x - border, image.width()), source(y - border, image.height())));
    return grown;
}

// Mean grey of the 3 x 3 pixels around a point.
double brightnessAround(const QImage& image, QPoint centre)
{
    // Averaging nine pixels keeps one rounded or noisy pixel from deciding a comparison. The
    // centre must lie at least one pixel inside the image, and alpha is left out of the mean.
    double sum = 0;
    for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx) {
            const QVector4D colour = pixelAt(image, centre.x() + dx, centre.y() + dy);
            sum += (colour.x() + colour.y() + colour.z()) / 3;
        }
    return sum / 9;
}

QImage flatColour(QSize size, QColor colour)
{
    QImage image(size, QImage::Format_RGBA8888);
    image.fill(colour);
    return image;
}

// An untilted normal (0, 0, 1) stored in bytes: zero maps to 127.5, which rounds to 128, and one
// maps to 255.
const QColor kFlatNormal(128, 128, 255);

// The shipped source with each variant line turned into a reading of its slot
// at run time, the way the programs were written before their variants:
// one program that branches and loops on uniforms.
ProgramPtr runTimeSlotsProgram(const QString& asset)
{
    QFile file(assetFilePath(asset));
    if (!file.open(QIODevice::ReadOnly))
        return nullptr;
    // MultilineOption lets ^ and $ match at each line of the source. The groups capture the macro
    // name, the lowest and highest value, and the uniform that supplies it.
    static const QRegularExpression variantLine(QStringLiteral(R"(^#pragma variant (\w+) (\d+)\.\.(\d+) from (\w+)$)"),
                                                QRegularExpression::MultilineOption);
    QString source = QString::fromUtf8(file.readAll());
    // Without a variant line the replacement would change nothing, and the comparison would set a
    // program against itself. Returning null makes the calling test fail instead.
    if (!variantLine.match(source).hasMatch())
        return nullptr;
    // A line `NAME 0..4 from slot` becomes a macro NAME that expands to clamp(int(floor(slot +
    // 0.5)), 0, 4). The uniform is a float, so adding 0.5 before floor picks the nearest whole
    // number.
    source.replace(variantLine, QStringLiteral(R"(#define \1 clamp(int(floor(\4 + 0.5)), \2, \3))"));
    auto program = FragmentProgram::compile(source, asset + QStringLiteral(" with run-time slots"));
    // The caller sees just a null program, so the compile error is logged here.
    if (!program.ok())
        qWarning("%s", qPrintable(program.error()));
    return program.ok() ? program.value() : nullptr;
}

// Every channel different and changing from texel to texel, alpha too.
QImage colourNoise(QSize size, QImage::Format format)
{
    QImage image(size, format);
    // A fixed start value gives both programs, and repeated runs, the same pixels.
    quint32 state = 12345;
    auto next = [&state] {
        // Unsigned arithmetic wraps modulo 2^32, which the generator relies on. The upper half is
        // returned because the low bits of such a generator repeat after short periods.
        state = state * 1664525u + 1013904223u;
        return quint16(state >> 16);
    };
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Separate declarators are evaluated left to right. Calling next() four times inside
            // the argument list would leave the order, and so the image, up to the compiler.
            const quint16 r = next(), g = next(), b = next(), a = next();
            image.setPixelColor(x, y, QColor::fromRgba64(r, g, b, a));
        }
    return image;
}

} // namespace

// Qt Test runs the private slots in declaration order and calls a test once for each row its _data
// slot adds. initTestCase() is special: it runs before the tests, and if it fails none of them
// runs.
class TestNormalMap : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();

    void matchesAnalyticNormals_data();
    void matchesAnalyticNormals();
    void gradientSigns_data();
    void gradientSigns();
    void kernelsGiveTrueSlope_data();
    void kernelsGiveTrueSlope();
    void kernelSizeSetsFootprint_data();
    void kernelSizeSetsFootprint();
    void edgesWrapOrClamp_data();
    void edgesWrapOrClamp();
    void channelSelection_data();
    void channelSelection();
    void sixteenBitHeightIsSmoother();

    void variantsMatchRunTimeSlots_data();
    void variantsMatchRunTimeSlots();

    void displacementFollowsFormula_data();
    void displacementFollowsFormula();
    void displacementUsesLuminance();

    void sphereFacesTheLight_data();
    void sphereFacesTheLight();
    void sphereIsTransparentOutside();
    void sphereCarriesNormalImage_data();
    void sphereCarriesNormalImage();
    void materialShowsBumpsFacingTheLight_data();
    void materialShowsBumpsFacingTheLight();
    void materialKeepsBaseAlpha();

private:
    // Set once in initTestCase() and then just read. Uniforms belong to the ShaderInstance of each
    // render, so sharing a program does not tie the tests together.
    ProgramPtr normalProgram_;
    ProgramPtr displacementProgram_;
    ProgramPtr lightingProgram_;
    ProgramPtr materialProgram_;
};

void TestNormalMap::initTestCase()
{
    vuredare::test::headlessContext();
    normalProgram_ = shippedProgram(QStringLiteral("shaders/normal_map.frag"));
    displacementProgram_ = shippedProgram(QStringLiteral("shaders/displacement_map.frag"));
    lightingProgram_ = shippedProgram(QStringLiteral("shaders/lighting_preview.frag"));
    materialProgram_ = shippedProgram(QStringLiteral("shaders/material_preview.frag"));
    // Stops the whole run here, so the tests can use the programs without checking for null.
    QVERIFY(normalProgram_ && displacementProgram_ && lightingProgram_ && materialProgram_);
}

void TestNormalMap::matchesAnalyticNormals_data()
{
    QTest::addColumn<bool>("invertY");
    QTest::newRow("OpenGL Y+") << false;
    QTest::newRow("DirectX Y-") << true;
}

void TestNormalMap::matchesAnalyticNormals()
{
    QFETCH(bool, invertY);
    const HeightField field = sumOfSines();
    const QImage height = greyImage16(200, 160, [&](int x, int y) { return field.height(x, y); });
    NormalSettings settings;
    // Strength 8 makes the total gain 64. The steepest x slope, about 0.0275, then becomes 1.76
    // against a z of 1, a tilt of about 60 degrees, so steep normals are tested as well as shallow
    // ones.
    settings.strength = 8;
    settings.invertY = invertY;
    // An 8-bit output would add its own rounding to the measured angle.
    const QImage normals = normalMap(normalProgram_, height, settings, PixelDepth::Bits16);
    QVERIFY(!normals.isNull());
    const AngularError error = errorAgainst(normals, field, settings, 4);
    // The bounds leave room for the kernel itself: a difference taken across two texels falls
    // about 0.3 % short of the true slope of a sine with a 48-texel period.
    QVERIFY2(error.mean < 0.5 && error.max < 2.0,
             qPrintable(QStringLiteral("mean %1, max %2 degrees").arg(error.mean).arg(error.max)));
}

void TestNormalMap::gradientSigns_data()
{
    QTest::addColumn<QPoint>("rise"); // direction the height rises in, y down the image
    QTest::addColumn<bool>("invertX");
    QTest::addColumn<bool>("invertY");
    QTest::addColumn<int>("red"); // -1 below 0.5, 0 at 0.5, +1 above
    QTest::addColumn<int>("green");
    // Ground that rises to the right faces left, so red drops below one half.
    QTest::newRow("rises right") << QPoint(1, 0) << false << false << -1 << 0;
    QTest::newRow("rises left") << QPoint(-1, 0) << false << false << 1 << 0;
    QTest::newRow("rises right, red inverted") << QPoint(1, 0) << true << false << 1 << 0;
    // Inverting the other axis must leave this one alone; the last row checks the same for red.
    QTest::newRow("rises right, green inverted") << QPoint(1, 0) << false << true << -1 << 0;
    // The upper flank of a bump rises toward the bottom and faces up.
    QTest::newRow("rises toward bottom, OpenGL") << QPoint(0, 1) << false << false << 0 << 1;
    QTest::newRow("rises toward top, OpenGL") << QPoint(0, -1) << false << false << 0 << -1;
    QTest::newRow("rises toward bottom, DirectX") << QPoint(0, 1) << false << true << 0 << -1;
    QTest::newRow("rises toward top, DirectX") << QPoint(0, -1) << false << true << 0 << 1;
    QTest::newRow("rises toward top, red inverted") << QPoint(0, -1) << true << false << 0 << -1;
}

void TestNormalMap::gradientSigns()
{
    QFETCH(QPoint, rise);
    QFETCH(bool, invertX);
    QFETCH(bool, invertY);
    QFETCH(int, red);
    QFETCH(int, green);
    // A plane that changes by 0.01 per texel. The offset of 16 keeps all four directions within
    // 0.03 and 0.65, so the clamp in toWord() does not flatten any part of it.
    const QImage height = greyImage16(32, 32, [&](int x, int y) { return 0.5 + 0.01 * (rise.x() * x + rise.y() * y - 16); });
    NormalSettings settings;
    settings.invertX = invertX;
    settings.invertY = invertY;
    const QImage normals = normalMap(normalProgram_, height, settings);
    QVERIFY(!normals.isNull());
    const QVector4D colour = pixelAt(normals, 16, 16);
    // An 8-bit zero is stored as 128, or 0.502, not exactly one half. The band from 0.49 to 0.51
    // counts it as level.
    auto side = [](float channel) { return channel < 0.49f ? -1 : channel > 0.51f ? 1 : 0; };
    QCOMPARE(side(colour.x()), red);
    QCOMPARE(side(colour.y()), green);
    QVERIFY(colour.z() > 0.5f);
    QCOMPARE(colour.w(), 1.0f);
}

void TestNormalMap::kernelsGiveTrueSlope_data()
{
    QTest::addColumn<double>("kernelScale");
    // The scale is the kernel's reach in texels, so the side is 2 * scale + 1.
    QTest::newRow("3x3") << 1.0;
    QTest::newRow("5x5") << 2.0;
    QTest::newRow("7x7") << 3.0;
}

void TestNormalMap::kernelsGiveTrueSlope()
{
    QFETCH(double, kernelScale);
    // On a plane the slope is the same at any distance, so all three kernels must find the same
    // one. Heights end at 0.386, below the clamp.
    const QImage height = greyImage16(32, 32, [](int x, int y) { return 0.2 + 0.004 * x + 0.002 * y; });
    NormalSettings settings;
    settings.strength = 10;
    settings.kernelScale = kernelScale;
    const QImage normals = normalMap(normalProgram_, height, settings, PixelDepth::Bits16);
    QVERIFY(!normals.isNull());
    // expectedNormal() uses the 3x3 gain for each row, so this fails if a larger kernel is not
    // scaled down to that gain. Even the 7x7 kernel at (16, 16) reads texels 13 to 19, clear of
    // the edges.
    const double angle = angleDegrees(normalAt(normals, 16, 16), expectedNormal(0.004, 0.002, settings));
    QVERIFY2(angle < 0.05, qPrintable(QString::number(angle)));
}

void TestNormalMap::kernelSizeSetsFootprint_data()
{
    kernelsGiveTrueSlope_data();
}

// A single raised texel tilts exactly the normals its kernel reaches.
void TestNormalMap::kernelSizeSetsFootprint()
{
    QFETCH(double, kernelScale);
    // With the peak at 7 of 0..14, the largest footprint covers 4 to 10 and stays off the border,
    // where clamping or wrapping would blur the result.
    const QImage height = greyImage16(15, 15, [](int x, int y) { return x == 7 && y == 7 ? 1.0 : 0.0; });
    NormalSettings settings;
    settings.kernelScale = kernelScale;
    const QImage normals = normalMap(normalProgram_, height, settings);
    QVERIFY(!normals.isNull());
    // Grows into the bounding box of the tilted texels; uniting with a null QRect yields the other
    // one. Flat texels inside the box do not matter, such as the peak itself, where opposite
    // neighbours cancel.
    QRect tilted;
    for (int y = 0; y < normals.height(); ++y)
        for (int x = 0; x < normals.width(); ++x)
            if (normals.pixelColor(x, y) != kFlatNormal)
                tilted |= QRect(x, y, 1, 1);
    // Scale 3 gives side 7 and a box that starts at 7 - 3 = 4.
    const int side = 2 * int(kernelScale) + 1;
    QCOMPARE(tilted, QRect(7 - int(kernelScale), 7 - int(kernelScale), side, side));
}

void TestNormalMap::edgesWrapOrClamp_data()
{
    QTest::addColumn<double>("kernelScale");
    QTest::addColumn<bool>("seamless");
    for (double scale : {1.0, 2.0, 3.0})
        for (bool seamless : {false, true})
            QTest::addRow("kernel %d, %s", int(scale), seamless ? "seamless" : "clamped") << scale << seamless;
}

// The edges of a map must equal the inside of a map made from a copy that
// continues the image across its edges: by wrapping when seamless, by
// repeating the edge texels otherwise.
void TestNormalMap::edgesWrapOrClamp()
{
    QFETCH(double, kernelScale);
    QFETCH(bool, seamless);
    // Exactly one period of tileableHeight() each way, so the wrapped copy has no step at the
    // seam.
    const QImage height = greyImage16(48, 40, tileableHeight);
    NormalSettings settings;
    settings.kernelScale = kernelScale;
    settings.strength = 6;
    settings.seamless = seamless;
    const QImage direct = normalMap(normalProgram_, height, settings);

    // The reach of the 7x7 kernel. A thinner border would let the padded image's own edge handling
    // leak into the part compared below.
    const int border = 3;
    // The border already holds the continued texels, so the second render needs no wrapping of its
    // own.
    NormalSettings clamped = settings;
    clamped.seamless = false;
    const QImage continued = normalMap(normalProgram_, padded(height, border, seamless), clamped);
    QVERIFY(!direct.isNull() && !continued.isNull());
    // Both renders read the same texel values at matching positions, so the bytes must be equal
    // with no tolerance.
    QCOMPARE(continued.copy(border, border, height.width(), height.height()), direct);

    // The fixture is one where the choice shows.
    NormalSettings other = settings;
    // If both modes gave the same picture, the comparison above would pass without testing the
    // edge mode.
    other.seamless = !seamless;
    QVERIFY(normalMap(normalProgram_, height, other) != direct);
}

void TestNormalMap::channelSelection_data()
{
    QTest::addColumn<int>("channel");
    QTest::addColumn<double>("slopeX");
    QTest::addColumn<double>("slopeY");
    // Red rises by 0.01 and blue falls by 0.006 per column, green rises by 0.008 per row.
    // Weighted, that is about 0.0023 across and 0.0047 down.
    QTest::newRow("luminance") << 0 << (0.299 * 0.01 - 0.114 * 0.006) << 0.587 * 0.008;
    QTest::newRow("red") << 1 << 0.01 << 0.0;
    QTest::newRow("green") << 2 << 0.0 << 0.008;
    QTest::newRow("blue") << 3 << -0.006 << 0.0;
    QTest::newRow("alpha") << 4 << 0.0 << -0.005;
}

void TestNormalMap::channelSelection()
{
    QFETCH(int, channel);
    QFETCH(double, slopeX);
    QFETCH(double, slopeY);
    // Each channel has its own ramp, so reading the wrong one gives a different normal. Alpha
    // varies too, which means colours multiplied by alpha would also show wrong slopes.
    QImage height(32, 32, QImage::Format_RGBA64);
    for (int y = 0; y < 32; ++y)
        for (int x = 0; x < 32; ++x)
            height.setPixelColor(x, y,
                                 QColor::fromRgba64(toWord(0.2 + 0.01 * x), toWord(0.1 + 0.008 * y), toWord(0.9 - 0.006 * x),
                                                    toWord(0.3 + 0.005 * (31 - y))));
    NormalSettings settings;
    settings.strength = 10;
    settings.channel = channel;
    const QImage normals = normalMap(normalProgram_, height, settings, PixelDepth::Bits16);
    QVERIFY(!normals.isNull());
    const double angle = angleDegrees(normalAt(normals, 16, 16), expectedNormal(slopeX, slopeY, settings));
    QVERIFY2(angle < 0.1, qPrintable(QString::number(angle)));
}

void TestNormalMap::sixteenBitHeightIsSmoother()
{
    const HeightField field = sumOfSines();
    const QImage deep = greyImage16(200, 160, [&](int x, int y) { return field.height(x, y); });
    // Rounds heights to steps of 1/255, about 0.004. The steepest slope is 0.027 per texel, so
    // neighbouring texels differ by just a few of these steps and the normals turn uneven.
    const QImage shallow = deep.convertToFormat(QImage::Format_RGBA8888);
    NormalSettings settings;
    settings.strength = 10;
    const AngularError deepError = errorAgainst(normalMap(normalProgram_, deep, settings, PixelDepth::Bits16), field,
                                                settings, 4);
    const AngularError shallowError = errorAgainst(normalMap(normalProgram_, shallow, settings, PixelDepth::Bits16), field,
                                                   settings, 4);
    // A relative bound: output depth, settings and field are the same on both sides, so the
    // difference comes from the input's depth alone.
    QVERIFY2(deepError.mean < 0.5 * shallowError.mean,
             qPrintable(QStringLiteral("16-bit %1, 8-bit %2 degrees").arg(deepError.mean).arg(shallowError.mean)));
}

void TestNormalMap::variantsMatchRunTimeSlots_data()
{
    QTest::addColumn<QString>("asset");
    QTest::addColumn<QList<double>>("slotValues"); // from slot 2 on; 0 and 1 are the size
    QTest::addColumn<bool>("sixteenBit");
    for (bool sixteenBit : {false, true}) {
        const char* depth = sixteenBit ? "16-bit" : "8-bit";
        // Three kernels, five channels and two edge modes make 30 rows for each depth; the
        // displacement program adds two more.
        for (double kernel : {1.0, 2.0, 3.0})
            for (int channel = 0; channel <= 4; ++channel)
                for (double seamless : {0.0, 1.0})
                    QTest::addRow("normal %gx, channel %d, seamless %g, %s", 2 * kernel + 1, channel, seamless, depth)
                        << QStringLiteral("shaders/normal_map.frag")
                        << QList<double>{3.5, -1.0, 1.0, double(channel), kernel, seamless} << sixteenBit;
        for (double invert : {0.0, 1.0})
            QTest::addRow("displacement, invert %g, %s", invert, depth)
                << QStringLiteral("shaders/displacement_map.frag") << QList<double>{1.7, 2.5, invert} << sixteenBit;
    }
}

// Fixing slots when the program is compiled changes no byte of what it draws.
void TestNormalMap::variantsMatchRunTimeSlots()
{
    QFETCH(QString, asset);
    QFETCH(QList<double>, slotValues);
    QFETCH(bool, sixteenBit);
    const ProgramPtr variants = shippedProgram(asset);
    const ProgramPtr runTime = runTimeSlotsProgram(asset);
    QVERIFY(variants && runTime);
    // Confirms that the two sides really differ in kind: the shipped program was compiled into
    // several variants, the rewritten one into a single program.
    QVERIFY(variants->variantCount() > 1);
    QCOMPARE(runTime->variantCount(), 1);

    const QSize size(37, 23);
    const ImagePtr height = Image::fromPixels(
        colourNoise(size, sixteenBit ? QImage::Format_RGBA64 : QImage::Format_RGBA8888));
    // Slots are set by index rather than through the apply functions, so both programs receive
    // exactly the same numbers.
    auto draw = [&](const ProgramPtr& program) {
        return renderOver(
            program, size,
            [&](ShaderInstance& shader) {
                shader.setFloat(0, size.width());
                shader.setFloat(1, size.height());
                // Slots 0 and 1 were filled with the size, so list entry 0 goes to slot 2.
                for (int slot = 0; slot < slotValues.size(); ++slot)
                    shader.setFloat(slot + 2, slotValues[slot]);
                shader.setImageSampler(0, height);
            },
            sixteenBit ? PixelDepth::Bits16 : PixelDepth::Bits8);
    };
    const QImage fixed = draw(variants);
    const QImage reference = draw(runTime);
    // Both draws sample this image, so it can go no earlier.
    height->dispose();
    // Two failed renders would be two null images, and those compare equal.
    QVERIFY(!fixed.isNull());
    QCOMPARE(fixed, reference);
}

void TestNormalMap::displacementFollowsFormula_data()
{
    QTest::addColumn<double>("exponent");
    QTest::addColumn<double>("contrast");
    QTest::addColumn<bool>("invert");
    QTest::newRow("identity") << 1.0 << 1.0 << false;
    QTest::newRow("squared") << 2.0 << 1.0 << false;
    QTest::newRow("root and contrast") << 0.5 << 1.5 << false;
    QTest::newRow("strong contrast inverted") << 1.0 << 2.5 << true;
    QTest::newRow("cubed, soft contrast, inverted") << 3.0 << 0.5 << true;
}

void TestNormalMap::displacementFollowsFormula()
{
    QFETCH(double, exponent);
    QFETCH(double, contrast);
    QFETCH(bool, invert);
    // One pixel for each 8-bit grey level, so the formula is checked over its whole input range.
    QImage ramp(256, 1, QImage::Format_RGBA8888);
    for (int x = 0; x < 256; ++x)
        ramp.setPixelColor(x, 0, QColor(x, x, x));
    const ImagePtr input = Image::fromPixels(ramp);
    HeightSettings settings{exponent, contrast, invert};
    const QImage output = renderOver(displacementProgram_, ramp.size(), [&](ShaderInstance& shader) {
        applyHeightUniforms(shader, input, QSizeF(ramp.size()), settings);
    });
    input->dispose();
    QVERIFY(!output.isNull());
    for (int x = 0; x < 256; ++x) {
        // Contrast pivots on 0.5, and the clamp comes before the inversion. Level 0 at contrast
        // 2.5 gives -0.75, clamps to 0 and inverts to 1. Without the clamp, inverting would give
        // 1.75.
        double expected = std::clamp((std::pow(x / 255.0, exponent) - 0.5) * contrast + 0.5, 0.0, 1.0);
        if (invert)
            expected = 1 - expected;
        const QColor pixel = output.pixelColor(x, 0);
        // One level of tolerance covers rounding on the GPU. The other channels must match red
        // exactly.
        QVERIFY2(std::abs(pixel.red() - expected * 255) <= 1.0, qPrintable(QStringLiteral("at %1").arg(x)));
        QCOMPARE(pixel.green(), pixel.red());
        QCOMPARE(pixel.blue(), pixel.red());
        QCOMPARE(pixel.alpha(), 255);
    }
}

void TestNormalMap::displacementUsesLuminance()
{
    const QImage colours = flatColour(QSize(2, 2), QColor(255, 0, 0));
    const ImagePtr input = Image::fromPixels(colours);
    const QImage output = renderOver(displacementProgram_, colours.size(), [&](ShaderInstance& shader) {
        applyHeightUniforms(shader, input, QSizeF(colours.size()), HeightSettings{});
    });
    input->dispose();
    // Also relies on default HeightSettings leaving the value unchanged: 76.245 rounds to 76.
    QCOMPARE(output.pixelColor(1, 1), QColor(76, 76, 76)); // 0.299 * 255
}

namespace {

// The normal image may be smaller than the output; the tests spread a 4 x 4 one over the whole
// sphere.
QImage litSphere(const ProgramPtr& program, const QImage& normals, QSize size, QPointF lightDir)
{
    const ImagePtr normalImage = Image::fromPixels(normals);
    LightSettings light;
    light.lightDir = lightDir;
    const QImage output = renderOver(program, size, [&](ShaderInstance& shader) {
        applyLightUniforms(shader, QSizeF(size), light);
        shader.setImageSampler(0, normalImage);
    });
    normalImage->dispose();
    return output;
}

// Base colour goes to sampler 0 and normals to sampler 1, unlike litSphere(), where the normals
// are sampler 0. The output takes the size of the base.
QImage litMaterial(const ProgramPtr& program, const QImage& base, const QImage& normals, QPointF lightDir)
{
    const ImagePtr baseImage = Image::fromPixels(base);
    const ImagePtr normalImage = Image::fromPixels(normals);
    LightSettings light;
    light.lightDir = lightDir;
    const QImage output = renderOver(program, base.size(), [&](ShaderInstance& shader) {
        applyLightUniforms(shader, QSizeF(base.size()), light);
        shader.setImageSampler(0, baseImage);
        shader.setImageSampler(1, normalImage);
    });
    baseImage->dispose();
    normalImage->dispose();
    return output;
}

} // namespace

void TestNormalMap::sphereFacesTheLight_data()
{
    QTest::addColumn<QPointF>("lightDir");
    QTest::addColumn<QPoint>("lit"); // y up, as the light direction
    QTest::newRow("right") << QPointF(0.9, 0) << QPoint(1, 0);
    QTest::newRow("left") << QPointF(-0.9, 0) << QPoint(-1, 0);
    QTest::newRow("top") << QPointF(0, 0.9) << QPoint(0, 1);
    QTest::newRow("bottom") << QPointF(0, -0.9) << QPoint(0, -1);
}

void TestNormalMap::sphereFacesTheLight()
{
    QFETCH(QPointF, lightDir);
    QFETCH(QPoint, lit);
    const QImage sphere = litSphere(lightingProgram_, flatColour(QSize(4, 4), kFlatNormal), QSize(64, 64), lightDir);
    QVERIFY(!sphere.isNull());
    const QPoint centre(32, 32);
    // y is negated because `lit` points up and rows count down: light from the top reads row 12 as
    // the lit side and row 52 as the dark one. Both lie inside the radius of 32.
    const QPoint reach(lit.x() * 20, -lit.y() * 20);
    const double litSide = brightnessAround(sphere, centre + reach);
    const double darkSide = brightnessAround(sphere, centre - reach);
    QVERIFY2(litSide > darkSide + 0.2, qPrintable(QStringLiteral("%1 vs %2").arg(litSide).arg(darkSide)));
}

void TestNormalMap::sphereIsTransparentOutside()
{
    // Radius 32, centred in a 96 x 64 rectangle.
    const QImage sphere = litSphere(lightingProgram_, flatColour(QSize(4, 4), kFlatNormal), QSize(96, 64), QPointF(0.9, 0));
    QVERIFY(!sphere.isNull());
    // The last two points are not corners: (10, 32) is 38 pixels from the centre and (18, 2) about
    // 42.
    for (QPoint outside : {QPoint(0, 0), QPoint(95, 0), QPoint(0, 63), QPoint(95, 63), QPoint(10, 32), QPoint(18, 2)})
        QCOMPARE(sphere.pixelColor(outside).alpha(), 0);
    // At distances of 28 and 30 these lie just inside the rim, where coverage must still be full.
    for (QPoint inside : {QPoint(48, 32), QPoint(20, 32), QPoint(48, 2)})
        QCOMPARE(sphere.pixelColor(inside).alpha(), 255);
    // Row 12 crosses the rim near x = 23. At least one pixel there must be partly transparent, or
    // the edge is not smoothed.
    bool softRim = false;
    for (int x = 0; x < 48; ++x) {
        const int alpha = sphere.pixelColor(x, 12).alpha();
        softRim |= alpha > 0 && alpha < 255;
    }
    QVERIFY(softRim);
}

void TestNormalMap::sphereCarriesNormalImage_data()
{
    QTest::addColumn<QColor>("tilted");
    QTest::addColumn<QPointF>("lightDir");
    QTest::addColumn<bool>("brighter");
    // Bytes decode as 2 * v / 255 - 1: 204 gives 0.6, 128 about 0 and 230 about 0.8, a unit
    // vector.
    const QColor east(204, 128, 230);  // (0.6, 0, 0.8)
    const QColor north(128, 204, 230); // (0, 0.6, 0.8)
    QTest::newRow("east tilt, light right") << east << QPointF(0.9, 0) << true;
    QTest::newRow("east tilt, light left") << east << QPointF(-0.9, 0) << false;
    QTest::newRow("north tilt, light top") << north << QPointF(0, 0.9) << true;
    QTest::newRow("north tilt, light bottom") << north << QPointF(0, -0.9) << false;
}

// At the sphere's centre the surface faces the viewer, so a tilted normal
// image turns the centre toward or away from the light.
void TestNormalMap::sphereCarriesNormalImage()
{
    QFETCH(QColor, tilted);
    QFETCH(QPointF, lightDir);
    QFETCH(bool, brighter);
    const QSize size(64, 64);
    const QPoint centre(32, 32);
    // The flat sphere under the same light is the baseline, so the test does not depend on how
    // bright the light is.
    const double flat = brightnessAround(litSphere(lightingProgram_, flatColour(QSize(4, 4), kFlatNormal), size, lightDir),
                                         centre);
    const double bumped = brightnessAround(litSphere(lightingProgram_, flatColour(QSize(4, 4), tilted), size, lightDir),
                                           centre);
    QVERIFY2(brighter ? bumped > flat + 0.05 : bumped < flat - 0.05,
             qPrintable(QStringLiteral("%1 vs flat %2").arg(bumped).arg(flat)));
}

void TestNormalMap::materialShowsBumpsFacingTheLight_data()
{
    QTest::addColumn<bool>("invertY");
    QTest::addColumn<QPointF>("lightDir");
    QTest::addColumn<QPoint>("lit"); // image direction from the bump's top, y down
    QTest::newRow("OpenGL, light from top") << false << QPointF(0, 0.9) << QPoint(0, -1);
    QTest::newRow("OpenGL, light from bottom") << false << QPointF(0, -0.9) << QPoint(0, 1);
    QTest::newRow("OpenGL, light from right") << false << QPointF(0.9, 0) << QPoint(1, 0);
    // The previews read OpenGL maps, so a DirectX map looks lit from below.
    QTest::newRow("DirectX, light from top") << true << QPointF(0, 0.9) << QPoint(0, 1);
}

// A bump made into a normal map and lit in the material preview is bright
// on its flank that faces the light.
void TestNormalMap::materialShowsBumpsFacingTheLight()
{
    QFETCH(bool, invertY);
    QFETCH(QPointF, lightDir);
    QFETCH(QPoint, lit);
    // A Gaussian with a sigma of 8 texels. The squares are integers, and the floating-point
    // divisor keeps the quotient exact enough for exp().
    const QImage bump = greyImage16(
        64, 64, [](int x, int y) { return 0.8 * std::exp(-((x - 32) * (x - 32) + (y - 32) * (y - 32)) / (2.0 * 8 * 8)); });
    NormalSettings settings;
    settings.strength = 8;
    settings.invertY = invertY;
    const QImage normals = normalMap(normalProgram_, bump, settings);
    // On a white base, brightness differences come from the lighting alone.
    const QImage material = litMaterial(materialProgram_, flatColour(bump.size(), Qt::white), normals, lightDir);
    QVERIFY(!material.isNull());
    const QPoint centre(32, 32);
    // One sigma from the top, where a Gaussian is steepest: about 0.06 per texel here. `lit` is
    // already in image direction, so no sign flip is needed.
    const double facing = brightnessAround(material, centre + lit * 8);
    const double away = brightnessAround(material, centre - lit * 8);
    QVERIFY2(facing > away + 0.2, qPrintable(QStringLiteral("%1 vs %2").arg(facing).arg(away)));
}

void TestNormalMap::materialKeepsBaseAlpha()
{
    const QImage base = flatColour(QSize(4, 4), QColor(200, 100, 50, 51));
    const QImage lit = litMaterial(materialProgram_, base, flatColour(QSize(4, 4), kFlatNormal), QPointF(0.9, 0));
    QVERIFY(!lit.isNull());
    QCOMPARE(lit.pixelColor(2, 2).alpha(), 51);
    // The order of the base's channels must survive the lighting, 200 red against 50 blue.
    QVERIFY(lit.pixelColor(2, 2).red() > lit.pixelColor(2, 2).blue());
}

// Runs with a QCoreApplication and no GUI application. The generated moc file is included below
// because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestNormalMap)
#include "tst_normal_map.moc"
