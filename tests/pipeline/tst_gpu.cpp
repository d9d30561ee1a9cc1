/*
 * Checks the GPU layer by drawing small pictures and reading their pixels back. A typical test
 * wraps a GLSL body with fragment, compiles it, sets float slots and samplers on a ShaderInstance,
 * draws it with rendered and compares values that can be worked out by hand. initTestCase asks for
 * the context first, since compiling and drawing need one. An Image holds a texture until dispose
 * is called, and its counters span the whole process, so tests dispose what they make and compare
 * counts with a value taken beforehand.
 */
#include "shader_test_util.h"
#include "test_support.h"

#include "pipeline/gpu.h"
#include "pipeline/image.h"
#include "pipeline/uniform_layouts.h"

#include <QtTest>

#include <cmath>

using namespace vuredare;
using vuredare::test::loadShippedProgram;
using vuredare::test::pixelAt;

namespace {

// GLSL wants #version ahead of everything else, so the bodies leave it out, along with v_uv and
// fragColor. Uniforms and variant lines go at the head of the body.
QString fragment(const char* body)
{
    return QStringLiteral("#version 330 core\nin vec2 v_uv;\nout vec4 fragColor;\n") + QLatin1String(body);
}

// Turns a compile error into a null program and a warning, so that QVERIFY(program) fails with the
// reason in the log. Tests that expect an error call FragmentProgram::compile themselves. The name
// given here is part of the warnings that outOfRangeSlotIsIgnoredWithWarning waits for.
ProgramPtr compiled(const QString& source)
{
    auto program = FragmentProgram::compile(source, QStringLiteral("test program"));
    if (!program.ok())
        qWarning("%s", qPrintable(program.error()));
    return program.ok() ? program.value() : nullptr;
}

// Width and height stay doubles because rounding and clamping are renderToImage's part and are
// tested through this helper. The caller has to dispose the image; null means that the draw failed
// and the reason was logged.
ImagePtr rendered(const ShaderInstance& shader, double width, double height, PixelDepth depth = PixelDepth::Bits8)
{
    auto image = renderToImage(shader, width, height, depth);
    if (!image.ok())
        qWarning("%s", qPrintable(image.error()));
    return image.ok() ? image.value() : nullptr;
}

QImage solid(QImage::Format format, QColor colour)
{
    QImage image(1, 1, format);
    image.fill(colour);
    return image;
}

// Writes the sample straight into the scan line, in the machine's byte order, so the exact 16-bit
// value arrives without a colour conversion.
QImage grey16(quint16 value)
{
    QImage image(1, 1, QImage::Format_Grayscale16);
    *reinterpret_cast<quint16*>(image.scanLine(0)) = value;
    return image;
}

} // namespace

class TestGpu : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { vuredare::test::headlessContext(); }

    void shippedProgramsCompile_data();
    void shippedProgramsCompile();
    void compileErrorCarriesCompilerLog();
    void unsupportedUniformIsRefused();
    void slotAndSamplerCounting_data();
    void slotAndSamplerCounting();
    void slotsFollowDeclarationOrder();
    void samplersBindByIndex();
    void outOfRangeSlotIsIgnoredWithWarning();
    void slotChoosesVariant_data();
    void slotChoosesVariant();
    void variantLinesMultiply();
    void badVariantLineIsRefused_data();
    void badVariantLineIsRefused();
    void brokenVariantFailsItsDraw();
    void uvRunsFromTopLeft();
    void imageRendersUpright_data();
    void imageRendersUpright();
    void renderSizeRoundsAndClamps_data();
    void renderSizeRoundsAndClamps();
    void emptyRenderIsRefused_data();
    void emptyRenderIsRefused();
    void sixteenBitRenderKeepsPrecision();
    void fromPixelsFormats_data();
    void fromPixelsFormats();
    void disposeCountsOnceAndFlagsRepeats();
    void aRenderKeptOnTheGpuCopiesBackTexelForTexel_data();
    void aRenderKeptOnTheGpuCopiesBackTexelForTexel();
    void opaqueGreyIsFoundExactly_data();
    void opaqueGreyIsFoundExactly();
    void anOpaqueGreyImageMapsAsItsRgbaTexelsDo_data();
    void anOpaqueGreyImageMapsAsItsRgbaTexelsDo();
};

