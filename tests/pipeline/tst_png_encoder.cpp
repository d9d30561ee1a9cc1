/*
 * Tests that the PNG encoder stores images without loss and that its bytes do not depend on how
 * the work is divided. Helpers make pixels and bytes from seeded generators, so a failing run can
 * be repeated exactly. The encoder's output then goes through Qt's PNG reader or zlib's inflate,
 * which are independent of the encoder, and is compared with the input. A data function fills a
 * table, and the test of the same name runs once per row. The later tests feed images in bands to
 * the streaming encoder and demand the very bytes that the whole-image call gives. The test class
 * has no fields, so no test relies on an earlier one.
 */
#include "pipeline/png_encoder.h"
#include "pipeline/png_encoder_deflate.h"
#include "pipeline/png_encoder_internal.h"
#include "pipeline/png_text.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentMap>
#include <QtTest>

#include <zlib.h>

#include <cmath>
#include <vector>

using vuredare::encodePng;
using vuredare::PixelDepth;
using vuredare::PngColour;
using vuredare::PngStreamEncoder;
using vuredare::detail::Deflater;
using vuredare::detail::PngEncodeOptions;
using vuredare::detail::PngFilter;
using vuredare::detail::SegmentEncoding;

namespace {

// What the pixels have in common: Opaque and Grey have full alpha, Grey and GreyWithAlpha have
// equal red, green and blue. The expected colour type in the tables follows from this choice.
enum class Content { Rgba, Opaque, Grey, GreyWithAlpha };

// Colour type codes as they stand in a PNG header, to be compared with what colourTypeOf() reads.
constexpr int kRgbaColourType = 6;
constexpr int kRgbColourType = 2;
constexpr int kGreyColourType = 0;

// Noisy pixels, so that every filter and every byte position is exercised.
QImage noisyImage(QSize size, QImage::Format format, Content content, quint32 seed)
{
    // The same seed, size and content give the same pixels, so a row of a test table means the
    // same image in every run.
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGBA64);
    for (int y = 0; y < size.height(); ++y) {
        // One RGBA64 pixel is four 16-bit samples, hence the step of 4 in the loop below.
        auto* pixel = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x, pixel += 4) {
            // The bound itself is excluded, so samples cover the full range 0 to 65535.
            const quint16 red = quint16(random.bounded(65536));
            const bool grey = content == Content::Grey || content == Content::GreyWithAlpha;
            const bool opaque = content == Content::Opaque || content == Content::Grey;
            pixel[0] = red;
            pixel[1] = grey ? red : quint16(random.bounded(65536));
            pixel[2] = grey ? red : quint16(random.bounded(65536));
            pixel[3] = opaque ? 0xffff : quint16(random.bounded(65536));
        }
    }
    // Pixels are drawn with 16 bits and narrowed only here. Equal samples convert to equal samples
    // and 0xffff to full alpha, so grey stays grey and opaque stays opaque in 8-bit formats too.
    return image.convertToFormat(format);
}

// A smooth surface of waves from many directions, with a little grain, as
// a height map's gradient is.
double wavySurface(int x, int y, double turn, QRandomGenerator& random)
{
    // Eight waves of amplitude 12 around 128 stay within 32 and 224, and the grain adds less than
    // one step, so callers can round the result into a byte without wrapping.
    double height = 128;
    for (int k = 0; k < 8; ++k) {
        // Each wave runs in its own direction, k times the turn. Callers pass different turns to
        // get different surfaces for two channels.
        const double angle = k * turn;
        // The divisors run from 9 to 51 pixels; one full period is 2π times that. Adding k to the
        // sine's argument keeps the waves from all starting in phase at the origin.
        const double wavelength = 9.0 + 6 * k;
        height += 12 * std::sin((x * std::cos(angle) + y * std::sin(angle)) / wavelength + k);
    }
    // generateDouble() gives 0 up to but not including 1, so the grain is centred on zero. One
    // number is drawn per call, which makes the result depend on the order of calls.
    return height + random.generateDouble() - 0.5;
}

// Grain in the top half, where unfiltered rows compress best; smooth waves
// below, where filtered ones do.
QImage grainAboveSmooth()
{
    QImage image(512, 512, QImage::Format_RGBA8888);
    QRandomGenerator random(40);
    for (int y = 0; y < image.height(); ++y) {
        uchar* pixel = image.scanLine(y);
        for (int x = 0; x < image.width(); ++x, pixel += 4) {
            // The upper 256 rows hold only the values 128 to 130 in red and green, the lower 256
            // the waves.
            const bool grain = y < image.height() / 2;
            pixel[0] = uchar(grain ? 128 + random.bounded(3) : std::lround(wavySurface(x, y, 0.9, random)));
            pixel[1] = uchar(grain ? 128 + random.bounded(3) : std::lround(wavySurface(x, y, 1.3, random)));
            // Constant blue and full alpha make the image opaque but not grey, so it fits the RGB
            // colour type that the streaming test asks for.
            pixel[2] = 240;
            pixel[3] = 255;
        }
    }
    return image;
}

