#include "pipeline/png_encoder.h"
#include "pipeline/png_encoder_internal.h"
#include "pipeline/png_text.h"

#include <QBuffer>
#include <QImageReader>
#include <QRandomGenerator>
#include <QtConcurrent/QtConcurrentMap>
#include <QtTest>

#include <cmath>

using vuredare::encodePng;
using vuredare::detail::DeflateStrategy;
using vuredare::detail::PngEncodeOptions;
using vuredare::detail::PngFilter;
using vuredare::detail::SegmentEncoding;

namespace {

enum class Content { Rgba, Opaque, Grey, GreyWithAlpha };

constexpr int kRgbaColourType = 6;
constexpr int kRgbColourType = 2;
constexpr int kGreyColourType = 0;

// Noisy pixels, so that every filter and every byte position is exercised.
QImage noisyImage(QSize size, QImage::Format format, Content content, quint32 seed)
{
    QRandomGenerator random(seed);
    QImage image(size, QImage::Format_RGBA64);
    for (int y = 0; y < size.height(); ++y) {
        auto* pixel = reinterpret_cast<quint16*>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x, pixel += 4) {
            const quint16 red = quint16(random.bounded(65536));
            const bool grey = content == Content::Grey || content == Content::GreyWithAlpha;
            const bool opaque = content == Content::Opaque || content == Content::Grey;
            pixel[0] = red;
            pixel[1] = grey ? red : quint16(random.bounded(65536));
            pixel[2] = grey ? red : quint16(random.bounded(65536));
            pixel[3] = opaque ? 0xffff : quint16(random.bounded(65536));
        }
    }
    return image.convertToFormat(format);
}

// The image with its last pixel replaced.
QImage withLastPixel(QImage image, QColor colour)
{
    image.setPixelColor(image.width() - 1, image.height() - 1, colour);
    return image;
}

QImage decode(const QByteArray& png)
{
    QBuffer buffer;
    buffer.setData(png);
    QImageReader reader(&buffer, "png");
    const QImage image = reader.read();
    if (image.isNull())
        qWarning() << "decode failed:" << reader.errorString();
    return image;
}

int bitDepthOf(const QByteArray& png) { return png.size() > 25 ? uchar(png[24]) : -1; }
int colourTypeOf(const QByteArray& png) { return png.size() > 25 ? uchar(png[25]) : -1; }

bool isDeep(QImage::Format format)
{
    return format == QImage::Format_RGBA64 || format == QImage::Format_Grayscale16;
}

// Both images as straight RGBA at the source's precision.
void comparePixels(const QImage& decoded, const QImage& source)
{
    const QImage::Format common = isDeep(source.format()) ? QImage::Format_RGBA64
                                                          : QImage::Format_RGBA8888;
    const QImage actual = decoded.convertToFormat(common);
    const QImage expected = source.convertToFormat(common);
    QCOMPARE(actual.size(), expected.size());
    for (int y = 0; y < expected.height(); ++y) {
        const qsizetype rowBytes = qsizetype(expected.width()) * expected.depth() / 8;
        if (std::memcmp(actual.constScanLine(y), expected.constScanLine(y), size_t(rowBytes)) != 0)
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(y)));
    }
}

} // namespace

class TestPngEncoder : public QObject {
    Q_OBJECT

private slots:
    void roundTripIsExact_data();
    void roundTripIsExact();
    void everyFilterRoundTrips_data();
    void everyFilterRoundTrips();
    void eachSegmentKeepsItsSmallestEncoding();
    void bytesDoNotDependOnThreadCount();
    void concurrentCallsFromTheGlobalPool();
    void nullImageGivesNoBytes();
    void textEntriesBecomeTextChunks_data();
    void textEntriesBecomeTextChunks();
    void aTextChunkIsFoundOnlyIntactAndBeforeTheImageData_data();
    void aTextChunkIsFoundOnlyIntactAndBeforeTheImageData();
};