void TestGpu::shippedProgramsCompile_data()
{
    QTest::addColumn<QString>("asset");
    QTest::addColumn<int>("floatSlots");
    QTest::addColumn<int>("samplers");
    // For the normal map the choices multiply to 3 * 5 * 2 * 2 = 60, close to the limit of 64 that
    // badVariantLineIsRefused checks: one more two-way choice would make 120.
    QTest::addColumn<int>("variants");
    // Normal map: three kernels, five channels, two edge modes, plain or packed grey.
    QTest::newRow("normal map") << "shaders/normal_map.frag" << 9 << 1 << 60;
    QTest::newRow("lighting preview") << "shaders/lighting_preview.frag" << 7 << 1 << 1;
    QTest::newRow("material preview") << "shaders/material_preview.frag" << 7 << 2 << 1;
    QTest::newRow("displacement map") << "shaders/displacement_map.frag" << 5 << 1 << 2;
}

void TestGpu::shippedProgramsCompile()
{
    QFETCH(QString, asset);
    QFETCH(int, floatSlots);
    QFETCH(int, samplers);
    QFETCH(int, variants);
    auto program = loadShippedProgram(asset);
    QVERIFY2(program.ok(), qPrintable(program.error()));
    QCOMPARE(program.value()->name(), asset);
    QCOMPARE(program.value()->floatSlotCount(), floatSlots);
    QCOMPARE(program.value()->samplerCount(), samplers);
    QCOMPARE(program.value()->variantCount(), variants);
}

// Looks for parts of the message, not the whole text, because the log comes from the driver and
// its wording varies.
void TestGpu::compileErrorCarriesCompilerLog()
{
    auto program = FragmentProgram::compile(fragment("void main() { fragColor = vec4(notDeclaredAnywhere); }"),
                                            QStringLiteral("broken.frag"));
    QVERIFY(!program.ok());
    QVERIFY2(program.error().contains(QLatin1String("broken.frag")), qPrintable(program.error()));
    // The compiler's own log names the offending identifier.
    QVERIFY2(program.error().contains(QLatin1String("notDeclaredAnywhere")), qPrintable(program.error()));
}

// An int uniform is valid GLSL, so the refusal has to come from FragmentProgram and not from the
// GL compiler. The message must quote the declaration, which leads the reader to the line.
void TestGpu::unsupportedUniformIsRefused()
{
    auto program = FragmentProgram::compile(fragment("uniform int uMode;\nvoid main() { fragColor = vec4(uMode); }"),
                                            QStringLiteral("int.frag"));
    QVERIFY(!program.ok());
    QVERIFY2(program.error().contains(QLatin1String("uniform int uMode")), qPrintable(program.error()));
}

// Float slots count components, not uniforms: float, vec2, vec3 and vec4 take 1 + 2 + 3 + 4 = 10.
// Samplers are counted apart. Uniforms the body does not use still count, although GL may drop
// them from the linked program, so the numbers have to follow the source with its comments left
// out.
void TestGpu::slotAndSamplerCounting_data()
{
    QTest::addColumn<QString>("source");
    QTest::addColumn<int>("floatSlots");
    QTest::addColumn<int>("samplers");
    QTest::newRow("none") << fragment("void main() { fragColor = vec4(1.0); }") << 0 << 0;
    QTest::newRow("every width") << fragment("uniform float a;\nuniform vec2 b;\nuniform vec3 c;\nuniform vec4 d;\n"
                                             "void main() { fragColor = vec4(a + b.x + c.x + d.x); }")
                                 << 10 << 0;
    QTest::newRow("unused still counts") << fragment("uniform vec2 uSize;\nuniform float unused;\nuniform float used;\n"
                                                     "void main() { fragColor = vec4(used); }")
                                         << 4 << 0;
    QTest::newRow("samplers apart") << fragment("uniform sampler2D s0;\nuniform float a;\nuniform sampler2D s1;\n"
                                                "void main() { fragColor = texture(s1, v_uv) * a; }")
                                    << 1 << 2;
    QTest::newRow("comments ignored") << fragment("// uniform float gone;\n/* uniform vec4 alsoGone; */\n"
                                                  "uniform highp float kept;\nvoid main() { fragColor = vec4(kept); }")
                                      << 1 << 0;
}

void TestGpu::slotAndSamplerCounting()
{
    QFETCH(QString, source);
    QFETCH(int, floatSlots);
    QFETCH(int, samplers);
    const ProgramPtr program = compiled(source);
    QVERIFY(program);
    QCOMPARE(program->floatSlotCount(), floatSlots);
    QCOMPARE(program->samplerCount(), samplers);
}