// Bytes that deflate to a mix of matches and literals: runs and repeats of
// earlier stretches among random bytes.
std::vector<uchar> compressibleBytes(size_t length, quint32 seed)
{
    QRandomGenerator random(seed);
    std::vector<uchar> bytes;
    bytes.reserve(length);
    while (bytes.size() < length) {
        // A stretch has 1 to 40 bytes, cut to what is still missing, so the result has exactly the
        // requested length.
        const size_t run = std::min<size_t>(length - bytes.size(), 1 + random.bounded(40));
        const auto kind = random.bounded(3);
        for (size_t i = 0; i < run; ++i) {
            // The length is tested for every byte, not once per stretch: nothing lies 64 bytes
            // back until 64 bytes exist, so the first 64 are random whatever kind was drawn. A
            // stretch of kind 1 repeats its own length, for example five bytes of value 5.
            if (kind == 0 || bytes.size() < 64)
                bytes.push_back(uchar(random.bounded(256)));
            else if (kind == 1)
                bytes.push_back(uchar(run));
            else
                bytes.push_back(bytes[bytes.size() - 64]);
        }
    }
    return bytes;
}

// Bytes whose counts are the Fibonacci numbers from 1, 2 on, never three
// alike in a row: with the end-of-block symbol's count of 1, Huffman's tree
// for them is a chain deeper than the 15 bits deflate allows.
std::vector<uchar> fibonacciBytes()
{
    // The loop below extends this to 18 counts, from 1, 2, 3, 5, 8 up to 4181, which add up to
    // 10944 bytes. The index is the byte value: value 0 occurs once, value 17 occurs 4181 times.
    std::vector<size_t> left = {1, 2};
    while (left.size() < 18)
        left.push_back(left[left.size() - 1] + left[left.size() - 2]);
    std::vector<uchar> bytes;
    for (;;) {
        // The size of the list stands for "nothing chosen yet". If it is still there after the
        // scan, no value can be placed any more and the bytes are returned.
        size_t chosen = left.size();
        for (size_t value = 0; value < left.size(); ++value) {
            const size_t n = bytes.size();
            // Deflate's shortest match is three bytes, so two alike in a row can never become a
            // run match, which would take literals away from the counts.
            const bool third = n >= 2 && bytes[n - 1] == value && bytes[n - 2] == value;
            // The value with the most left goes first. Otherwise the frequent values would pile up
            // at the end with nothing left to put between them.
            if (left[value] > 0 && !third && (chosen == left.size() || left[value] > left[chosen]))
                chosen = value;
        }
        if (chosen == left.size())
            return bytes;
        // The byte stored is the index, so the cast holds as long as there are no more than 256
        // counts.
        bytes.push_back(uchar(chosen));
        --left[chosen];
    }
}

// Inflates raw deflate data that must end exactly at its last byte.
std::vector<uchar> inflateRaw(const std::vector<uchar>& deflated, size_t expectedLength)
{
    // Zeroed fields make zlib use its own allocator and start with no input.
    z_stream stream{};
    // Negative window bits mean raw deflate data without zlib's header and checksum; 15 allows the
    // largest window, 32 KB.
    if (inflateInit2(&stream, -15) != Z_OK)
        return {};
    // One byte more than expected leaves room to notice output that is too long: the result then
    // has another length and the caller's comparison fails. Without it, surplus output could not
    // be told from a full buffer.
    std::vector<uchar> out(expectedLength + 1);
    stream.next_in = const_cast<uchar*>(deflated.data());
    stream.avail_in = uInt(deflated.size());
    stream.next_out = out.data();
    stream.avail_out = uInt(out.size());
    const int status = inflate(&stream, Z_FINISH);
    // Both conditions matter. A stream that ends early leaves input unread, and one whose last
    // block is not marked as final never reaches Z_STREAM_END. Either way the result is empty,
    // which callers tell from success because their inputs are not empty.
    const bool whole = status == Z_STREAM_END && stream.avail_in == 0;
    out.resize(stream.total_out);
    inflateEnd(&stream);
    return whole ? out : std::vector<uchar>();
}

// The image with its last pixel replaced.
QImage withLastPixel(QImage image, QColor colour)
{
    // The image came in by value, so writing to it detaches it and the caller's pixels stay as
    // they were.
    image.setPixelColor(image.width() - 1, image.height() - 1, colour);
    return image;
}

// Decodes with Qt's reader instead of the encoder's own code. On failure the reason is logged and
// a null image returned, which callers check before comparing pixels.
QImage decode(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    // The buffer is still closed here; QImageReader opens a closed device by itself. Naming the
    // format keeps Qt from trying other decoders.
    QImageReader reader(&buffer, "png");
    const QImage image = reader.read();
    if (image.isNull())
        qWarning() << "decode failed:" << reader.errorString();
    return image;
}

// A PNG starts with 8 signature bytes, 4 of length, 4 of chunk type, then 4 each of width and
// height, which puts the bit depth at offset 24 and the colour type at 25. Data too short for both
// gives -1, which equals no expected value.
int bitDepthOf(const QByteArray& png)
{
    return png.size() > 25 ? uchar(png[24]) : -1;
}
int colourTypeOf(const QByteArray& png)
{
    return png.size() > 25 ? uchar(png[25]) : -1;
}

// The 16-bit formats these tests use as sources. A new deep source format must be added here, or
// comparePixels() would reduce both images to 8 bits and miss differences in the low byte.
bool isDeep(QImage::Format format)
{
    return format == QImage::Format_RGBA64 || format == QImage::Format_Grayscale16;
}

// Both images as straight RGBA at the source's precision.
void comparePixels(const QImage& decoded, const QImage& source)
{
    // The source decides the precision. Decoders may return another format, such as a grey one for
    // a grey file, so both sides are converted before their bytes are compared.
    const QImage::Format common = isDeep(source.format()) ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
    const QImage actual = decoded.convertToFormat(common);
    const QImage expected = source.convertToFormat(common);
    // The test macros return only from this helper. The failure is recorded, but the calling test
    // goes on to its next statement.
    QCOMPARE(actual.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y) {
        // Only the bytes of real pixels are compared, not any padding at the end of a scan line.
        const qsizetype rowBytes = qsizetype(expected.width()) * expected.depth() / 8;
        if (std::memcmp(actual.constScanLine(y), expected.constScanLine(y), size_t(rowBytes)) != 0)
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(y)));
    }
}

} // namespace