void TestPngEncoder::roundTripIsExact_data()
{
    QTest::addColumn<QImage>("image");
    QTest::addColumn<int>("bitDepth");
    QTest::addColumn<int>("colourType");

    const auto rgba8 = QImage::Format_RGBA8888;
    QTest::newRow("8-bit with alpha") << noisyImage({37, 29}, rgba8, Content::Rgba, 1) << 8 << kRgbaColourType;
    QTest::newRow("8-bit opaque") << noisyImage({37, 29}, rgba8, Content::Opaque, 2) << 8 << kRgbColourType;
    QTest::newRow("8-bit grey") << noisyImage({37, 29}, rgba8, Content::Grey, 3) << 8 << kGreyColourType;
    QTest::newRow("grey with alpha") << noisyImage({37, 29}, rgba8, Content::GreyWithAlpha, 4) << 8 << kRgbaColourType;
    QTest::newRow("one translucent pixel") << withLastPixel(noisyImage({37, 29}, rgba8, Content::Opaque, 4), QColor(1, 2, 3, 254))
                                           << 8 << kRgbaColourType;
    QTest::newRow("one coloured pixel") << withLastPixel(noisyImage({37, 29}, rgba8, Content::Grey, 4), QColor(200, 72, 200))
                                        << 8 << kRgbColourType;
    QTest::newRow("1 x 1") << noisyImage({1, 1}, rgba8, Content::Rgba, 5) << 8 << kRgbaColourType;
    QTest::newRow("3 x 1000") << noisyImage({3, 1000}, rgba8, Content::Rgba, 6) << 8 << kRgbaColourType;
    QTest::newRow("1000 x 3") << noisyImage({1000, 3}, rgba8, Content::Opaque, 7) << 8 << kRgbColourType;
    QTest::newRow("several segments") << noisyImage({700, 500}, rgba8, Content::Rgba, 8) << 8 << kRgbaColourType;
    QTest::newRow("premultiplied source") << noisyImage({37, 29}, QImage::Format_ARGB32_Premultiplied, Content::Rgba, 9)
                                          << 8 << kRgbaColourType;
    QTest::newRow("RGB32 source") << noisyImage({37, 29}, QImage::Format_RGB32, Content::Opaque, 10) << 8 << kRgbColourType;
    QTest::newRow("Grayscale8 source") << noisyImage({37, 29}, QImage::Format_Grayscale8, Content::Grey, 11) << 8 << kGreyColourType;

    const auto rgba16 = QImage::Format_RGBA64;
    QTest::newRow("16-bit with alpha") << noisyImage({37, 29}, rgba16, Content::Rgba, 12) << 16 << kRgbaColourType;
    QTest::newRow("16-bit opaque") << noisyImage({37, 29}, rgba16, Content::Opaque, 13) << 16 << kRgbColourType;
    QTest::newRow("16-bit grey") << noisyImage({37, 29}, rgba16, Content::Grey, 14) << 16 << kGreyColourType;
    QTest::newRow("16-bit 3 x 1000") << noisyImage({3, 1000}, rgba16, Content::Rgba, 15) << 16 << kRgbaColourType;
    QTest::newRow("16-bit several segments") << noisyImage({300, 400}, rgba16, Content::Rgba, 16) << 16 << kRgbaColourType;
    QTest::newRow("Grayscale16 source") << noisyImage({37, 29}, QImage::Format_Grayscale16, Content::Grey, 17) << 16 << kGreyColourType;
}

void TestPngEncoder::roundTripIsExact()
{
    QFETCH(QImage, image);
    QFETCH(int, bitDepth);
    QFETCH(int, colourType);

    const QByteArray png = encodePng(image);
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

    const std::pair<const char*, PngFilter> filters[] = {
        {"none", PngFilter::None},       {"sub", PngFilter::Sub},     {"up", PngFilter::Up},
        {"average", PngFilter::Average}, {"paeth", PngFilter::Paeth}, {"adaptive", PngFilter::Adaptive},
    };
    for (const auto& [name, filter] : filters) {
        QTest::addRow("%s, 8-bit rgba", name) << filter << noisyImage({61, 300}, QImage::Format_RGBA8888, Content::Rgba, 20);
        QTest::addRow("%s, 8-bit grey", name) << filter << noisyImage({61, 300}, QImage::Format_RGBA8888, Content::Grey, 21);
        QTest::addRow("%s, 16-bit rgb", name) << filter << noisyImage({61, 300}, QImage::Format_RGBA64, Content::Opaque, 22);
        QTest::addRow("%s, 1 x 1", name) << filter << noisyImage({1, 1}, QImage::Format_RGBA8888, Content::Rgba, 23);
    }
}

void TestPngEncoder::everyFilterRoundTrips()
{
    QFETCH(PngFilter, filter);
    QFETCH(QImage, image);

    PngEncodeOptions options;
    options.encodings = {{filter, 6, DeflateStrategy::Default}};
    const QImage decoded = decode(vuredare::detail::encodePng(image, options));
    QVERIFY(!decoded.isNull());
    comparePixels(decoded, image);
}