void TestGpu::slotsFollowDeclarationOrder()
{
    // The unused uniform takes slot 0, so the used values start at slot 1.
    const ProgramPtr program = compiled(fragment("uniform float unused;\nuniform float a;\nuniform vec2 b;\n"
                                                 "uniform float c;\nvoid main() { fragColor = vec4(a, b, c); }"));
    QVERIFY(program);
    // Slots run on through the components: unused is 0, a is 1, b takes 2 and 3, and c is 4. An
    // unknown name gives -1.
    QCOMPARE(program->floatSlotOf("a"), 1);
    QCOMPARE(program->floatSlotOf("c"), 4);
    QCOMPARE(program->floatSlotOf("missing"), -1);
    ShaderInstance shader(program);
    const double values[] = {0.9, 0.1, 0.3, 0.6, 0.8};
    for (int slot = 0; slot < 5; ++slot)
        shader.setFloat(slot, values[slot]);
    const ImagePtr image = rendered(shader, 1, 1, PixelDepth::Bits16);
    QVERIFY(image);
    const QVector4D pixel = pixelAt(image->pixels(), 0, 0);
    // Each channel shows the slot one above its own index, so red is 0.1 and alpha is 0.8. The
    // tolerance of 1e-4 needs the 16-bit target with steps of about 1.5e-5; 8-bit steps are about
    // 0.004.
    for (int channel = 0; channel < 4; ++channel)
        QVERIFY2(std::abs(pixel[channel] - values[channel + 1]) < 1e-4, qPrintable(QString::number(channel)));
    image->dispose();
}

void TestGpu::samplersBindByIndex()
{
    const ProgramPtr program = compiled(
        fragment("uniform sampler2D first;\nuniform sampler2D second;\n"
                 "void main() { fragColor = vec4(texture(first, v_uv).r, texture(second, v_uv).g, 0.0, 1.0); }"));
    QVERIFY(program);
    const ImagePtr red = Image::fromPixels(solid(QImage::Format_RGBA8888, QColor(200, 0, 0)));
    const ImagePtr green = Image::fromPixels(solid(QImage::Format_RGBA8888, QColor(0, 100, 0)));
    ShaderInstance shader(program);
    // Sampler indices follow the declarations, from 0. The shader takes red from the first and
    // green from the second; bound the other way round, both would read 0 and the pixel would be
    // black.
    shader.setImageSampler(0, red);
    shader.setImageSampler(1, green);
    const ImagePtr image = rendered(shader, 1, 1);
    QVERIFY(image);
    QCOMPARE(image->pixels().pixelColor(0, 0), QColor(200, 100, 0));
    for (const ImagePtr& used : {red, green, image})
        used->dispose();
}

void TestGpu::outOfRangeSlotIsIgnoredWithWarning()
{
    const ProgramPtr program = compiled(fragment("uniform float a;\nvoid main() { fragColor = vec4(a); }"));
    QVERIFY(program);
    ShaderInstance shader(program);
    // Has to stand before the call that warns. Qt Test matches the text and also fails the test if
    // the warning does not come. Slot 1 is one past this program's single slot, and it has no
    // sampler at all.
    QTest::ignoreMessage(QtWarningMsg, "test program has no float slot 1");
    shader.setFloat(1, 5.0);
    QTest::ignoreMessage(QtWarningMsg, "test program has no sampler 0");
    shader.setImageSampler(0, nullptr);
    QCOMPARE(shader.floatAt(0), 0.0);
}

void TestGpu::slotChoosesVariant_data()
{
    // The column holds doubles, so rows say 1.0 and not 1; Qt Test stops on a value of another
    // type. Slots round to the nearest integer, halves up, and are held to 1..4. As 1e30 does not
    // fit an int, it has to be limited before it is converted.
    QTest::addColumn<double>("slot");
    QTest::addColumn<int>("variant");
    QTest::newRow("first") << 1.0 << 1;
    QTest::newRow("middle") << 2.0 << 2;
    QTest::newRow("last") << 4.0 << 4;
    QTest::newRow("rounds down") << 2.4 << 2;
    QTest::newRow("half rounds up") << 2.5 << 3;
    QTest::newRow("below the range") << -7.0 << 1;
    QTest::newRow("above the range") << 1e30 << 4;
    QTest::newRow("not a number") << qQNaN() << 1;
}

// The variant's value reaches the source as a constant; the slot itself is
// never read by the program.
void TestGpu::slotChoosesVariant()
{
    QFETCH(double, slot);
    QFETCH(int, variant);
    // Dividing by 8 keeps the colour within the 0 to 1 an image can store: variant 3 is drawn as
    // 0.375, and 0.375 * 8 gives 3 back.
    const ProgramPtr program = compiled(fragment("uniform float uPick;\n#pragma variant PICK 1..4 from uPick\n"
                                                 "void main() { fragColor = vec4(float(PICK) / 8.0); }"));
    QVERIFY(program);
    QCOMPARE(program->floatSlotCount(), 1);
    QCOMPARE(program->variantCount(), 4);
    ShaderInstance shader(program);
    shader.setFloat(0, slot);
    const ImagePtr image = rendered(shader, 1, 1, PixelDepth::Bits16);
    QVERIFY(image);
    QCOMPARE(qRound(pixelAt(image->pixels(), 0, 0).x() * 8), variant);
    image->dispose();
}