// Qt Test runs the private slots in the order declared here and pairs each test with the slot of
// the same name plus _data, so both must be renamed together.
class TestPngEncoder : public QObject {
    Q_OBJECT

private slots:
    void roundTripIsExact_data();
    void roundTripIsExact();
    void everyFilterRoundTrips_data();
    void everyFilterRoundTrips();
    void everyDeflaterRoundTrips_data();
    void everyDeflaterRoundTrips();
    void piecesJoinIntoOneStream_data();
    void piecesJoinIntoOneStream();
    void runsAreThoseOfZlibsRunLengthStrategy();
    void eachSegmentChoosesItsEncoding();
    void encodingsFollowTheSampleDepth_data();
    void encodingsFollowTheSampleDepth();
    void bytesDoNotDependOnThreadCount_data();
    void bytesDoNotDependOnThreadCount();
    void concurrentCallsFromTheGlobalPool();
    void nullImageGivesNoBytes();
    void textEntriesBecomeTextChunks_data();
    void textEntriesBecomeTextChunks();
    void aTextChunkIsFoundOnlyIntactAndBeforeTheImageData_data();
    void aTextChunkIsFoundOnlyIntactAndBeforeTheImageData();
    void noEncodingGivesNoBytes();
    void streamEqualsWholeImage_data();
    void streamEqualsWholeImage();
    void streamWritesSegmentsAsTheirRowsComeIn();
    void streamRefusesWhatItCannotStore_data();
    void streamRefusesWhatItCannotStore();
    void streamReportsAFailingSink();
};

void TestPngEncoder::roundTripIsExact_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<int>("colourType");

    // The rows show that depth and colour type follow the pixels: an RGBA source without
    // transparency is expected as RGB, and one that is also without colour as grey.
    const auto rgba8 = QImage::Format_RGBA8888;
    QTest::newRow("8-bit with alpha") << noisyImage({37, 29}, rgba8, Content::Rgba, 1) << 8 << kRgbaColourType;
    QTest::newRow("8-bit opaque") << noisyImage({37, 29}, rgba8, Content::Opaque, 2) << 8 << kRgbColourType;
    QTest::newRow("8-bit grey") << noisyImage({37, 29}, rgba8, Content::Grey, 3) << 8 << kGreyColourType;
    // PNG has a colour type for grey with alpha, but the expected result here is RGBA.
    QTest::newRow("grey with alpha") << noisyImage({37, 29}, rgba8, Content::GreyWithAlpha, 4) << 8 << kRgbaColourType;
    // Only the very last pixel is translucent, and by a single step, 254 instead of 255. An
    // encoder that stopped looking early would drop the alpha.
    QTest::newRow("one translucent pixel")
        << withLastPixel(noisyImage({37, 29}, rgba8, Content::Opaque, 4), QColor(1, 2, 3, 254)) << 8 << kRgbaColourType;
    // Again only the last pixel counts. Its red and blue are equal and its green differs from them
    // in one bit, 200 against 72, so comparing red with blue alone would take it for grey.
    QTest::newRow("one coloured pixel") << withLastPixel(noisyImage({37, 29}, rgba8, Content::Grey, 4), QColor(200, 72, 200))
                                        << 8 << kRgbColourType;
    // The expected type relies on this seed giving the single pixel an alpha below 255; another
    // seed could make it opaque.
    QTest::newRow("1 x 1") << noisyImage({1, 1}, rgba8, Content::Rgba, 5) << 8 << kRgbaColourType;
    QTest::newRow("3 x 1000") << noisyImage({3, 1000}, rgba8, Content::Rgba, 6) << 8 << kRgbaColourType;
    QTest::newRow("1000 x 3") << noisyImage({1000, 3}, rgba8, Content::Opaque, 7) << 8 << kRgbColourType;
    QTest::newRow("several segments") << noisyImage({700, 500}, rgba8, Content::Rgba, 8) << 8 << kRgbaColourType;
    QTest::newRow("premultiplied source") << noisyImage({37, 29}, QImage::Format_ARGB32_Premultiplied, Content::Rgba, 9) << 8
                                          << kRgbaColourType;
    QTest::newRow("RGB32 source") << noisyImage({37, 29}, QImage::Format_RGB32, Content::Opaque, 10) << 8 << kRgbColourType;
    QTest::newRow("Grayscale8 source") << noisyImage({37, 29}, QImage::Format_Grayscale8, Content::Grey, 11) << 8
                                       << kGreyColourType;

    const auto rgba16 = QImage::Format_RGBA64;
    QTest::newRow("16-bit with alpha") << noisyImage({37, 29}, rgba16, Content::Rgba, 12) << 16 << kRgbaColourType;
    QTest::newRow("16-bit opaque") << noisyImage({37, 29}, rgba16, Content::Opaque, 13) << 16 << kRgbColourType;
    QTest::newRow("16-bit grey") << noisyImage({37, 29}, rgba16, Content::Grey, 14) << 16 << kGreyColourType;
    QTest::newRow("16-bit 3 x 1000") << noisyImage({3, 1000}, rgba16, Content::Rgba, 15) << 16 << kRgbaColourType;
    QTest::newRow("16-bit several segments") << noisyImage({300, 400}, rgba16, Content::Rgba, 16) << 16 << kRgbaColourType;
    QTest::newRow("Grayscale16 source") << noisyImage({37, 29}, QImage::Format_Grayscale16, Content::Grey, 17) << 16
                                        << kGreyColourType;
}