void TestPngEncoder::eachSegmentKeepsItsSmallestEncoding()
{
    // Grain in the top half, where unfiltered rows compress best; a smooth
    // ramp below, where Paeth does.
    QImage image(512, 512, QImage::Format_RGBA8888);
    QRandomGenerator random(40);
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const int smooth = int(std::lround(128 + 100 * std::sin(x / 37.0) * std::cos(y / 23.0)));
            const int value = y < image.height() / 2 ? 128 + int(random.bounded(3)) : smooth;
            image.setPixelColor(x, y, QColor(value, 255 - value, 200));
        }
    }
    const auto sizeWith = [&](const std::vector<SegmentEncoding>& encodings) {
        PngEncodeOptions options;
        options.encodings = encodings;
        return vuredare::detail::encodePng(image, options).size();
    };
    const SegmentEncoding unfiltered{PngFilter::None, 5, DeflateStrategy::Default};
    const SegmentEncoding paeth{PngFilter::Paeth, 5, DeflateStrategy::Default};
    const qsizetype both = sizeWith({unfiltered, paeth});
    QVERIFY(both > 0);
    QCOMPARE_LT(both, sizeWith({unfiltered}));
    QCOMPARE_LT(both, sizeWith({paeth}));
    QCOMPARE(sizeWith({paeth, unfiltered}), both);
}

void TestPngEncoder::bytesDoNotDependOnThreadCount()
{
    const QImage image = noisyImage({640, 480}, QImage::Format_RGBA8888, Content::Opaque, 30);
    PngEncodeOptions options;
    options.threadCount = 1;
    const QByteArray serial = vuredare::detail::encodePng(image, options);
    QVERIFY(!serial.isEmpty());
    for (int threads : {2, 5, 16}) {
        options.threadCount = threads;
        QCOMPARE(vuredare::detail::encodePng(image, options), serial);
    }
    QCOMPARE(encodePng(image), serial);
}

void TestPngEncoder::concurrentCallsFromTheGlobalPool()
{
    const QImage image = noisyImage({512, 512}, QImage::Format_RGBA8888, Content::Rgba, 31);
    const QByteArray expected = encodePng(image);
    const QList<QImage> images(3 * QThreadPool::globalInstance()->maxThreadCount(), image);
    const QList<QByteArray> results = QtConcurrent::blockingMapped(images, [](const QImage& i) { return encodePng(i); });
    for (const QByteArray& png : results)
        QCOMPARE(png, expected);
}

void TestPngEncoder::nullImageGivesNoBytes()
{
    QVERIFY(encodePng(QImage()).isEmpty());
    QVERIFY(encodePng(QImage(0, 5, QImage::Format_RGBA8888)).isEmpty());
}

void TestPngEncoder::textEntriesBecomeTextChunks_data()
{
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("written");
    QTest::newRow("record") << "Vuredare settings" << "map=normal depth=8 strength=2.5" << true;
    QTest::newRow("Latin-1 text") << "Comment" << QStringLiteral("café") << true;
    QTest::newRow("empty text") << "Comment" << "" << true;
    QTest::newRow("longest keyword") << QString(79, QLatin1Char('k')) << "x" << true;
    QTest::newRow("keyword too long") << QString(80, QLatin1Char('k')) << "x" << false;
    QTest::newRow("leading space") << " Comment" << "x" << false;
    QTest::newRow("double space") << "Two  spaces" << "x" << false;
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
    QTest::newRow("a keyword's prefix") << png << QByteArray("Bx") << "";
    QByteArray corrupt = png;
    corrupt[second + 3] = 'X';
    QTest::newRow("checksum wrong") << corrupt << QByteArray("B") << "";
    QTest::newRow("cut in the chunk") << png.left(second + 4) << QByteArray("B") << "";
    QTest::newRow("not a PNG") << QByteArray("GIF89a and more") << QByteArray("A") << "";
    // An intact chunk moved after the image data is not looked for.
    const qsizetype chunk = png.indexOf("tEXtA") - 4;
    const qsizetype chunkBytes = 4 + 4 + 7 + 4;  // length, type, "A\0first", CRC
    QByteArray late = encodePng(noisyImage({6, 6}, QImage::Format_RGBA8888, Content::Rgba, 5));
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
    QCOMPARE(vuredare::readTextChunk(buffer, keyword).value_or(QString()), expected);
}

QTEST_GUILESS_MAIN(TestPngEncoder)
#include "tst_png_encoder.moc"