void TestGpu::variantLinesMultiply()
{
    // The second variant line has spaces before and after its hash sign and must be read like the
    // first. Three values of A times two of C give 6 variants. Slot 0 is a, 1 and 2 are b, and 3
    // is c.
    const ProgramPtr program = compiled(
        fragment("uniform float a;\nuniform vec2 b;\nuniform float c;\n"
                 "#pragma variant A 0..2 from a\n  #  pragma   variant C 0..1 from c\n"
                 "void main() { fragColor = vec4(float(A) / 4.0, float(C) / 4.0, b.x, 1.0); }"));
    QVERIFY(program);
    QCOMPARE(program->variantCount(), 6);
    for (int a = 0; a <= 2; ++a)
        for (int c = 0; c <= 1; ++c) {
            ShaderInstance shader(program);
            shader.setFloat(0, a);
            shader.setFloat(1, 0.5); // b keeps its slots and its value in every variant
            shader.setFloat(3, c);
            const ImagePtr image = rendered(shader, 1, 1, PixelDepth::Bits16);
            QVERIFY(image);
            const QVector4D pixel = pixelAt(image->pixels(), 0, 0);
            QCOMPARE(qRound(pixel.x() * 4), a);
            QCOMPARE(qRound(pixel.y() * 4), c);
            QVERIFY(std::abs(pixel.z() - 0.5f) < 1e-3);
            image->dispose();
        }
}

// The column named holds a piece the message must contain: the broken rule or the uniform at
// fault. A variant needs a plain float uniform, while uElse is not declared, uPair is a vec2 and
// uImage a sampler. The range 0..99 would make 100 variants.
void TestGpu::badVariantLineIsRefused_data()
{
    QTest::addColumn<QString>("line");
    QTest::addColumn<QString>("named");
    QTest::newRow("no range") << "#pragma variant PICK from uPick"
                              << "is not of the form";
    QTest::newRow("range backwards") << "#pragma variant PICK 3..1 from uPick"
                                     << "is not of the form";
    QTest::newRow("no such uniform") << "#pragma variant PICK 0..1 from uElse"
                                     << "uElse";
    QTest::newRow("vector uniform") << "#pragma variant PICK 0..1 from uPair"
                                    << "uPair";
    QTest::newRow("sampler") << "#pragma variant PICK 0..1 from uImage"
                             << "uImage";
    QTest::newRow("too many") << "#pragma variant PICK 0..99 from uPick"
                              << "more than 64 variants";
}

void TestGpu::badVariantLineIsRefused()
{
    QFETCH(QString, line);
    QFETCH(QString, named);
    // The body does not use PICK and is valid without the line under test, so a refusal must be
    // due to that line.
    const QString source = fragment("uniform float uPick;\nuniform vec2 uPair;\nuniform sampler2D uImage;\n") + line
                         + QStringLiteral("\nvoid main() { fragColor = vec4(uPick, uPair, 1.0); }");
    auto program = FragmentProgram::compile(source, QStringLiteral("variants.frag"));
    QVERIFY(!program.ok());
    QVERIFY2(program.error().contains(QLatin1String("variants.frag")), qPrintable(program.error()));
    QVERIFY2(program.error().contains(named), qPrintable(program.error()));
}

// Only a fresh instance's variant is compiled at load; another that does not
// compile fails the draw that asks for it, every time, with the compiler's log.
void TestGpu::brokenVariantFailsItsDraw()
{
    const ProgramPtr program = compiled(fragment("uniform float uPick;\n#pragma variant PICK 0..1 from uPick\n"
                                                 "void main() {\n#if PICK == 1\n  fragColor = brokenOnlyHere;\n#else\n"
                                                 "  fragColor = vec4(1.0);\n#endif\n}"));
    QVERIFY(program);
    // Slots start at 0, so this instance asks for variant 0, whose #else branch is valid.
    ShaderInstance shader(program);
    const ImagePtr good = rendered(shader, 1, 1);
    QVERIFY(good);
    good->dispose();
    shader.setFloat(0, 1.0);
    // Calls renderToImage directly to get at the error. The second attempt shows that a failed
    // variant is not taken for a ready one on the next draw.
    for (int attempt = 0; attempt < 2; ++attempt) {
        auto image = renderToImage(shader, 1, 1);
        QVERIFY(!image.ok());
        QVERIFY2(image.error().contains(QLatin1String("brokenOnlyHere")), qPrintable(image.error()));
    }
}