void TestPngEncoder::roundTripIsExact()
{
    QFETCH(QImage, image);
    QFETCH(int, bitDepth);
    QFETCH(int, colourType);

    const QByteArray png = encodePng(image);
    // The header is checked apart from the pixels, because a needlessly wide file, such as RGBA
    // for a grey image, would decode to the same pixels.
    QCOMPARE(bitDepthOf(png), bitDepth);
    QCOMPARE(colourTypeOf(png), colourType);
    const QImage decoded = decode(png);
    QVERIFY(!decoded.isNull());
    comparePixels(decoded, image);
}

void TestPngEncoder::everyFilterRoundTrips_data()
{
    QTest::addColumn<PngFilter>("filter");
    QTest::addColumn<QImage>("image");

    // Each filter meets pixels of 1, 2, 3, 4, 6 and 8 bytes, since sub, average and paeth look
    // back by one whole pixel.
    const std::pair<const char*, PngFilter> filters[] = {
        {"none", PngFilter::None},       {"sub", PngFilter::Sub},     {"up", PngFilter::Up},
        {"average", PngFilter::Average}, {"paeth", PngFilter::Paeth}, {"adaptive", PngFilter::Adaptive},
    };
    for (const auto& [name, filter] : filters) {
        QTest::addRow("%s, 8-bit rgba", name) << filter << noisyImage({61, 300}, QImage::Format_RGBA8888, Content::Rgba, 20);
        QTest::addRow("%s, 8-bit grey", name) << filter << noisyImage({61, 300}, QImage::Format_RGBA8888, Content::Grey, 21);
        QTest::addRow("%s, 8-bit rgb", name)
            << filter << noisyImage({61, 300}, QImage::Format_RGBA8888, Content::Opaque, 24);
        QTest::addRow("%s, 16-bit rgb", name) << filter << noisyImage({61, 300}, QImage::Format_RGBA64, Content::Opaque, 22);
        QTest::addRow("%s, 16-bit grey", name) << filter << noisyImage({61, 300}, QImage::Format_RGBA64, Content::Grey, 25);
        QTest::addRow("%s, 16-bit rgba", name) << filter << noisyImage({61, 300}, QImage::Format_RGBA64, Content::Rgba, 26);
        QTest::addRow("%s, 1 x 1", name) << filter << noisyImage({1, 1}, QImage::Format_RGBA8888, Content::Rgba, 23);
    }
}

void TestPngEncoder::everyFilterRoundTrips()
{
    QFETCH(PngFilter, filter);
    QFETCH(QImage, image);

    PngEncodeOptions options;
    // With a single entry in the list the encoder has nothing else to choose, so the filter under
    // test is really the one used.
    options.encodings = {{filter, Deflater::Zlib, 6}};
    const QImage decoded = decode(vuredare::detail::encodePng(image, options));
    QVERIFY(!decoded.isNull());
    comparePixels(decoded, image);
}

void TestPngEncoder::everyDeflaterRoundTrips_data()
{
    QTest::addColumn<SegmentEncoding>("encoding");
    QTest::addColumn<QImage>("image");

    const std::pair<const char*, SegmentEncoding> encodings[] = {
        {"zlib", {PngFilter::Paeth, Deflater::Zlib, 6}},
        {"zlib run-length", {PngFilter::Paeth, Deflater::ZlibRle, 1}},
        {"runs", {PngFilter::Paeth, Deflater::Runs, 0}},
        {"runs, unfiltered", {PngFilter::None, Deflater::Runs, 0}},
        {"libdeflate fastest", {PngFilter::None, Deflater::Libdeflate, 1}},
        {"libdeflate", {PngFilter::Paeth, Deflater::Libdeflate, 4}},
        {"libdeflate slowest", {PngFilter::Up, Deflater::Libdeflate, 12}},
    };
    // The images are made once and shared by the rows of every encoding, so the encodings are
    // tried on identical pixels.
    const QImage noise = noisyImage({700, 500}, QImage::Format_RGBA8888, Content::Rgba, 50);
    const QImage smooth = grainAboveSmooth();
    const QImage deep = noisyImage({300, 400}, QImage::Format_RGBA64, Content::Opaque, 51);
    const QImage tiny = noisyImage({1, 1}, QImage::Format_RGBA8888, Content::Rgba, 52);
    for (const auto& [name, encoding] : encodings) {
        QTest::addRow("%s, noise in segments", name) << encoding << noise;
        QTest::addRow("%s, grain and smooth segments", name) << encoding << smooth;
        QTest::addRow("%s, 16-bit segments", name) << encoding << deep;
        QTest::addRow("%s, 1 x 1", name) << encoding << tiny;
    }
}

void TestPngEncoder::everyDeflaterRoundTrips()
{
    QFETCH(SegmentEncoding, encoding);
    QFETCH(QImage, image);

    PngEncodeOptions options;
    // The only candidate, as in the filter test. Three-field entries serve 8-bit and 16-bit images
    // alike here.
    options.encodings = {encoding};
    const QImage decoded = decode(vuredare::detail::encodePng(image, options));
    QVERIFY(!decoded.isNull());
    comparePixels(decoded, image);
}

