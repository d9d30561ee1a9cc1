// The batch tool: its command line, and the real executable on folders of
// good and bad files.

#include "base/asset_root.h"
#include "batch/batch_options.h"
#include "pipeline/photo_prep.h"
#include "pipeline/png_encoder.h"
#include "pipeline/settings.h"
#include "test_support.h"
#include "tool_run.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTemporaryDir>
#include <QtTest>

#include <cmath>

using namespace vuredare;
using namespace vuredare::batch;
using namespace vuredare::test;

// Test data tables pass their cells through Qt's meta-type system, so the optional depth in
// depthChoices_data has to be known to it. The macro specializes a Qt template and must stay at
// global scope, outside the namespace below.
Q_DECLARE_METATYPE(std::optional<vuredare::PixelDepth>)

namespace {

// Named relative to the asset root; assetFilePath turns it into a path the tool can open.
const QString kBrickAsset = QStringLiteral("assets/examples/brick_heightmap.png");

// Builds an opaque test image with red rising to the right, green rising downward and blue fixed
// at 128. The integer division never reaches 255: at width 4 the red values are 0, 63, 127 and
// 191. Both sides must be above zero for there to be any pixels.
QImage gradient(int width, int height)
{
    QImage image(width, height, QImage::Format_RGBA8888);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.setPixelColor(x, y, QColor(x * 255 / width, y * 255 / height, 128));
    return image;
}

// Computes the CRC-32 that PNG chunks carry, one bit at a time and without a table, which is fast
// enough for the 17 bytes it gets here. The register starts with all bits set and is inverted at
// the end, so empty input gives 0.
quint32 crc32(const QByteArray& bytes)
{
    quint32 crc = 0xFFFFFFFFu;
    for (const char byte : bytes) {
        // The cast matters where char is signed: a byte of 0x80 or more would otherwise be
        // sign-extended and flip the upper 24 bits of the register too.
        crc ^= quint8(byte);
        // Subtracting the low bit from zero gives a mask of all ones or all zeros, so the
        // polynomial is applied just when the bit shifted out is 1, without a branch.
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// Overwrites four existing bytes, highest first, as PNG stores its integers; the array must
// already reach at + 3. For example, 100000 is 0x000186A0 and becomes the bytes 00 01 86 A0.
void putBigEndian(QByteArray& bytes, int at, quint32 value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = char(value >> (24 - 8 * i));
}

// A small valid PNG whose header claims a size no image of this tool may have.
QByteArray pngClaimingSize(quint32 width, quint32 height)
{
    // Starting from a real encoded image keeps the rest of the file valid, so the claimed size is
    // the one thing a reader can object to.
    QByteArray png = encodePng(gradient(4, 4));
    // The type follows the 8-byte PNG signature and the 4-byte chunk length, hence 12. Width then
    // lies at 16, height at 20 and the CRC at 29.
    constexpr int kIhdrType = 12; // chunk type, then 13 bytes of data, then the CRC
    putBigEndian(png, kIhdrType + 4, width);
    putBigEndian(png, kIhdrType + 8, height);
    // Must come after both sizes are written, since the CRC covers the chunk type and its 13 data
    // bytes, but not the length before them. With the old CRC a decoder could reject the file as
    // corrupt before it looked at the size.
    putBigEndian(png, kIhdrType + 4 + 13, crc32(png.mid(kIhdrType, 4 + 13)));
    return png;
}

// Bits per channel, from the PNG's header.
int pngBitDepth(const QByteArray& png)
{
    // The bit depth follows the signature (8 bytes), length (4), type (4), width (4) and height
    // (4), so it is byte 24. Data too short to hold it gives 0, which equals neither 8 nor 16 and
    // so fails the tests' comparisons.
    return png.size() > 24 ? quint8(png[24]) : 0;
}

// The report's entry for the input with this file name.
QJsonObject reportFor(const QJsonObject& report, const QString& fileName)
{
    // Matches on the file name without its folder and returns the first hit, so inputs looked up
    // this way need distinct names within one run. An input missing from the report gives an empty
    // object; callers choose their default values so that this fails the test.
    for (const QJsonValue& file : report.value(QStringLiteral("files")).toArray())
        if (QFileInfo(file[QStringLiteral("input")].toString()).fileName() == fileName)
            return file.toObject();
    return {};
}

// A height field h = 0.5 + A sin(kx x) cos(ky y), periodic over the image, and
// the normal that the normal-map program's formula gives for its exact slope:
// normalize(-gx * G * strength, gy * G * strength, 1), rows counted downward.
struct WaveField {
    // The image is square, and its size also sets the wave lengths below.
    static constexpr int kSide = 256;
    // Heights stay between 0.3 and 0.7, well inside 0 to 1, so no crest is clipped and the exact
    // slope holds at every pixel.
    static constexpr double kAmplitude = 0.2;
    static constexpr double kStrength = 2.5; // the tool's default
    static constexpr double kGain = 8;       // G of the program's formula
    // Two whole waves across and three down fit the image, so the field continues smoothly over
    // its edges. The different counts make a mix-up of the x and y directions show as an error.
    double kx = 2 * M_PI * 2 / kSide;
    double ky = 2 * M_PI * 3 / kSide;

    double height(int x, int y) const { return 0.5 + kAmplitude * std::sin(kx * x) * std::cos(ky * y); }

    // Takes the derivatives of height() analytically, so the reference has no filter or rounding
    // error of an image in it. At (0, 0), gx is 0.2 * 0.0491 = 0.0098 and gy is 0; scaled by 8 *
    // 2.5, nx is -0.196, and the unit normal is about (-0.193, 0, 0.981).
    std::array<double, 3> normal(int x, int y) const
    {
        const double gx = kAmplitude * kx * std::cos(kx * x) * std::cos(ky * y);
        const double gy = -kAmplitude * ky * std::sin(kx * x) * std::sin(ky * y);
        // The signs differ because rows are counted downward while the map's green axis points up:
        // x is negated and y is not.
        const double nx = -gx * kGain * kStrength;
        const double ny = gy * kGain * kStrength;
        const double length = std::sqrt(nx * nx + ny * ny + 1);
        return {nx / length, ny / length, 1 / length};
    }

    // Samples the field into a grey image. The format decides how finely the heights are rounded:
    // in 8 bits a step is 1/255, about 0.0039, while the steepest change across one pixel in x is
    // only about 0.0098. That coarse rounding is what the 8-bit copy's normals suffer from.
    QImage image(QImage::Format format) const
    {
        QImage pixels(kSide, kSide, format);
        for (int y = 0; y < kSide; ++y)
            for (int x = 0; x < kSide; ++x)
                pixels.setPixelColor(x, y, QColor::fromRgbF(float(height(x, y)), float(height(x, y)), float(height(x, y))));
        return pixels;
    }

    // Mean angle in degrees between a normal map's normals and the exact ones.
    double meanAngularError(const QImage& map) const
    {
        // Brings 8-bit and 16-bit maps to one layout, so the same loop reads both. The map must
        // measure kSide by kSide, because the loops below take their limits from the field and not
        // from the image.
        const QImage deep = map.convertToFormat(QImage::Format_RGBA64);
        double sum = 0;
        for (int y = 0; y < kSide; ++y) {
            const QRgba64* row = reinterpret_cast<const QRgba64*>(deep.constScanLine(y));
            for (int x = 0; x < kSide; ++x) {
                // Undoes the storage of a normal's component as a colour: 0 stands for -1, 65535
                // for 1, and the middle of the range for 0.
                const double r = row[x].red() / 65535.0 * 2 - 1;
                const double g = row[x].green() / 65535.0 * 2 - 1;
                const double b = row[x].blue() / 65535.0 * 2 - 1;
                const auto exact = normal(x, y);
                // The exact normal already has length 1, so dividing by the length of the decoded
                // one is enough to make the dot product the cosine of the angle between them.
                const double dot = (r * exact[0] + g * exact[1] + b * exact[2]) / std::sqrt(r * r + g * g + b * b);
                // Rounding can push the cosine of two nearly equal directions just above 1, where
                // acos gives NaN, and a single NaN would spoil the whole sum.
                sum += std::acos(std::clamp(dot, -1.0, 1.0));
            }
        }
        return sum / (kSide * kSide) * 180 / M_PI;
    }
};

} // namespace

// Tests the tool on two levels. Some tests call parseCommandLine in this process and look at the
// parsed options; the others start the executable and check its exit code, output, JSON report and
// written files. Exit code 0 means success, 1 that an input or the start of the tool failed, and 2
// that the command line was refused. Slots ending in _data fill the rows for the slot of the same
// name. Tests that write files work in their own temporary folder, so they do not depend on one
// another.
class BatchTest : public QObject {
    Q_OBJECT

private slots:
    // The message column holds a part of the expected text. One row per option usually gives the
    // whole sentence with the option's name and value, and further rows for the same option give
    // just the range.
    void badCommandLinesAreRefusedWithTheOptionAndItsRange_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("message");
        // A plausible input goes into the rows about options, so that the option is the sole
        // reason for refusal and not a missing input.
        const QString in = QStringLiteral("in.png");
        // Wider than the app's slider (0.5 to 10): real textures need strengths down to 0.025.
        QTest::newRow("strength below") << QStringList{"--strength", "0.009", in}
                                        << "--strength: \"0.009\" is not allowed; the range is 0.01 to 100";
        QTest::newRow("strength zero") << QStringList{"--strength", "0", in} << "the range is 0.01 to 100";
        QTest::newRow("strength above") << QStringList{"--strength", "100.01", in} << "the range is 0.01 to 100";
        QTest::newRow("strength not a number") << QStringList{"--strength", "strong", in} << "the range is 0.01 to 100";
        // NaN compares false with both limits, so a check written as "below the minimum or above
        // the maximum" would let it through. Infinity in the next row is likewise a word that
        // number parsers may accept.
        QTest::newRow("strength NaN") << QStringList{"--strength", "nan", in} << "the range is 0.01 to 100";
        QTest::newRow("strength infinite") << QStringList{"--strength", "inf", in} << "the range is 0.01 to 100";
        QTest::newRow("radius") << QStringList{"--prep-radius", "33", in}
                                << "--prep-radius: \"33\" is not allowed; the range is 1 to 32";
        QTest::newRow("amount") << QStringList{"--prep-amount", "-0.1", in}
                                << "--prep-amount: \"-0.1\" is not allowed; the range is 0 to 1";
        QTest::newRow("smoothing") << QStringList{"--prep-smoothing", "1.5", in}
                                   << "--prep-smoothing: \"1.5\" is not allowed; the range is 0 to 1";
        QTest::newRow("contrast") << QStringList{"--prep-contrast", "0.4", in}
                                  << "--prep-contrast: \"0.4\" is not allowed; the range is 0.5 to 3";
        QTest::newRow("depth exponent") << QStringList{"--depth-exponent", "0.1", in}
                                        << "--depth-exponent: \"0.1\" is not allowed; the range is 0.2 to 3";
        QTest::newRow("contrast boost") << QStringList{"--depth-contrast", "2.6", in}
                                        << "--depth-contrast: \"2.6\" is not allowed; the range is 0.5 to 2.5";
        QTest::newRow("kernel") << QStringList{"--kernel", "4", in} << "--kernel: \"4\" is not allowed; use 3, 5 or 7";
        // The capital letter is the point: the accepted word is "red", and the words are matched
        // with their case.
        QTest::newRow("channel") << QStringList{"--height-channel", "Red", in}
                                 << "--height-channel: \"Red\" is not allowed; use luminance, red, green, blue or alpha";
        QTest::newRow("bit depth") << QStringList{"--depth", "12", in}
                                   << "--depth: \"12\" is not allowed; use auto, 8 or 16";
        QTest::newRow("max size zero") << QStringList{"--max-size", "0", in}
                                       << "--max-size: \"0\" is not allowed; the range is 1 to 16384";
        // One above 16384, the largest side a source may have, so this row pins the upper end of
        // the range exactly.
        QTest::newRow("max size above the largest source")
            << QStringList{"--max-size", "16385", in} << "--max-size: \"16385\" is not allowed; the range is 1 to 16384";
        // The text starts with a digit but is not a whole number; it must not be read as 2.
        QTest::newRow("max size not a number") << QStringList{"--max-size", "2k", in} << "the range is 1 to 16384";
        // One known name does not save the list, and the message quotes just the part that is
        // wrong.
        QTest::newRow("maps") << QStringList{"--maps", "normal,albedo", in} << "--maps: \"albedo\" is not a map";
        // An empty list is an error too; it means neither "no maps" nor the default pair.
        QTest::newRow("no maps") << QStringList{"--maps", "", in} << "--maps: \"\" is not a map";
        QTest::newRow("preset") << QStringList{"--preset", "directx", in} << "--preset: unknown preset \"directx\"";
        // The short form is typed, but the message names the option by its long form.
        QTest::newRow("jobs") << QStringList{"-j", "0", in} << "--jobs: \"0\" is not allowed; the range is 1 to 256";
        QTest::newRow("unknown option") << QStringList{"--strenght", "3", in} << "Unknown option 'strenght'.";
        // The option has to come last here. With the input after it, "in.png" would be taken as
        // the strength, and a different message would result.
        QTest::newRow("missing value") << QStringList{in, "--strength"} << "Missing value after '--strength'.";
        // A switch alone leaves the tool without anything to convert, which is refused like a bad
        // value.
        QTest::newRow("no input") << QStringList{"--force"} << "no INPUT given";
    }

    void badCommandLinesAreRefusedWithTheOptionAndItsRange()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, message);
        // The list has the shape of argv: the program's name takes the first place, and the
        // arguments follow it.
        const CommandLine line = parseCommandLine(QStringList{"vuredare-batch"} + arguments);
        QCOMPARE(line.action, CommandLine::Action::Reject);
        QVERIFY2(line.text.contains(message), qPrintable(line.text));
    }

    // The counterpart of the refusals above: both ends of a range belong to it. Prep values are
    // given here without --photo-prep, which is allowed; they are parsed and stored even while
    // that step is off.
    void rangeEndsAreAccepted()
    {
        const CommandLine low = parseCommandLine({"vuredare-batch", "--strength", "0.01", "--prep-radius", "1",
                                                  "--prep-amount", "0", "--depth-exponent", "0.2", "in.png"});
        QCOMPARE(low.action, CommandLine::Action::Run);
        QCOMPARE(low.options.settings.generator.strength, 0.01);
        const CommandLine high = parseCommandLine({"vuredare-batch", "--strength", "100", "--prep-radius", "32",
                                                   "--prep-contrast", "3", "--depth-contrast", "2.5", "in.png"});
        QCOMPARE(high.action, CommandLine::Action::Run);
        QCOMPARE(high.options.settings.generator.strength, 100.0);
        QCOMPARE(high.options.settings.prep.radius, 32.0);
    }

    // Pins the defaults one by one, so that a change to any of them has to be made here on purpose
    // as well.
    void withoutOptionsEverySettingHasTheAppsDefault()
    {
        const CommandLine line = parseCommandLine({"vuredare-batch", "a.png", "folder"});
        QCOMPARE(line.action, CommandLine::Action::Run);
        const BatchOptions& o = line.options;
        QCOMPARE(o.inputs, QStringList({"a.png", "folder"}));
        const Settings& s = o.settings;
        QCOMPARE(s.generator.strength, 2.5);
        QVERIFY(!s.generator.invertX && !s.generator.invertY && !s.generator.seamless);
        // Channel 0 is luminance, the default that the help text names.
        QCOMPARE(s.generator.channel, 0);
        // The scale counts kernel steps from the centre: size 3 is stored as 1.0, 5 as 2.0 and 7
        // as 3.0.
        QCOMPARE(s.generator.kernelScale, 1.0);
        // Photo prep is off, yet its values below are already set, so --photo-prep alone gives a
        // usable result.
        QVERIFY(!s.photoPrep);
        QCOMPARE(s.prep.radius, 6.0);
        QCOMPARE(s.prep.amount, 0.8);
        QCOMPARE(s.prep.smoothing, 0.1);
        QCOMPARE(s.prep.contrast, 1.1);
        QVERIFY(!s.prep.invert);
        QCOMPARE(s.height.depthExponent, 1.0);
        QCOMPARE(s.height.depthContrast, 1.0);
        QVERIFY(!s.height.depthInvert);
        QVERIFY(o.writeNormal && o.writeHeight);
        QVERIFY(!o.outDir && !o.force && !o.json && !o.recursive);
        QVERIFY(!o.depth); // each source's own
        // The default cap equals the largest side a source may have, so no accepted source is made
        // smaller by it.
        QCOMPARE(o.maxSize, kMaxSourceSide);
        QVERIFY(o.jobs >= 1 && o.jobs <= 4); // more files at once are no faster
    }

    // The generator, prep and height values differ from the defaults checked above, so an option
    // that is parsed but not stored makes its comparison fail.
    void everyOptionReachesItsSetting()
    {
        const CommandLine line = parseCommandLine({"vuredare-batch",
                                                   "--strength",
                                                   "7.5",
                                                   "--invert-x",
                                                   "--invert-y",
                                                   "--height-channel",
                                                   "alpha",
                                                   "--kernel",
                                                   "5",
                                                   "--seamless",
                                                   "--photo-prep",
                                                   "--prep-radius",
                                                   "12",
                                                   "--prep-amount",
                                                   "0.3",
                                                   "--prep-smoothing",
                                                   "0.6",
                                                   "--prep-contrast",
                                                   "2",
                                                   "--prep-invert",
                                                   "--depth-exponent",
                                                   "2",
                                                   "--depth-contrast",
                                                   "1.5",
                                                   "--invert-height",
                                                   "--maps",
                                                   "height",
                                                   "--out",
                                                   "maps",
                                                   "--depth",
                                                   "16",
                                                   "--max-size",
                                                   "2048",
                                                   "--force",
                                                   "--json",
                                                   "--recursive",
                                                   "-j",
                                                   "3",
                                                   "a.png"});
        QCOMPARE(line.action, CommandLine::Action::Run);
        const BatchOptions& o = line.options;
        const Settings& s = o.settings;
        QCOMPARE(s.generator.strength, 7.5);
        QVERIFY(s.generator.invertX && s.generator.invertY && s.generator.seamless);
        // Channels are numbered in the order of their words, from luminance at 0 to alpha at 4.
        QCOMPARE(s.generator.channel, 4);
        QCOMPARE(s.generator.kernelScale, 2.0);
        QVERIFY(s.photoPrep && s.prep.invert);
        QCOMPARE(s.prep.radius, 12.0);
        QCOMPARE(s.prep.amount, 0.3);
        QCOMPARE(s.prep.smoothing, 0.6);
        QCOMPARE(s.prep.contrast, 2.0);
        QCOMPARE(s.height.depthExponent, 2.0);
        QCOMPARE(s.height.depthContrast, 1.5);
        QVERIFY(s.height.depthInvert);
        // Naming one map replaces the default pair and is not added to it.
        QVERIFY(!o.writeNormal && o.writeHeight);
        // An unset folder compares as an empty string and fails the test in the ordinary way,
        // where reading an empty optional would not.
        QCOMPARE(o.outDir.value_or(QString()), QStringLiteral("maps"));
        QCOMPARE(o.depth, PixelDepth::Bits16);
        QCOMPARE(o.maxSize, 2048);
        QVERIFY(o.force && o.json && o.recursive);
        QCOMPARE(o.jobs, 3);
        // Photo prep reads the chosen channel; the normal-map program then reads its grey output.
        QCOMPARE(s.photoPrepOptions().channel, 4);
        QVERIFY(s.photoPrepOptions().seamless);
        QCOMPARE(s.normalUniforms().channel, 0);
    }

    // Each row lists the final value of seven settings, not just the one it is about. That shows
    // both that a given option wins and that the preset's other values still arrive.
    void explicitOptionsOverrideThePresetInAnyOrder_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<double>("strength");
        QTest::addColumn<bool>("invertY");
        QTest::addColumn<double>("kernelScale");
        QTest::addColumn<bool>("seamless");
        QTest::addColumn<bool>("photoPrep");
        QTest::addColumn<double>("radius");
        QTest::addColumn<double>("amount");
        QTest::addColumn<bool>("prepInvert");
        QTest::newRow("DirectX") << QStringList{"--preset", "DirectX"} << 2.5 << true << 1.0 << false << false << 6.0 << 0.8
                                 << false;
        QTest::newRow("Deep Surface") << QStringList{"--preset", "Deep Surface"} << 5.0 << false << 2.0 << false << false
                                      << 6.0 << 0.8 << false;
        // Applying arguments strictly from left to right would let the preset overwrite the 7.
        // Options typed by the user must win even when they come first.
        QTest::newRow("strength before the preset") << QStringList{"--strength", "7", "--preset", "Fine Detail"} << 7.0
                                                    << false << 1.0 << false << false << 6.0 << 0.8 << false;
        // The kernel comes from the option (7 is stored as 3.0), while strength 3 and the seamless
        // switch still come from the preset.
        QTest::newRow("kernel after the preset") << QStringList{"--preset", "Seamless Tiled", "--kernel", "7"} << 3.0
                                                 << false << 3.0 << true << false << 6.0 << 0.8 << false;
        QTest::newRow("photo preset") << QStringList{"--preset", "Soft surface"} << 2.5 << false << 1.0 << false << true
                                      << 14.0 << 0.5 << false;
        // The radius stays at the typed 3, and the amount of 0 is the preset's own, so the preset
        // is applied around the option and not dropped.
        QTest::newRow("radius before a photo preset") << QStringList{"--prep-radius", "3", "--preset", "Raw luminance"}
                                                      << 2.5 << false << 1.0 << false << true << 3.0 << 0.0 << false;
        // A switch has no value to compare, so what counts is that it was given: the preset must
        // not turn it off again.
        QTest::newRow("prep invert before a photo preset") << QStringList{"--prep-invert", "--preset", "Printed detail"}
                                                           << 2.5 << false << 1.0 << false << true << 6.0 << 0.85 << true;
    }

    void explicitOptionsOverrideThePresetInAnyOrder()
    {
        QFETCH(QStringList, arguments);
        const CommandLine line = parseCommandLine(QStringList{"vuredare-batch"} + arguments + QStringList{"in.png"});
        QCOMPARE(line.action, CommandLine::Action::Run);
        const Settings& s = line.options.settings;
        // QTEST compares the value with the current row's cell in the named column, so these names
        // must match the columns declared in the data slot.
        QTEST(s.generator.strength, "strength");
        QTEST(s.generator.invertY, "invertY");
        QTEST(s.generator.kernelScale, "kernelScale");
        QTEST(s.generator.seamless, "seamless");
        QTEST(s.photoPrep, "photoPrep");
        QTEST(s.prep.radius, "radius");
        QTEST(s.prep.amount, "amount");
        QTEST(s.prep.invert, "prepInvert");
    }

    // Runs the executable, so it also checks that help goes to standard output and counts as
    // success. The ranges are written out here by hand and have to agree with those in the refusal
    // messages.
    void helpListsEveryOptionWithItsRangeAndDefault()
    {
        const ToolRun run = runTool({"--help"});
        QCOMPARE(run.exitCode, 0);
        const QString help = QString::fromUtf8(run.out);
        // Both sides are compared with runs of white space reduced to one space, because the help
        // text may break a line in the middle of a phrase.
        for (const char* option : {"--preset <name>",
                                   "--invert-x",
                                   "--invert-y",
                                   "--seamless",
                                   "--photo-prep",
                                   "--prep-invert",
                                   "--invert-height",
                                   "--maps <list>",
                                   "--out <dir>",
                                   "--recursive",
                                   "--force",
                                   "--json",
                                   "-j, --jobs <n>",
                                   "--files-from <file>",
                                   "--shard <I/N>",
                                   "- for an image on standard input",
                                   "Bump strength, 0.01 to 100 (default 2.5)",
                                   "radius in pixels, 1 to 32 (default 6)",
                                   "amount, 0 to 1 (default 0.8)",
                                   "smoothing, 0 to 1 (default 0.1)",
                                   "contrast, 0.5 to 3 (default 1.1)",
                                   "exponent, 0.2 to 3 (default 1)",
                                   "boost, 0.5 to 2.5 (default 1)",
                                   "luminance|red|green|blue|alpha (default luminance)",
                                   "3|5|7 (default 3)",
                                   "auto|8|16 (default auto: 16 for 16-bit sources, 8 for the rest)",
                                   "--max-size <N>",
                                   "1 to 16384 (default 16384: every source keeps its size)",
                                   "override the preset's values, whatever their order"})
            QVERIFY2(help.simplified().contains(QString::fromUtf8(option).simplified()), option);
    }

    // Walks the settings table itself, so a new row with an option is covered here without a
    // change to the test.
    void helpNamesEverySettingOfTheTable()
    {
        const CommandLine line = parseCommandLine({"vuredare-batch", "--help"});
        QCOMPARE(line.action, CommandLine::Action::ShowHelp);
        const QString help = line.text.simplified();
        for (const SettingRow& row : kSettingTable) {
            // Rows without an option are settings that the command line does not offer, so the
            // help has nothing to say about them.
            if (!row.info->option)
                continue;
            QVERIFY2(help.contains(QStringLiteral("--") + QString::fromUtf8(row.info->option)), row.info->option);
            QVERIFY2(help.contains(QString::fromUtf8(row.info->help).simplified()), row.info->help);
        }
    }

    // Each option of the settings table stores into its own setting, and
    // nothing else moves.
    void everySettingOptionStoresItsValue_data()
    {
        // The row travels as its index in the table, which the test uses to find it again; a plain
        // int needs no meta-type registration.
        QTest::addColumn<int>("index");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<double>("stored");
        for (size_t index = 0; index < kSettingTable.size(); ++index) {
            const SettingInfo& info = *kSettingTable[index].info;
            if (!info.option)
                continue;
            const QString option = QStringLiteral("--") + QString::fromUtf8(info.option);
            const QByteArray name = QByteArray("--") + info.option;
            switch (info.control) {
            case SettingControl::slider: {
                // The range of the command line can be wider than that of the app's slider, so the
                // limits are asked for by this method.
                const SettingRange range = info.commandLineRange();
                // Both ends get a row, so at least one of them differs from the default and proves
                // that the value was stored. QString::number writes six significant digits; a
                // limit that needs more would not come back as the same double and would fail the
                // exact comparison in the test.
                QTest::newRow(name + " lowest")
                    << int(index) << QStringList{option, QString::number(range.minimum)} << range.minimum;
                QTest::newRow(name + " highest")
                    << int(index) << QStringList{option, QString::number(range.maximum)} << range.maximum;
                break;
            }
            case SettingControl::dropDown:
            case SettingControl::chips:
                // The word is what the user types, and the value is what must end up in the
                // settings, so the two are taken from the same entry.
                for (const SettingChoice& choice : info.choices)
                    QTest::newRow(name + " " + choice.word)
                        << int(index) << QStringList{option, QString::fromUtf8(choice.word)} << choice.value;
                break;
            case SettingControl::switchRow:
                // A switch takes no argument; the table stores its "on" state as 1.0.
                QTest::newRow(name) << int(index) << QStringList{option} << 1.0;
                break;
            }
        }
    }
    void everySettingOptionStoresItsValue()
    {
        QFETCH(int, index);
        QFETCH(QStringList, arguments);
        QFETCH(double, stored);
        CommandLine line = parseCommandLine(QStringList{"vuredare-batch"} + arguments + QStringList{"in.png"});
        QCOMPARE(line.action, CommandLine::Action::Run);
        // Starts from the defaults and changes the one setting through the table's own store
        // function, skipping the parser. Comparing all rows afterwards finds a missing value as
        // well as a stray change to another setting.
        Settings expected;
        storeSetting(kSettingTable[size_t(index)], expected, stored);
        // Uses plain equality, where QCOMPARE would allow doubles a small difference. The key in
        // the message tells which setting moved.
        for (const SettingRow& row : kSettingTable)
            QVERIFY2(settingValue(row, line.options.settings) == settingValue(row, expected), row.info->key);
    }

    // A refused command line must leave no trace: nothing on standard output and no output folder,
    // even though the input itself is a good image.
    void aBadCommandLineDoesNoWorkAndExitsWithTwo()
    {
        QTemporaryDir dir;
        const QString out = dir.filePath(QStringLiteral("maps"));
        const ToolRun run = runTool({"--out", out, "--strength", "101", assetFilePath(kBrickAsset)});
        QCOMPARE(run.exitCode, 2);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.contains("--strength: \"101\" is not allowed; the range is 0.01 to 100"), run.err.constData());
        QVERIFY(!QFileInfo::exists(out));
    }

    // The executable loads the tool from a module found from the executable's
    // own place, through any link to it (as one in a folder of PATH).
    void aLinkToTheToolRunsIt()
    {
        // The link stands in a folder that holds no module, so a search beside the link instead of
        // beside its target would fail.
        QTemporaryDir dir;
        const QString link = dir.filePath(QStringLiteral("vuredare-batch"));
        QVERIFY(QFile::link(batchToolPath(), link));
        // The last argument is the folder the program runs in; the relative "maps" is resolved
        // against it, as the check below expects.
        const ToolRun run = runProgram(link, {"--maps", "normal", "--out", "maps", assetFilePath(kBrickAsset)}, dir.path());
        QCOMPARE(run.exitCode, 0);
        QVERIFY(QFileInfo::exists(dir.filePath(QStringLiteral("maps/brick_heightmap_normal.png"))));
    }

    void anExecutableWithoutItsModuleSaysSoAndFails()
    {
        QTemporaryDir dir;
        // Unlike the link above, a copy has its own place, and there is no module beside it.
        const QString copy = dir.filePath(QStringLiteral("vuredare-batch"));
        QVERIFY(QFile::copy(batchToolPath(), copy));
        // Makes sure the copy can be started, whatever permissions the copying left it with;
        // otherwise the test would see a failed start and not the message.
        QVERIFY(QFile::setPermissions(copy, QFile::ReadOwner | QFile::ExeOwner));
        // Even --version needs the module, so the executable cannot answer it alone and has to
        // report the failure.
        const ToolRun run = runProgram(copy, {"--version"});
        QCOMPARE(run.exitCode, 1);
        QVERIFY(run.out.isEmpty());
        QVERIFY2(run.err.startsWith("vuredare-batch: cannot load its tool module: "), run.err.constData());
        // The end of this text is the dynamic loader's own message, passed on so that the user
        // sees which file was looked for.
        QVERIFY2(run.err.contains("/vuredare-batch-tool.so: cannot open shared object file"), run.err.constData());
    }

    void badFilesAreReportedAndSkippedWhileTheRestIsConverted()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in"));
        const QString out = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(in));
        const QByteArray good = encodePng(gradient(64, 48));
        writeFile(in + "/good.png", good);
        QVERIFY(gradient(20, 30).save(in + "/second.bmp"));
        // Has the name of an image but not the signature of a PNG.
        writeFile(in + "/random.png", QByteArray(3000, '\x5a'));
        // The header is intact and the pixel data ends early, so the failure shows up during
        // decoding and not at the first look.
        writeFile(in + "/truncated.png", good.left(good.size() / 2));
        // Opening this must fail on the claimed size, before memory is set aside for the pixels:
        // 100000 by 100000 at four bytes each would be 40 GB.
        writeFile(in + "/huge.png", pngClaimingSize(100000, 100000));
        writeFile(in + "/text.jpg", "this is not a photo\n");
        // A folder is searched by file name, so this file is passed over without an entry, while a
        // missing file named on the command line does get one.
        writeFile(in + "/notes.txt", "not an image, and not named like one\n");

        const ToolRun run = runTool({"--json", "--out", out, in, dir.filePath(QStringLiteral("missing.png"))});
        // One failed input is enough for exit code 1, although the good files were converted.
        QCOMPARE(run.exitCode, 1);
        const QJsonObject report = jsonOf(run.out);
        QCOMPARE(report.value("files").toArray().size(), 7); // six images and the missing file; no notes.txt
        QCOMPARE(report.value("converted").toInt(), 2);
        QCOMPARE(report.value("failed").toInt(), 5);
        for (const char* bad : {"random.png", "truncated.png", "huge.png", "text.jpg", "missing.png"}) {
            const QJsonObject entry = reportFor(report, QString::fromLatin1(bad));
            // The default of true is deliberate: if the entry or its "ok" were missing, the check
            // would fail instead of passing by accident.
            QVERIFY2(!entry.value("ok").toBool(true), bad);
            QVERIFY2(!entry.value("error").toString().isEmpty(), bad);
            QVERIFY(entry.value("outputs").toArray().isEmpty());
        }
        QVERIFY(reportFor(report, "huge.png").value("error").toString().contains("larger than"));
        QCOMPARE(reportFor(report, "missing.png").value("error").toString(), QStringLiteral("no such file or folder"));

        const QJsonObject second = reportFor(report, "second.bmp");
        QVERIFY(second.value("ok").toBool());
        // The default of -1 makes a missing time fail, while 0 ms is a valid result for such a
        // small image.
        QVERIFY(second.value("timeMs").toInteger(-1) >= 0);
        const QJsonArray outputs = second.value("outputs").toArray();
        QCOMPARE(outputs.size(), 2);
        const QString normalPath = out + "/second_normal.png";
        // The order of the outputs is fixed, with normal first and height second, so scripts may
        // rely on it.
        QCOMPARE(outputs[0]["map"].toString(), QStringLiteral("normal"));
        QCOMPARE(outputs[0]["path"].toString(), normalPath);
        QCOMPARE(outputs[0]["bytes"].toInteger(), QFileInfo(normalPath).size());
        QCOMPARE(outputs[0]["width"].toInt(), 20);
        QCOMPARE(outputs[0]["height"].toInt(), 30);
        QCOMPARE(outputs[1]["map"].toString(), QStringLiteral("height"));
        QCOMPARE(QImage(out + "/second_height.png").size(), QSize(20, 30));
        QCOMPARE(QImage(out + "/good_normal.png").size(), QSize(64, 48));
        QCOMPARE(QImage(out + "/good_height.png").size(), QSize(64, 48));
        // Two good images with two maps each make four files; a partial or empty file left by a
        // bad input would raise the count.
        QCOMPARE(QDir(out).entryList(QDir::Files).size(), 4);
    }

    void depthChoices_data()
    {
        QTest::addColumn<QString>("word");
        QTest::addColumn<std::optional<PixelDepth>>("depth");
        // "auto" is stored as an empty optional, the same state as when the option is not given,
        // and lets each source decide.
        QTest::newRow("auto") << "auto" << std::optional<PixelDepth>();
        QTest::newRow("8") << "8" << std::optional<PixelDepth>(PixelDepth::Bits8);
        QTest::newRow("16") << "16" << std::optional<PixelDepth>(PixelDepth::Bits16);
    }
    void depthChoices()
    {
        QFETCH(QString, word);
        QFETCH(std::optional<PixelDepth>, depth);
        const CommandLine line = parseCommandLine({"vuredare-batch", "--depth", word, "a.png"});
        QCOMPARE(line.action, CommandLine::Action::Run);
        QCOMPARE(line.options.depth, depth);
    }

    // Sources keep their size unless --max-size caps them as the app caps its
    // working image; the report gives the source's size and each map's.
    void mapsKeepTheSourcesSizeUnlessCapped_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QSize>("written");
        QTest::newRow("default") << QStringList() << QSize(3000, 2000);
        // The cap lies far above the longer side and must not enlarge the image.
        QTest::newRow("largest source side") << QStringList{"--max-size", "16384"} << QSize(3000, 2000);
        // The longer side is brought to the cap and the other follows in proportion: 2000 * 2048 /
        // 3000 is 1365.3, which gives 1365. In the next row, 2000 * 1000 / 3000 is 666.7 and gives
        // 667, so sides are rounded to the nearest pixel and not cut off.
        QTest::newRow("the app's working size") << QStringList{"--max-size", "2048"} << QSize(2048, 1365);
        QTest::newRow("smaller") << QStringList{"--max-size", "1000"} << QSize(1000, 667);
    }
    void mapsKeepTheSourcesSizeUnlessCapped()
    {
        QFETCH(QStringList, options);
        QFETCH(QSize, written);
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("wide.png"));
        QVERIFY(gradient(3000, 2000).save(input));
        const ToolRun run = runTool(options + QStringList{"--json", input});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QJsonObject entry = reportFor(jsonOf(run.out), QStringLiteral("wide.png"));
        // The report must keep the size of the source as it was read, even when the maps are
        // smaller.
        QCOMPARE(entry.value("source").toObject().value("width").toInt(), 3000);
        QCOMPARE(entry.value("source").toObject().value("height").toInt(), 2000);
        const QJsonArray outputs = entry.value("outputs").toArray();
        QCOMPARE(outputs.size(), 2);
        for (const QJsonValue& output : outputs) {
            QCOMPARE(output["width"].toInt(), written.width());
            QCOMPARE(output["height"].toInt(), written.height());
            // Opens the written file as well, so a report that is right about the wrong file does
            // not pass.
            QCOMPARE(QImage(output["path"].toString()).size(), written);
        }
    }

    // The columns give the expected bits per channel for the maps of a 16-bit and of an 8-bit
    // source.
    void depthFollowsEachSourceUnlessGiven_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<int>("deepBits");
        QTest::addColumn<int>("shallowBits");
        QTest::newRow("default") << QStringList() << 16 << 8;
        QTest::newRow("auto") << QStringList{"--depth", "auto"} << 16 << 8;
        QTest::newRow("8") << QStringList{"--depth", "8"} << 8 << 8;
        QTest::newRow("16") << QStringList{"--depth", "16"} << 16 << 16;
    }
    void depthFollowsEachSourceUnlessGiven()
    {
        QFETCH(QStringList, options);
        QFETCH(int, deepBits);
        QFETCH(int, shallowBits);
        QTemporaryDir dir;
        const WaveField field;
        writeFile(dir.filePath(QStringLiteral("deep.png")), encodePng(field.image(QImage::Format_RGBA64)));
        writeFile(dir.filePath(QStringLiteral("shallow.png")), encodePng(field.image(QImage::Format_RGBA8888)));
        // Both sources go through one run, so a depth picked from the first and kept for the
        // second would be noticed. Without --out the maps land beside their sources.
        const ToolRun run = runTool(options + QStringList{dir.filePath("deep.png"), dir.filePath("shallow.png")});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        for (const char* map : {"normal", "height"}) {
            QCOMPARE(pngBitDepth(fileBytes(dir.filePath(QStringLiteral("deep_%1.png").arg(map)))), deepBits);
            QCOMPARE(pngBitDepth(fileBytes(dir.filePath(QStringLiteral("shallow_%1.png").arg(map)))), shallowBits);
        }
    }

    void aProgramThatDoesNotCompileFailsEveryInput_data()
    {
        QTest::addColumn<QString>("jobs");
        // With eight jobs the five inputs can all be under way when the compile error arrives;
        // with one job, some are still waiting. Both kinds must end as failed entries.
        QTest::newRow("all inputs in flight") << "8";
        QTest::newRow("some inputs not started") << "1";
    }

    // The inputs are decoded while the programs compile: a program that
    // fails still fails every input, writes nothing, and says why.
    void aProgramThatDoesNotCompileFailsEveryInput()
    {
        QFETCH(QString, jobs);
        QTemporaryDir dir;
        // Works on a copy of the tool with its own folder, so the broken program below does not
        // touch the one the other tests use.
        const QString tool = copyBatchToolInto(dir.path());
        QVERIFY(!tool.isEmpty());
        QVERIFY(QDir().mkpath(dir.filePath(QStringLiteral("bin/shaders"))));
        // The undeclared name is chosen to be easy to find again: it must turn up in the
        // compiler's message, and through it in the error of every input.
        writeFile(dir.filePath(QStringLiteral("bin/shaders/normal_map.frag")),
                  "#version 330 core\nout vec4 c;\nvoid main() { c = notDeclaredAnywhere; }\n");
        const QString in = dir.filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(in));
        // Five distinct images, 16 to 20 pixels wide, to match the count of failures below.
        for (int i = 0; i < 5; ++i)
            QVERIFY(gradient(16 + i, 16).save(QStringLiteral("%1/tile%2.png").arg(in).arg(i)));

        const ToolRun run = runProgram(
            tool, {"--json", "-j", jobs, "--maps", "normal", "--out", dir.filePath(QStringLiteral("out")), in});
        QCOMPARE(run.exitCode, 1);
        const QJsonObject report = jsonOf(run.out);
        QCOMPARE(report.value("failed").toInt(), 5);
        for (const QJsonValue entry : report.value("files").toArray()) {
            const QString error = entry["error"].toString();
            // The prefix says what could not be done, and the rest must carry the compiler's text,
            // or the user could not tell why.
            QVERIFY2(error.startsWith(QLatin1String("cannot render: "))
                         && error.contains(QLatin1String("notDeclaredAnywhere")),
                     qPrintable(error));
        }
        // The output folder itself must be absent, so it may not be created before there is a map
        // to put in it.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("out"))));
    }

    void existingMapsAreReplacedOnlyWithForce()
    {
        QTemporaryDir dir;
        const QString input = dir.filePath(QStringLiteral("wall.png"));
        QVERIFY(QFile::copy(assetFilePath(kBrickAsset), input));
        const QString normal = dir.filePath(QStringLiteral("wall_normal.png"));
        const QString height = dir.filePath(QStringLiteral("wall_height.png"));
        // Just one of the two maps exists beforehand, with contents that show whether it was
        // touched.
        writeFile(normal, "keep me");

        const ToolRun refused = runTool({input});
        QCOMPARE(refused.exitCode, 1);
        QVERIFY(refused.out.isEmpty());
        QVERIFY2(refused.err.contains("wall_normal.png already exists; use --force to replace it"), refused.err.constData());
        // A progress bar redraws its line with a carriage return, which would clutter a log file.
        QVERIFY2(!refused.err.contains('\r'), "no progress bar when standard error is not a terminal");
        QCOMPARE(fileBytes(normal), QByteArray("keep me"));
        // One existing map refuses the whole input: the other map is not written either, so no
        // half-finished pair is left behind.
        QVERIFY(!QFileInfo::exists(height));

        const ToolRun forced = runTool({"--force", input});
        QCOMPARE(forced.exitCode, 0);
        // The old text gave way to a real PNG, recognized by the first bytes of its signature.
        QVERIFY(fileBytes(normal).startsWith("\x89PNG"));
        QCOMPARE(QImage(normal).size(), QSize(1024, 1024));
        QVERIFY(QFileInfo::exists(height));
    }

    void mapsOfTheBatchAreNeverItsInputsNorWrittenTwice()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in"));
        QVERIFY(QDir().mkpath(in + "/sub"));
        QVERIFY(gradient(16, 16).save(in + "/tile.png"));
        QVERIFY(gradient(16, 16).save(in + "/tile.bmp")); // the same map names as tile.png
        QVERIFY(gradient(8, 8).save(in + "/sub/deep.png"));

        const ToolRun first = runTool({"--json", "--recursive", in});
        // Two inputs claim tile_normal.png and tile_height.png. One is converted, the other is
        // refused with an error, and the run as a whole counts as failed.
        QCOMPARE(first.exitCode, 1);
        const QJsonObject report = jsonOf(first.out);
        QVERIFY(reportFor(report, "tile.bmp").value("ok").toBool());
        QVERIFY(reportFor(report, "tile.png").value("error").toString().contains("is also the map of"));
        QVERIFY(QFileInfo::exists(in + "/sub/deep_normal.png"));

        // A second run over the folder converts the images again, not the maps of the first.
        const ToolRun second = runTool({"--json", "--recursive", "--force", "--maps", "normal", in});
        QCOMPARE(jsonOf(second.out).value("files").toArray().size(), 3);
        QVERIFY(!QFileInfo::exists(in + "/tile_normal_normal.png"));
        QVERIFY(!QFileInfo::exists(in + "/sub/deep_normal_normal.png"));
    }

    void recursiveOutputKeepsTheSubfolders()
    {
        QTemporaryDir dir;
        const QString in = dir.filePath(QStringLiteral("in"));
        const QString out = dir.filePath(QStringLiteral("out"));
        QVERIFY(QDir().mkpath(in + "/a/b"));
        QVERIFY(gradient(8, 8).save(in + "/top.png"));
        QVERIFY(gradient(8, 8).save(in + "/a/b/low.png"));

        // Without --recursive the subfolders are neither read nor recreated in the output.
        QCOMPARE(runTool({"--maps", "height", "--out", out, in}).exitCode, 0);
        QVERIFY(QFileInfo::exists(out + "/top_height.png"));
        QVERIFY(!QFileInfo::exists(out + "/top_normal.png"));
        QVERIFY(!QFileInfo::exists(out + "/a"));

        // --force is needed because top_height.png is still there from the run above and would
        // make this one fail.
        QCOMPARE(runTool({"--recursive", "--maps", "height", "--force", "--out", out, in}).exitCode, 0);
        QVERIFY(QFileInfo::exists(out + "/a/b/low_height.png"));
    }

    void sixteenBitHeightGivesASmootherNormalMapThanItsEightBitCopy()
    {
        QTemporaryDir dir;
        const WaveField field;
        const QString deep = dir.filePath(QStringLiteral("deep.png"));
        const QString shallow = dir.filePath(QStringLiteral("shallow.png"));
        const QByteArray deepPng = encodePng(field.image(QImage::Format_RGBA64));
        // Guards the premise of the test: if the encoder wrote 8 bits here, both sources would be
        // equally coarse and the comparison would say nothing.
        QCOMPARE(pngBitDepth(deepPng), 16);
        writeFile(deep, deepPng);
        writeFile(shallow, encodePng(field.image(QImage::Format_RGBA8888)));

        // Both maps are written with 16 bits, so the depth of the source is the one difference
        // left. --seamless lets the filter wrap around at the edges, which is right for this
        // periodic field and keeps border pixels from adding an error of their own. The strength
        // stays at the default that WaveField assumes.
        const ToolRun run = runTool({"--depth", "16", "--seamless", deep, shallow});
        QVERIFY2(run.exitCode == 0, run.err.constData());
        const QByteArray deepNormal = fileBytes(dir.filePath("deep_normal.png"));
        const QByteArray shallowNormal = fileBytes(dir.filePath("shallow_normal.png"));
        QCOMPARE(pngBitDepth(deepNormal), 16);
        QCOMPARE(pngBitDepth(shallowNormal), 16);
        QCOMPARE(pngBitDepth(fileBytes(dir.filePath("deep_height.png"))), 16);

        const double deepError = field.meanAngularError(QImage::fromData(deepNormal));
        const double shallowError = field.meanAngularError(QImage::fromData(shallowNormal));
        qInfo("mean angular error: 16-bit source %.5f deg, 8-bit copy %.5f deg", deepError, shallowError);
        // What remains at 16 bits is the filter's own small bias on a curved surface.
        QVERIFY(deepError < 0.05);
        // Compares the two errors as a ratio, so the 16-bit source has to be better by a factor of
        // more than ten, not merely by a little.
        QVERIFY(deepError * 10 < shallowError);
    }
};

// A core application without a GUI is enough: QImage works without a display, and the tests leave
// the rendering to the tool's own process. The moc output is included below because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(BatchTest)
#include "tst_batch.moc"