void TestGpu::uvRunsFromTopLeft()
{
    const ProgramPtr program = compiled(fragment("void main() { fragColor = vec4(v_uv, 0.0, 1.0); }"));
    QVERIFY(program);
    // v_uv is taken at pixel centres. In 4 x 2 pixels the first lies at 0.5 / 4 = 0.125 and 0.5 /
    // 2 = 0.25, the last at 3.5 / 4 = 0.875 and 1.5 / 2 = 0.75. With the rows in GL's bottom-up
    // order, the two y values would trade places.
    const ImagePtr image = rendered(ShaderInstance(program), 4, 2, PixelDepth::Bits16);
    QVERIFY(image);
    const QVector4D topLeft = pixelAt(image->pixels(), 0, 0);
    const QVector4D bottomRight = pixelAt(image->pixels(), 3, 1);
    QVERIFY(std::abs(topLeft.x() - 0.125f) < 1e-3 && std::abs(topLeft.y() - 0.25f) < 1e-3);
    QVERIFY(std::abs(bottomRight.x() - 0.875f) < 1e-3 && std::abs(bottomRight.y() - 0.75f) < 1e-3);
    image->dispose();
}

void TestGpu::imageRendersUpright_data()
{
    QTest::addColumn<bool>("sixteenBit");
    QTest::newRow("8-bit") << false;
    QTest::newRow("16-bit") << true;
}

void TestGpu::imageRendersUpright()
{
    QFETCH(bool, sixteenBit);
    QImage source(3, 2, sixteenBit ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    // Red grows with x and green with y, so a flip, a mirroring or swapped channels would change
    // the picture. Alpha drops below opaque as x grows, so colours multiplied by alpha on the way
    // would show too.
    for (int y = 0; y < source.height(); ++y)
        for (int x = 0; x < source.width(); ++x)
            source.setPixelColor(x, y, QColor::fromRgba64(x * 20000 + 1, y * 30000 + 7, 40000 + x * y, 65535 - x * 1000));
    const ImagePtr input = Image::fromPixels(source);
    const ProgramPtr program = compiled(fragment("uniform sampler2D s;\nvoid main() { fragColor = texture(s, v_uv); }"));
    QVERIFY(program);
    ShaderInstance shader(program);
    shader.setImageSampler(0, input);
    const ImagePtr output = rendered(shader, 3, 2, sixteenBit ? PixelDepth::Bits16 : PixelDepth::Bits8);
    QVERIFY(output);
    QCOMPARE(output->isHighPrecision(), sixteenBit);
    // Compared with the input's pixels and not with source, as both have then been through Image.
    // At equal size each output pixel samples the centre of one texel, so even linear filtering
    // would mix nothing in.
    QCOMPARE(output->pixels(), input->pixels());
    input->dispose();
    output->dispose();
}

// A positive size that would round to 0 is raised to 1. Each side is held to 2048 by itself: 3000
// is cut to it, and 2048.4 merely rounds down to it.
void TestGpu::renderSizeRoundsAndClamps_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QSize>("expected");
    QTest::newRow("half rounds up") << 2.5 << 1.5 << QSize(3, 2);
    QTest::newRow("below half rounds down") << 2.49 << 7.0 << QSize(2, 7);
    QTest::newRow("too small becomes 1") << 0.2 << 0.3 << QSize(1, 1);
    QTest::newRow("too large is clamped") << 3000.0 << 2048.4 << QSize(2048, 2048);
}

void TestGpu::renderSizeRoundsAndClamps()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QSize, expected);
    const ProgramPtr program = compiled(fragment("void main() { fragColor = vec4(1.0); }"));
    QVERIFY(program);
    const ImagePtr image = rendered(ShaderInstance(program), width, height);
    QVERIFY(image);
    QCOMPARE(QSize(image->width(), image->height()), expected);
    QCOMPARE(image->pixels().size(), expected);
    QCOMPARE(image->pixels().pixelColor(expected.width() - 1, expected.height() - 1), QColor(Qt::white));
    image->dispose();
}

// Zero, negative and not-a-number sizes are refused, unlike the 0.2 of renderSizeRoundsAndClamps,
// which becomes 1. One bad side is enough, and the message repeats both numbers as they were
// passed.
void TestGpu::emptyRenderIsRefused_data()
{
    QTest::addColumn<double>("width");
    QTest::addColumn<double>("height");
    QTest::addColumn<QString>("reason");
    QTest::newRow("0 x 0") << 0.0 << 0.0 << "cannot render an empty image (0 × 0)";
    QTest::newRow("no height") << 300.0 << 0.0 << "cannot render an empty image (300 × 0)";
    QTest::newRow("negative") << -5.0 << 1.0 << "cannot render an empty image (-5 × 1)";
    QTest::newRow("not a number") << qQNaN() << 4.0 << "cannot render an empty image (nan × 4)";
}