void TestPngEncoder::piecesJoinIntoOneStream_data()
{
    QTest::addColumn<Deflater>("deflater");
    QTest::addColumn<int>("level");

    QTest::newRow("zlib") << Deflater::Zlib << 6;
    QTest::newRow("zlib run-length") << Deflater::ZlibRle << 1;
    QTest::newRow("runs") << Deflater::Runs << 0;
    QTest::newRow("libdeflate fastest") << Deflater::Libdeflate << 1;
    QTest::newRow("libdeflate") << Deflater::Libdeflate << 4;
    QTest::newRow("libdeflate slowest") << Deflater::Libdeflate << 12;
}

void TestPngEncoder::piecesJoinIntoOneStream()
{
    QFETCH(Deflater, deflater);
    QFETCH(int, level);

    // Pieces of many lengths end at every bit position of their last byte;
    // the long one spans several deflate blocks.
    std::vector<std::vector<uchar>> inputs;
    // Lengths from 7 to 560 bytes in steps of 7, each with its own seed.
    for (size_t length = 1; length <= 80; ++length)
        inputs.push_back(compressibleBytes(length * 7, quint32(length)));
    inputs.push_back(compressibleBytes(1500000, 100));
    inputs.push_back(fibonacciBytes());
    // A last piece of three random bytes: the stream must also close properly on a very short
    // piece.
    inputs.push_back(compressibleBytes(3, 101));

    std::vector<uchar> joinedInput;
    std::vector<uchar> joinedOutput;
    std::vector<uchar> piece;
    for (size_t i = 0; i < inputs.size(); ++i) {
        const std::vector<uchar>& input = inputs[i];
        // Only the final piece may end the stream. An end mark in an earlier one would stop
        // inflate with input left over, which inflateRaw() rejects.
        const bool last = i + 1 == inputs.size();
        // The same vector receives every piece, so the test relies on each call replacing its old
        // contents.
        QVERIFY(vuredare::detail::deflatePiece(deflater, level, input, last, piece));
        // Pieces are appended as whole bytes, so each one but the last must finish on a byte
        // boundary without ending the stream.
        joinedInput.insert(joinedInput.end(), input.begin(), input.end());
        joinedOutput.insert(joinedOutput.end(), piece.begin(), piece.end());
    }
    // Everything is inflated in one go, so a wrong join shows even where each piece would be right
    // on its own.
    QVERIFY(inflateRaw(joinedOutput, joinedInput.size()) == joinedInput);
}

// The runs found are those zlib's run-length strategy finds: short and long
// runs at every offset, across block ends, in noise and in smooth bytes come
// out within 1 % of zlib's size, and every byte comes back.
void TestPngEncoder::runsAreThoseOfZlibsRunLengthStrategy()
{
    std::vector<uchar> runs;
    std::mt19937 random(5);
    // Runs go up to 300 because deflate's longest match is 258: with the first byte as a literal,
    // a run of 259 needs one match and longer ones have to be split. Each length follows 0 to 8
    // random bytes, so runs start at every position within 8 bytes.
    for (int repeats = 1; repeats <= 300; ++repeats)
        for (int offset = 0; offset < 9; ++offset) {
            for (int i = 0; i < offset; ++i)
                runs.push_back(uchar(random()));
            runs.insert(runs.end(), size_t(repeats), uchar(random()));
        }
    for (const std::vector<uchar>& input : {runs, compressibleBytes(300000, 7), fibonacciBytes()}) {
        std::vector<uchar> zlib;
        std::vector<uchar> ours;
        QVERIFY(vuredare::detail::deflatePiece(Deflater::ZlibRle, 1, input, true, zlib));
        QVERIFY(vuredare::detail::deflatePiece(Deflater::Runs, 0, input, true, ours));
        // The bound is one-sided: coming out smaller than zlib is fine.
        QVERIFY2(double(ours.size()) <= double(zlib.size()) * 1.01,
                 qPrintable(QStringLiteral("%1 bytes against zlib's %2").arg(ours.size()).arg(zlib.size())));
        QVERIFY(inflateRaw(ours, input.size()) == input);
    }
}

void TestPngEncoder::eachSegmentChoosesItsEncoding()
{
    const QImage image = grainAboveSmooth();
    // Encodes the same image with the given candidates and returns only the size of the file.
    const auto sizeWith = [&](const std::vector<SegmentEncoding>& encodings) {
        PngEncodeOptions options;
        options.encodings = encodings;
        return vuredare::detail::encodePng(image, options).size();
    };
    const SegmentEncoding unfiltered{PngFilter::None, Deflater::Libdeflate, 4};
    const SegmentEncoding paeth{PngFilter::Paeth, Deflater::Runs, 0};
    const qsizetype both = sizeWith({unfiltered, paeth});
    // An encoder that failed would give size 0, and that would pass the "smaller than" checks
    // below.
    QVERIFY(both > 0);
    // Strictly smaller than either alone proves that segments chose differently. One choice for
    // the whole image could at best equal the smaller of the two.
    QCOMPARE_LT(both, sizeWith({unfiltered}));
    QCOMPARE_LT(both, sizeWith({paeth}));
    // The order of the candidates must not change the size. Sizes are compared rather than bytes.
    QCOMPARE(sizeWith({paeth, unfiltered}), both);
}

void TestPngEncoder::encodingsFollowTheSampleDepth_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("sampleBits");
    QTest::addColumn<int>("otherSampleBits");

    QTest::newRow("8-bit") << noisyImage({200, 150}, QImage::Format_RGBA8888, Content::Opaque, 60) << 8 << 16;
    QTest::newRow("16-bit") << noisyImage({200, 150}, QImage::Format_RGBA64, Content::Opaque, 61) << 16 << 8;
}