void TestGpu::emptyRenderIsRefused()
{
    QFETCH(double, width);
    QFETCH(double, height);
    QFETCH(QString, reason);
    const ProgramPtr program = compiled(fragment("void main() { fragColor = vec4(1.0); }"));
    QVERIFY(program);
    // A refused render must not leave an image behind that nobody could dispose.
    const int liveBefore = Image::liveCount();
    const auto image = renderToImage(ShaderInstance(program), width, height);
    QVERIFY(!image.ok());
    QCOMPARE(image.error(), reason);
    QCOMPARE(Image::liveCount(), liveBefore);
}

void TestGpu::sixteenBitRenderKeepsPrecision()
{
    const ProgramPtr program = compiled(fragment("uniform float a;\nvoid main() { fragColor = vec4(a); }"));
    QVERIFY(program);
    ShaderInstance shader(program);
    const double value = 0.123456;
    shader.setFloat(0, value);
    const ImagePtr deep = rendered(shader, 1, 1, PixelDepth::Bits16);
    const ImagePtr shallow = rendered(shader, 1, 1, PixelDepth::Bits8);
    QVERIFY(deep && shallow);
    QCOMPARE(deep->pixels().format(), QImage::Format_RGBA64);
    QCOMPARE(shallow->pixels().format(), QImage::Format_RGBA8888);
    // 0.123456 * 65535 = 8090.69 is stored as 8091, off by about 5e-6 and so within one 16-bit
    // step. The 8-bit value 31 / 255 = 0.1216 would be off by about 0.0019.
    QVERIFY(std::abs(pixelAt(deep->pixels(), 0, 0).x() - value) < 1.0 / 65535);
    QCOMPARE(shallow->pixels().pixelColor(0, 0).red(), 31); // 0.123456 * 255 = 31.48
    deep->dispose();
    shallow->dispose();
}

void TestGpu::fromPixelsFormats_data()
{
    QTest::addColumn<QImage>("source");
    QTest::addColumn<bool>("highPrecision");
    QTest::addColumn<QColor>("expected");
    // A premultiplied source comes out straight: half-transparent pure red stays 255 red.
    QTest::newRow("premultiplied 8-bit") << solid(QImage::Format_ARGB32_Premultiplied, QColor(255, 0, 0, 128)) << false
                                         << QColor(255, 0, 0, 128);
    QTest::newRow("rgb 8-bit") << solid(QImage::Format_RGB888, QColor(10, 20, 30)) << false << QColor(10, 20, 30);
    QTest::newRow("grey 8-bit") << solid(QImage::Format_Grayscale8, QColor(90, 90, 90)) << false << QColor(90, 90, 90);
    // 1234 is no multiple of 257, the factor between 8-bit and 16-bit values, so a detour through
    // 8 bits would change it.
    QTest::newRow("grey 16-bit") << grey16(1234) << true << QColor::fromRgba64(1234, 1234, 1234);
    // With alpha at 4000 of 65535, colours of 1, 2 and 3 would round to 0 if they were multiplied
    // by alpha on the way, and could not be brought back.
    QTest::newRow("rgba 16-bit") << solid(QImage::Format_RGBA64, QColor::fromRgba64(1, 2, 3, 4000)) << true
                                 << QColor::fromRgba64(1, 2, 3, 4000);
}