void TestPngEncoder::encodingsFollowTheSampleDepth()
{
    QFETCH(QImage, image);
    QFETCH(int, sampleBits);
    QFETCH(int, otherSampleBits);

    // Unfiltered noise comes out smaller than Paeth's, but that way is meant
    // for the other depth and may not be used.
    PngEncodeOptions options;
    // The fourth field ties an entry to a sample depth. The entry for the other depth comes first
    // and would win on size, so only its depth can rule it out.
    options.encodings = {{PngFilter::None, Deflater::Zlib, 6, otherSampleBits},
                         {PngFilter::Paeth, Deflater::Zlib, 6, sampleBits}};
    PngEncodeOptions paethOnly;
    paethOnly.encodings = {{PngFilter::Paeth, Deflater::Zlib, 6}};
    const QByteArray png = vuredare::detail::encodePng(image, options);
    QVERIFY(!png.isEmpty());
    // Equal bytes, not just equal sizes: had any segment used the unfiltered entry, the result
    // would differ.
    QCOMPARE(png, vuredare::detail::encodePng(image, paethOnly));
}

void TestPngEncoder::bytesDoNotDependOnThreadCount_data()
{
    QTest::addColumn<QImage>("image");

    QTest::newRow("noise") << noisyImage({640, 480}, QImage::Format_RGBA8888, Content::Opaque, 30);
    QTest::newRow("grain and smooth") << grainAboveSmooth();
    QTest::newRow("16-bit") << noisyImage({300, 400}, QImage::Format_RGBA64, Content::Rgba, 32);
}

void TestPngEncoder::bytesDoNotDependOnThreadCount()
{
    QFETCH(QImage, image);

    PngEncodeOptions options;
    options.threadCount = 1;
    const QByteArray serial = vuredare::detail::encodePng(image, options);
    // Without this, encodings that all failed would compare as equal empty arrays.
    QVERIFY(!serial.isEmpty());
    for (int threads : {2, 5, 16}) {
        options.threadCount = threads;
        QCOMPARE(vuredare::detail::encodePng(image, options), serial);
    }
    // The public call with default options must give the same bytes as the internal one on a
    // single thread.
    QCOMPARE(encodePng(image), serial);
}

void TestPngEncoder::concurrentCallsFromTheGlobalPool()
{
    const QImage image = noisyImage({512, 512}, QImage::Format_RGBA8888, Content::Rgba, 31);
    const QByteArray expected = encodePng(image);
    // Three times as many images as pool threads keep the whole pool inside encodePng() with more
    // calls queued. Should the encoder wait there for tasks queued on that same pool, every thread
    // could end up waiting and this test would hang.
    const QList<QImage> images(3 * QThreadPool::globalInstance()->maxThreadCount(), image);
    const QList<QByteArray> results = QtConcurrent::blockingMapped(images, [](const QImage& i) { return encodePng(i); });
    for (const QByteArray& png : results)
        QCOMPARE(png, expected);
}

void TestPngEncoder::nullImageGivesNoBytes()
{
    QVERIFY(encodePng(QImage()).isEmpty());
    // A size with a zero side makes a null QImage too, even though a height and a format are
    // given.
    QVERIFY(encodePng(QImage(0, 5, QImage::Format_RGBA8888)).isEmpty());
}

void TestPngEncoder::textEntriesBecomeTextChunks_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("written");
    QTest::newRow("record") << "Vuredare settings"
                            << "map=normal depth=8 strength=2.5" << true;
    QTest::newRow("Latin-1 text") << "Comment" << QStringLiteral("café") << true;
    QTest::newRow("empty text") << "Comment"
                                << "" << true;
    // PNG limits keywords to 79 bytes and forbids leading and doubled spaces. This row and the
    // next stand on either side of the length limit.
    QTest::newRow("longest keyword") << QString(79, QLatin1Char('k')) << "x" << true;
    QTest::newRow("keyword too long") << QString(80, QLatin1Char('k')) << "x" << false;
    QTest::newRow("leading space") << " Comment"
                                   << "x" << false;
    QTest::newRow("double space") << "Two  spaces"
                                  << "x" << false;
    // The keyword is fine here, but the text has characters that Latin-1, the only encoding of a
    // tEXt chunk, lacks.
    QTest::newRow("not Latin-1") << "Comment" << QStringLiteral("石墙") << false;
}

void TestPngEncoder::textEntriesBecomeTextChunks()
{
    QFETCH(QString, key);
    QFETCH(QString, text);
    QFETCH(bool, written);
    QImage image = noisyImage({9, 5}, QImage::Format_RGBA8888, Content::Opaque, 3);
    image.setText(key, text);
    const QByteArray png = encodePng(image);
    // Qt's own decoder reads the chunk too, and the pixels are untouched.
    QCOMPARE(decode(png).textKeys().contains(key), written);
    if (written)
        QCOMPARE(decode(png).text(key), text);
    comparePixels(decode(png), image);
    QBuffer file;
    file.setData(png);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const std::optional<QString> found = vuredare::readTextChunk(file, key.toLatin1());
    // The project's own reader has to agree with Qt's about whether the chunk is there.
    QCOMPARE(found.has_value(), written);
    if (written)
        QCOMPARE(*found, text);
}

void TestPngEncoder::aTextChunkIsFoundOnlyIntactAndBeforeTheImageData_data()
{
    QImage image = noisyImage({6, 6}, QImage::Format_RGBA8888, Content::Rgba, 5);
    image.setText(QStringLiteral("A"), QStringLiteral("first"));
    image.setText(QStringLiteral("B"), QStringLiteral("second"));
    const QByteArray png = encodePng(image);
    const qsizetype second = png.indexOf("B\0second");
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("keyword");
    QTest::addColumn<QString>("expected");
    QTest::newRow("second of two") << png << QByteArray("B") << "second";
    QTest::newRow("missing keyword") << png << QByteArray("C") << "";
    // The stored keyword B is only the beginning of the one sought, so keywords must match in
    // full.
    QTest::newRow("a keyword's prefix") << png << QByteArray("Bx") << "";
    QByteArray corrupt = png;
    corrupt[second + 3] = 'X';
    QTest::newRow("checksum wrong") << corrupt << QByteArray("B") << "";
    QTest::newRow("cut in the chunk") << png.left(second + 4) << QByteArray("B") << "";
    QTest::newRow("not a PNG") << QByteArray("GIF89a and more") << QByteArray("A") << "";
    // An intact chunk moved after the image data is not looked for.
    const qsizetype chunk = png.indexOf("tEXtA") - 4;
    const qsizetype chunkBytes = 4 + 4 + 7 + 4; // length, type, "A\0first", CRC
    // The same pixels without any text, so the keyword can only be found in the chunk inserted
    // below.
    QByteArray late = encodePng(noisyImage({6, 6}, QImage::Format_RGBA8888, Content::Rgba, 5));
    // Stepping back over the length field of IEND puts the chunk between the image data and the
    // end. It keeps its own checksum, which covers only its type and data, so its position is the
    // only thing wrong with it.
    late.insert(late.indexOf("IEND") - 4, png.mid(chunk, chunkBytes));
    QTest::newRow("after the image data") << late << QByteArray("A") << "";
    QTest::newRow("before the image data") << png << QByteArray("A") << "first";
}

void TestPngEncoder::aTextChunkIsFoundOnlyIntactAndBeforeTheImageData()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, keyword);
    QFETCH(QString, expected);
    QBuffer buffer;
    buffer.setData(file);
    QVERIFY(buffer.open(QIODevice::ReadOnly));
    // A chunk that was not found counts as an empty string. That is unambiguous here because both
    // stored texts have characters.
    QCOMPARE(vuredare::readTextChunk(buffer, keyword).value_or(QString()), expected);
}

void TestPngEncoder::noEncodingGivesNoBytes()
{
    PngEncodeOptions options;
    options.encodings.clear();
    QVERIFY(vuredare::detail::encodePng(noisyImage({8, 8}, QImage::Format_RGBA8888, Content::Rgba, 70), options).isEmpty());
}

namespace {

// The file that a stream makes of the image given in bands of `bandRows`.
QByteArray streamed(const QImage& image, PngColour colour, int bandRows, int threads = 0)
{
    // Declared before the stream, whose sink appends to it by reference, so it outlives the
    // stream.
    QByteArray file;
    PngEncodeOptions options;
    options.threadCount = threads;
    // The depth is fixed up front from the image's format, since the stream is created before it
    // has seen a row.
    const PixelDepth depth = image.format() == QImage::Format_RGBA64 ? PixelDepth::Bits16 : PixelDepth::Bits8;
    PngStreamEncoder stream(
        image.size(), depth, colour,
        [&file](QByteArrayView bytes) {
            file.append(bytes);
            return vuredare::success();
        },
        options);
    // The last band is shorter when the height is no multiple of bandRows: 480 rows in bands of 7
    // end with one of 4.
    for (int y = 0; y < image.height(); y += bandRows) {
        if (!stream.addRows(image.copy(0, y, image.width(), std::min(bandRows, image.height() - y))).ok())
            return {};
    }
    // A refused band or an unfinished stream gives an empty result, which cannot equal the
    // non-empty file it is compared with.
    return stream.finished() ? file : QByteArray();
}

} // namespace

// The macro specialises a template of Qt's global namespace, so it stands outside the unnamed
// namespace and before the first table column that uses the type.
Q_DECLARE_METATYPE(PngColour)

void TestPngEncoder::streamEqualsWholeImage_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<PngColour>("colour");
    QTest::addColumn<int>("bandRows");
    // Rows of 2 KB and 6 KB make segments of many rows, which bands cut
    // anywhere; rows of 160 KB make segments of two.
    const QImage opaque = noisyImage({640, 480}, QImage::Format_RGBA8888, Content::Opaque, 40);
    const QImage grey16 = noisyImage({700, 333}, QImage::Format_RGBA64, Content::Grey, 41);
    const QImage rgba16 = noisyImage({300, 200}, QImage::Format_RGBA64, Content::Rgba, 42);
    const QImage wide = noisyImage({20000, 9}, QImage::Format_RGBA64, Content::Opaque, 43);
    // From single rows to the whole image at once; 7 does not divide the height, so its last band
    // is a short one.
    for (const int rows : {1, 7, 100, 480})
        QTest::addRow("RGB 8-bit, bands of %d", rows) << opaque << PngColour::Rgb << rows;
    for (const int rows : {1, 13, 333})
        QTest::addRow("grey 16-bit, bands of %d", rows) << grey16 << PngColour::Grey << rows;
    QTest::newRow("RGBA 16-bit, bands of 17") << rgba16 << PngColour::Rgba << 17;
    QTest::newRow("rows wider than a segment, bands of 1") << wide << PngColour::Rgb << 1;
    QTest::newRow("rows wider than a segment, bands of 4") << wide << PngColour::Rgb << 4;
    QTest::newRow("smooth, bands of 64") << grainAboveSmooth() << PngColour::Rgb << 64;
}