void TestGpu::fromPixelsFormats()
{
    QFETCH(QImage, source);
    QFETCH(bool, highPrecision);
    QFETCH(QColor, expected);
    const ImagePtr image = Image::fromPixels(source);
    QCOMPARE(image->isHighPrecision(), highPrecision);
    QCOMPARE(image->pixels().format(), highPrecision ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    QCOMPARE(image->pixels().pixelColor(0, 0).rgba64(), expected.rgba64());
    image->dispose();
}

void TestGpu::disposeCountsOnceAndFlagsRepeats()
{
    const int liveBefore = Image::liveCount();
    const int repeatsBefore = Image::doubleDisposals();
    const ImagePtr image = Image::fromPixels(solid(QImage::Format_RGBA8888, Qt::blue));
    QCOMPARE(Image::liveCount(), liveBefore + 1);
    QVERIFY(image->texture() != 0);

    image->dispose();
    QVERIFY(image->isDisposed());
    QVERIFY(image->pixels().isNull());
    QCOMPARE(image->texture(), 0u);
    QCOMPARE(Image::liveCount(), liveBefore);
    QCOMPARE(Image::doubleDisposals(), repeatsBefore);

    // A repeat may raise the count of double disposals and nothing else. If it lowered the live
    // count again, it could cancel out an image leaked elsewhere.
    image->dispose();
    QCOMPARE(Image::liveCount(), liveBefore);
    QCOMPARE(Image::doubleDisposals(), repeatsBefore + 1);
}

void TestGpu::aRenderKeptOnTheGpuCopiesBackTexelForTexel_data()
{
    QTest::addColumn<bool>("seamless");
    QTest::addColumn<double>("kernelScale");
    QTest::newRow("3x3, clamped") << false << 1.0;
    QTest::newRow("7x7, seamless") << true << 3.0;
}

// What the canvas does while a zoomed view moves: the normal map rendered
// into a texture, then drawn by the image copy. Read back, it is the map that
// a render straight into an image gives, upright and texel for texel.
void TestGpu::aRenderKeptOnTheGpuCopiesBackTexelForTexel()
{
    QFETCH(bool, seamless);
    QFETCH(double, kernelScale);
    QImage height(37, 23, QImage::Format_RGBA8888);
    quint32 seed = 12345;
    for (int y = 0; y < height.height(); ++y)
        for (int x = 0; x < height.width(); ++x) {
            // Noise from a fixed seed gives the same picture on every run. The unsigned product
            // wraps at 2^32 by definition, and the top 8 bits are used because the low bits of
            // such a generator repeat in short cycles.
            seed = seed * 1664525u + 1013904223u;
            const int grey = int(seed >> 24);
            height.setPixel(x, y, qRgba(grey, 255 - grey, grey / 2, 255));
        }
    const ImagePtr input = Image::fromPixels(height);
    auto program = loadShippedProgram(QStringLiteral("shaders/normal_map.frag"));
    QVERIFY2(program.ok(), qPrintable(program.error()));
    ShaderInstance normal(program.value());
    NormalSettings settings;
    settings.seamless = seamless;
    settings.kernelScale = kernelScale;
    settings.strength = 4;
    applyNormalUniforms(normal, input, QSizeF(height.size()), settings);
    const ImagePtr direct = rendered(normal, height.width(), height.height());
    QVERIFY(direct);

    const int liveBefore = Image::liveCount();
    auto kept = renderToTexture(normal, height.width(), height.height());
    QVERIFY2(kept.ok(), qPrintable(kept.error()));
    // The images input and direct are already part of liveBefore, so the extra one is kept. Its
    // pixels are null because the result stays on the GPU; drawing it through the copy program
    // below is how its contents get checked.
    QCOMPARE(Image::liveCount(), liveBefore + 1);
    QCOMPARE(QSize(kept.value()->width(), kept.value()->height()), height.size());
    QVERIFY(kept.value()->pixels().isNull());

    auto copyProgram = compileImageCopyProgram();
    QVERIFY2(copyProgram.ok(), qPrintable(copyProgram.error()));
    ShaderInstance copy(copyProgram.value());
    copy.setImageSampler(0, kept.value());
    const ImagePtr copied = rendered(copy, height.width(), height.height());
    QVERIFY(copied);
    QCOMPARE(copied->pixels(), direct->pixels());

    copied->dispose();
    kept.value()->dispose();
    QCOMPARE(Image::liveCount(), liveBefore);
    input->dispose();
    direct->dispose();
}

void TestGpu::opaqueGreyIsFoundExactly_data()
{
    // The match must be exact: one step off in one channel, or an alpha of 254, already rules a
    // picture out. An opaque grey picture in ARGB32 is turned down as well, because of its format.
    QTest::addColumn<QImage>("pixels");
    QTest::addColumn<bool>("grey");
    QTest::newRow("grey 8-bit") << solid(QImage::Format_RGBA8888, QColor(90, 90, 90)) << true;
    QTest::newRow("grey 16-bit") << solid(QImage::Format_RGBA64, QColor::fromRgba64(1234, 1234, 1234)) << true;
    QTest::newRow("green off by one") << solid(QImage::Format_RGBA8888, QColor(90, 91, 90)) << false;
    QTest::newRow("blue off by one, 16-bit") << solid(QImage::Format_RGBA64, QColor::fromRgba64(7, 7, 8)) << false;
    QTest::newRow("not quite opaque") << solid(QImage::Format_RGBA8888, QColor(90, 90, 90, 254)) << false;
    QTest::newRow("not quite opaque, 16-bit") << solid(QImage::Format_RGBA64, QColor::fromRgba64(7, 7, 7, 65534)) << false;
    QTest::newRow("another format") << solid(QImage::Format_ARGB32, QColor(90, 90, 90)) << false;
}

void TestGpu::opaqueGreyIsFoundExactly()
{
    QFETCH(QImage, pixels);
    QFETCH(bool, grey);
    // A null image is the answer for a picture that is not opaque grey. Otherwise the channel must
    // hold the same value as the source's red, compared in 16-bit terms.
    const QImage channel = opaqueGreyChannel(pixels);
    QCOMPARE(!channel.isNull(), grey);
    if (grey)
        QCOMPARE(channel.pixelColor(0, 0).rgba64().red(), pixels.pixelColor(0, 0).rgba64().red());
}

void TestGpu::anOpaqueGreyImageMapsAsItsRgbaTexelsDo_data()
{
    QTest::addColumn<bool>("deep");
    QTest::addColumn<double>("kernelScale");
    QTest::addColumn<int>("channel");
    QTest::addColumn<bool>("seamless");
    for (const bool deep : {false, true})
        for (const double kernelScale : {1.0, 2.0, 3.0})
            for (const int channel : {0, 1, 4})
                for (const bool seamless : {false, true})
                    QTest::addRow("%s, kernel %g, channel %d%s", deep ? "16-bit" : "8-bit", kernelScale, channel,
                                  seamless ? ", seamless" : "")
                        << deep << kernelScale << channel << seamless;
}

// Uploaded as one channel, a grey height image gives the normal map that its
// RGBA texels give, byte for byte. The RGBA twin differs from it in one
// corner pixel only, which keeps it from being uploaded as grey; the maps
// are compared beyond that pixel's reach.
void TestGpu::anOpaqueGreyImageMapsAsItsRgbaTexelsDo()
{
    QFETCH(bool, deep);
    QFETCH(double, kernelScale);
    QFETCH(int, channel);
    QFETCH(bool, seamless);
    const QSize size(29, 19);
    QImage grey(size, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    quint32 seed = 777;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            seed = seed * 1664525u + 1013904223u;
            // The three channels get the same value and are reduced alike in the 8-bit image, so
            // the picture is grey at both depths.
            const quint16 value = quint16(seed >> 16);
            grey.setPixelColor(x, y, QColor::fromRgba64(value, value, value));
        }
    QImage twin = grey;
    // Red and blue still differ in 8 bits, where 100 becomes 0 and 300 becomes 1, so the twin is
    // not grey at either depth.
    twin.setPixelColor(0, 0, QColor::fromRgba64(100, 200, 300));
    // Without these two checks both inputs might be uploaded the same way, and the comparison
    // below would prove nothing.
    QVERIFY(!opaqueGreyChannel(grey).isNull());
    QVERIFY(opaqueGreyChannel(twin).isNull());

    auto program = loadShippedProgram(QStringLiteral("shaders/normal_map.frag"));
    QVERIFY2(program.ok(), qPrintable(program.error()));
    NormalSettings settings;
    settings.kernelScale = kernelScale;
    settings.channel = channel;
    settings.seamless = seamless;
    settings.strength = 3.7;
    QImage maps[2];
    for (int i = 0; i < 2; ++i) {
        const ImagePtr input = Image::fromPixels(i == 0 ? grey : twin);
        ShaderInstance normal(program.value());
        applyNormalUniforms(normal, input, QSizeF(size), settings);
        const ImagePtr map = rendered(normal, size.width(), size.height(), PixelDepth::Bits16);
        QVERIFY(map);
        // Taken before dispose, after which pixels() gives a null image.
        maps[i] = map->pixels();
        map->dispose();
        input->dispose();
    }

    // Scales 1, 2 and 3 read that many pixels to each side, so the changed corner affects
    // coordinates from 0 up to reach and, where edges wrap, the last reach ones too. For reach 3
    // and width 29 those are columns 0 to 3 and 26 to 28. A pixel is skipped when both its
    // coordinates are that near.
    const int reach = int(kernelScale);
    auto nearCorner = [&](int at, int side) { return at <= reach || (seamless && at >= side - reach); };
    int compared = 0;
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            if (nearCorner(x, size.width()) && nearCorner(y, size.height()))
                continue;
            if (maps[0].pixelColor(x, y).rgba64() != maps[1].pixelColor(x, y).rgba64())
                QFAIL(qPrintable(QStringLiteral("pixel %1, %2 differs").arg(x).arg(y)));
            ++compared;
        }
    // Guards against a mask that skips too much. At worst 7 columns by 7 rows are left out, 49 of
    // 551 pixels, and the remaining 502 are well above the 275 asked for.
    QVERIFY(compared > size.width() * size.height() / 2);
}

// Qt gets a QCoreApplication here and opens no window system, so drawing relies on the context
// that initTestCase asked for.
QTEST_GUILESS_MAIN(TestGpu)
#include "tst_gpu.moc"