void TestPngEncoder::streamEqualsWholeImage()
{
    QFETCH(QImage, image);
    QFETCH(PngColour, colour);
    QFETCH(int, bandRows);
    // The whole-image call picks its colour type from the pixels, while the stream is told. The
    // bytes can only match because each row of the table names the type that the pixels lead to.
    const QByteArray whole = encodePng(image);
    QVERIFY(!whole.isEmpty());
    QCOMPARE(streamed(image, colour, bandRows), whole);
    // Once more with a single thread, because segments finished out of order must not change the
    // order in which they are written.
    QCOMPARE(streamed(image, colour, bandRows, 1), whole);
}

// Bytes leave as soon as a segment's rows are in: the file grows band by
// band, and only what the last segment still waits for is held back.
void TestPngEncoder::streamWritesSegmentsAsTheirRowsComeIn()
{
    const QImage image = noisyImage({1024, 1024}, QImage::Format_RGBA8888, Content::Opaque, 44);
    qsizetype written = 0;
    QList<qsizetype> sizes;
    PngStreamEncoder stream(image.size(), PixelDepth::Bits8, PngColour::Rgb, [&written](QByteArrayView bytes) {
        written += bytes.size();
        return vuredare::success();
    });
    for (int y = 0; y < 1024; y += 128) {
        QVERIFY(stream.addRows(image.copy(0, y, 1024, 128)).ok());
        sizes << written;
        // The stream counts as finished after the last of the eight bands, not before.
        QCOMPARE(stream.finished(), y + 128 == 1024);
    }
    // A 4 KB row makes segments of 64 rows: every band completes two.
    QVERIFY(sizes.first() > 0);
    // The search looks for a size not larger than the one before it. Finding none means that every
    // band made the file grow.
    QVERIFY(std::adjacent_find(sizes.begin(), sizes.end(), std::greater_equal<qsizetype>()) == sizes.end());
    // Bytes counted by the sink add up to the whole file, so nothing is still held back once the
    // last rows are in.
    QCOMPARE(written, encodePng(image).size());
}

void TestPngEncoder::streamRefusesWhatItCannotStore_data()
{
    QTest::addColumn<PngColour>("colour");
    QTest::addColumn<QImage>("rows");
    QTest::addColumn<QString>("error");
    const QImage colourful = noisyImage({64, 8}, QImage::Format_RGBA8888, Content::Opaque, 50);
    const QImage translucent = noisyImage({64, 8}, QImage::Format_RGBA8888, Content::GreyWithAlpha, 51);
    QTest::newRow("colour as grey") << PngColour::Grey << colourful << "a pixel does not fit the colour type";
    QTest::newRow("translucent as RGB") << PngColour::Rgb << translucent << "a pixel does not fit the colour type";
    // This row and the two below use RGBA, which can hold any pixel, so only the format or the
    // size can be the reason for refusal.
    QTest::newRow("16-bit rows for 8 bits")
        << PngColour::Rgba << colourful.convertToFormat(QImage::Format_RGBA64) << "rows of the wrong size or format";
    QTest::newRow("rows of another width")
        << PngColour::Rgba << colourful.copy(0, 0, 63, 8) << "rows of the wrong size or format";
    // Copying 9 rows from an image of 8 makes QImage fill the extra row with zeros, giving one row
    // more than the stream was opened for.
    QTest::newRow("more rows than the image")
        << PngColour::Rgba << colourful.copy(0, 0, 64, 9) << "rows of the wrong size or format";
}

void TestPngEncoder::streamRefusesWhatItCannotStore()
{
    QFETCH(PngColour, colour);
    QFETCH(QImage, rows);
    QFETCH(QString, error);
    // A sink that always succeeds, so any failure comes from the stream's own checks.
    PngStreamEncoder stream(QSize(64, 8), PixelDepth::Bits8, colour, [](QByteArrayView) { return vuredare::success(); });
    const vuredare::Status added = stream.addRows(rows);
    QVERIFY(!added.ok());
    // Only the end of the message is compared, which leaves room for text in front of it.
    QVERIFY2(added.error().endsWith(error), qPrintable(added.error()));
    // The refused band covers the whole height in most rows, yet it must not count as received.
    QVERIFY(!stream.finished());
}

void TestPngEncoder::streamReportsAFailingSink()
{
    const QImage image = noisyImage({64, 64}, QImage::Format_RGBA8888, Content::Opaque, 52);
    // This sink fails on its first call. The image is passed in one piece, so the failure has to
    // come back from that single addRows().
    PngStreamEncoder stream(image.size(), PixelDepth::Bits8, PngColour::Rgb, [](QByteArrayView) {
        return vuredare::Status::failure(QStringLiteral("Cannot write map.png: No space left on device"));
    });
    const vuredare::Status added = stream.addRows(image);
    QVERIFY(!added.ok());
    // The sink's message must arrive unchanged, with nothing added around it.
    QCOMPARE(added.error(), QStringLiteral("Cannot write map.png: No space left on device"));
}

// Runs without a GUI application, which QImage and its readers do not need. The include below
// brings in moc's output, required because the Q_OBJECT class is declared in this source file and
// not in a header.
QTEST_GUILESS_MAIN(TestPngEncoder)
#include "tst_png_encoder.moc"
