/*
 * These tests check that a map drawn tile by tile has the same bytes as the map drawn in one pass.
 * The setup helpers bind a shipped shader to a height image, then singlePass() draws the reference
 * and tiled() stacks the bands of a BandedRender into one image for differingPixels() to compare.
 * Further tests take the parts alone: the grid of tiles, the halo of texels cut around a tile, the
 * one-channel form of grey sources, the limit on a tile's side and the reach of the kernel. Some
 * tests pass one KeptTiles from render to render, so the order of those renders is part of what
 * they check.
 */
#include "shader_test_util.h"
#include "test_support.h"

#include "pipeline/gpu.h"
#include "pipeline/image.h"
#include "pipeline/tiled_render.h"
#include "pipeline/uniform_layouts.h"

#include <QtTest>

#include <map>
#include <random>
#include <set>

using namespace vuredare;
using vuredare::test::renderedPixels;
using vuredare::test::shippedProgram;

namespace {

const QString kNormalProgram = QStringLiteral("shaders/normal_map.frag");
const QString kHeightProgram = QStringLiteral("shaders/displacement_map.frag");

// Every channel of every pixel drawn at random, so that any texel read from
// the wrong place changes the result.
QImage noise(QSize size, bool deep, unsigned seed)
{
    // The generator's sequence is fixed by the C++ standard, so a seed gives the same picture on
    // every run and a failing row can be repeated.
    QImage image(size, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    std::mt19937 random(seed);
    for (int y = 0; y < size.height(); ++y) {
        uchar* row = image.scanLine(y);
        // Pixels of four or eight bytes leave no padding in a scan line, so bytesPerLine() covers
        // pixel bytes and nothing else. Alpha is random too, so this noise is neither grey nor
        // opaque.
        for (qsizetype i = 0; i < image.bytesPerLine(); ++i)
            row[i] = uchar(random());
    }
    return image;
}

// Random opaque grey, as most height maps are: its tiles go to the GPU as one channel.
QImage greyNoise(QSize size, bool deep, unsigned seed)
{
    QImage image(size, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    std::mt19937 random(seed);
    for (int y = 0; y < size.height(); ++y)
        for (int x = 0; x < size.width(); ++x) {
            // Levels span the full 16 bits, 0 to 65535. An 8-bit image cuts all three channels
            // down alike, so the pixel stays grey there too. The colour is opaque because
            // fromRgba64() is given no alpha.
            const int level = int(random() % 65536);
            image.setPixelColor(x, y, QColor::fromRgba64(quint16(level), quint16(level), quint16(level)));
        }
    return image;
}

// What one map needs to be drawn either way. The shader's uniforms describe the whole image, while
// reach and wrap matter to the tiled render only: how many texels a tile needs beyond its own
// edge, and whether those are taken from the opposite side or repeated from the border. The test
// that makes a setup also disposes its height image, once the last render from it is done.
struct MapSetup {
    ProgramPtr program;
    ShaderInstance shader;
    ImagePtr height;
    int reach;
    bool wrap;
};

QSizeF sizeOf(const ImagePtr& image)
{
    return QSizeF(image->width(), image->height());
}

// Takes an ImagePtr so that two setups can draw from one image. The reach follows from the kernel
// scale, so a scale of 3.0 gives 3 texels on each side for the 7x7 kernel, and seamless serves
// both as the shader's setting and as the halo's edge rule.
MapSetup normalSetupOf(const ImagePtr& height, double kernelScale, bool seamless, int channel = 0)
{
    const ProgramPtr program = shippedProgram(kNormalProgram);
    ShaderInstance shader(program);
    NormalSettings settings;
    settings.channel = channel;
    settings.strength = 3.7;
    settings.kernelScale = kernelScale;
    settings.seamless = seamless;
    settings.invertY = true;
    applyNormalUniforms(shader, height, sizeOf(height), settings);
    return {program, shader, height, normalMapReach(kernelScale), seamless};
}

MapSetup normalSetup(const QImage& pixels, double kernelScale, bool seamless)
{
    return normalSetupOf(Image::fromPixels(pixels), kernelScale, seamless);
}

// A reach of 0 means the tiles get no halo at all. Should the height shader ever read a
// neighbouring texel, this number has to grow with it, or the seams will differ from the single
// pass.
MapSetup heightSetupOf(const ImagePtr& height)
{
    const ProgramPtr program = shippedProgram(kHeightProgram);
    ShaderInstance shader(program);
    applyHeightUniforms(shader, height, sizeOf(height), HeightSettings{1.7, 1.3, true});
    return {program, shader, height, 0, false};
}

MapSetup heightSetup(const QImage& pixels)
{
    return heightSetupOf(Image::fromPixels(pixels));
}

// The reference picture: one draw at the image's full size, with no grid and no halo.
QImage singlePass(const MapSetup& setup, PixelDepth depth)
{
    return renderedPixels(setup.shader, QSize(setup.height->width(), setup.height->height()), depth);
}

// The bands of a tiled render stacked into one image.
QImage tiled(const MapSetup& setup, PixelDepth depth, QSize tile, int reach,
             const std::shared_ptr<KeptTiles>& kept = nullptr)
{
    // The reach is a parameter of its own, apart from setup.reach, so that a test can ask for a
    // halo that is too short. A failed tile is logged and ends in a null image, which the caller
    // can tell from a picture that merely differs.
    const QSize size(setup.height->width(), setup.height->height());
    BandedRender render(TiledRender(setup.shader, setup.height->pixels(), reach, setup.wrap, depth, kept),
                        TileGrid(size, tile));
    // The format has to match the depth of the map, since the bands are copied in as raw bytes, a
    // scan line at a time.
    QImage whole(size, depth == PixelDepth::Bits16 ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    int nextRow = 0;
    while (!render.finished()) {
        auto step = render.renderNextTile();
        if (!step.ok()) {
            qWarning("%s", qPrintable(step.error()));
            return {};
        }
        // A step can succeed without a band to hand out, because a band is complete only after the
        // last tile in its row. With 61 pixels cut into tiles 7 wide, that is one band in nine
        // steps.
        if (!step.value())
            continue;
        const QImage& band = *step.value();
        for (int y = 0; y < band.height(); ++y)
            std::memcpy(whole.scanLine(nextRow + y), band.constScanLine(y), size_t(band.bytesPerLine()));
        // Bands carry no position here; they are taken to arrive from top to bottom, each starting
        // where the last one ended.
        nextRow += band.height();
    }
    // The image starts out uninitialised, so rows that no band filled would hold chance bytes. A
    // render that ends short therefore returns a null image instead.
    return nextRow == size.height() ? whole : QImage();
}

// Counts pixels, not channels: a pixel that is off in three channels adds one. Size and pixel
// width are read from the first image alone, so the second must have the same size and depth. A
// null first image has no rows and gives 0.
int differingPixels(const QImage& a, const QImage& b)
{
    int count = 0;
    const int pixelBytes = a.depth() / 8;
    for (int y = 0; y < a.height(); ++y)
        for (int x = 0; x < a.width(); ++x)
            count += std::memcmp(a.constScanLine(y) + x * pixelBytes, b.constScanLine(y) + x * pixelBytes,
                                 size_t(pixelBytes))
                  != 0;
    return count;
}

} // namespace

// Qt Test runs each private slot as a test, once for every row that the slot of the same name
// ending in _data adds. Column names there must match the QFETCH names, type included.
class TestTiledRender : public QObject {
    Q_OBJECT

private slots:
    // Runs once before the first test, so that a GL context is asked for before any shader is
    // loaded.
    void initTestCase() { vuredare::test::headlessContext(); }
    // Runs after each data row as well as after each plain test, so an image disposed twice is
    // reported at the row that did it.
    void cleanup() { QCOMPARE(Image::doubleDisposals(), 0); }

    void tiledNormalMapEqualsSinglePass_data();
    void tiledNormalMapEqualsSinglePass();
    void tiledHeightMapEqualsSinglePass_data();
    void tiledHeightMapEqualsSinglePass();
    void rendersSharingKeptTilesEqualSinglePasses();
    void haloNarrowerThanTheKernelShowsAtTheSeams();
    void gridCoversEveryPixelOnce_data();
    void gridCoversEveryPixelOnce();
    void haloFollowsTheEdgeRule_data();
    void haloFollowsTheEdgeRule();
    void greyHaloHasOneChannel_data();
    void greyHaloHasOneChannel();
    void haloOfAGreySourceIsItsRows_data();
    void haloOfAGreySourceIsItsRows();
    void greySourceRendersAsItsRgbaTwin_data();
    void greySourceRendersAsItsRgbaTwin();
    void tileSideStaysWithinBudgetAndTextureLimit();
    void reachFollowsTheKernelChips_data();
    void reachFollowsTheKernelChips();
};

// The loops cross three kernels, two edge rules, four tile sizes and two depths into 48 rows. The
// rows after them cover what the loops leave out: mixed depths, tiles smaller than the reach, grey
// sources and large images.
void TestTiledRender::tiledNormalMapEqualsSinglePass_data()
{
    QTest::addColumn<QSize>("size");
    QTest::addColumn<double>("kernelScale");
    QTest::addColumn<bool>("seamless");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<bool>("deepSource");
    QTest::addColumn<bool>("deepOutput");
    QTest::addColumn<bool>("grey");

    // Tile sizes that do not divide 61 x 47, one taller than wide, one a
    // single row, and one larger than the image.
    const QList<QSize> tiles{{7, 5}, {13, 20}, {61, 1}, {80, 80}};
    for (const double kernel : {1.0, 2.0, 3.0})
        for (const bool seamless : {false, true})
            for (const QSize tile : tiles) {
                // A kernel scale of 3.0 is named by its width, 3 * 2 + 1 = 7, which gives names
                // such as "7x7 wrap 13x20 16-bit".
                const QByteArray name = QByteArray::number(int(kernel) * 2 + 1) + "x"
                                      + QByteArray::number(int(kernel) * 2 + 1) + (seamless ? " wrap " : " clamp ")
                                      + QByteArray::number(tile.width()) + "x" + QByteArray::number(tile.height());
                QTest::newRow(name + " 16-bit") << QSize(61, 47) << kernel << seamless << tile << true << true << false;
                QTest::newRow(name + " 8-bit") << QSize(61, 47) << kernel << seamless << tile << false << false << false;
            }
    // The loops always pair a source with a map of its own depth; here a deep source is drawn into
    // a shallow map.
    QTest::newRow("7x7 wrap 7x5 16-bit source, 8-bit map")
        << QSize(61, 47) << 3.0 << true << QSize(7, 5) << true << false << false;
    // Each one-pixel tile needs 3 texels on every side, a 7x7 region that spans the full height of
    // this 9x7 image, so most of what it reads belongs to other tiles.
    QTest::newRow("7x7 wrap 1x1 tiles, narrower than the halo")
        << QSize(9, 7) << 3.0 << true << QSize(1, 1) << true << true << false;
    // Grey sources go to the GPU tile by tile as one channel.
    QTest::newRow("7x7 wrap 7x5 grey 16-bit") << QSize(61, 47) << 3.0 << true << QSize(7, 5) << true << true << true;
    QTest::newRow("3x3 clamp 13x20 grey 8-bit") << QSize(61, 47) << 1.0 << false << QSize(13, 20) << false << false << true;
    // Far from the origin, where v_uv has the fewest bits to spare.
    QTest::newRow("5x5 clamp 1000x700 on a working-size image")
        << QSize(2048, 1365) << 2.0 << false << QSize(1000, 700) << true << true << false;
    // The tiles fall unevenly here as well: 2048 splits into 1000, 1000 and 48, and 1365 into 700
    // and 665.
    QTest::newRow("5x5 wrap 1000x700 grey, working size")
        << QSize(2048, 1365) << 2.0 << true << QSize(1000, 700) << true << true << true;
}

void TestTiledRender::tiledNormalMapEqualsSinglePass()
{
    QFETCH(QSize, size);
    QFETCH(double, kernelScale);
    QFETCH(bool, seamless);
    QFETCH(QSize, tile);
    QFETCH(bool, deepSource);
    QFETCH(bool, deepOutput);
    QFETCH(bool, grey);
    const QImage source = grey ? greyNoise(size, deepSource, 12) : noise(size, deepSource, 12);
    // The source is first brought into the format keptFormat() names for it, so both renders start
    // from pixels in that form.
    const MapSetup setup = normalSetup(source.convertToFormat(keptFormat(source.format())), kernelScale, seamless);
    const PixelDepth depth = deepOutput ? PixelDepth::Bits16 : PixelDepth::Bits8;

    const QImage whole = singlePass(setup, depth);
    const QImage parts = tiled(setup, depth, tile, setup.reach);
    QVERIFY(!whole.isNull());
    QVERIFY(!parts.isNull());
    // The formats are compared first because differingPixels() takes the size of a pixel from one
    // image and applies it to both.
    QCOMPARE(parts.format(), whole.format());
    QCOMPARE(differingPixels(parts, whole), 0);
    setup.height->dispose();
}

// Tiles of 61x3 make 16 bands, the last only two rows high, and tiles of 1x47 make a single band
// of 61 tiles. One flag sets the depth of source and map together.
void TestTiledRender::tiledHeightMapEqualsSinglePass_data()
{
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<bool>("deep");
    QTest::addColumn<bool>("grey");
    for (const QSize tile : {QSize(7, 5), QSize(61, 3), QSize(1, 47)}) {
        const QByteArray name = QByteArray::number(tile.width()) + "x" + QByteArray::number(tile.height());
        QTest::newRow(name + " 16-bit") << tile << true << false;
        QTest::newRow(name + " 8-bit") << tile << false << false;
        QTest::newRow(name + " grey 16-bit") << tile << true << true;
    }
}

void TestTiledRender::tiledHeightMapEqualsSinglePass()
{
    QFETCH(QSize, tile);
    QFETCH(bool, deep);
    QFETCH(bool, grey);
    const QImage source = grey ? greyNoise(QSize(61, 47), deep, 5) : noise(QSize(61, 47), deep, 5);
    const MapSetup setup = heightSetup(source);
    const PixelDepth depth = deep ? PixelDepth::Bits16 : PixelDepth::Bits8;
    QCOMPARE(differingPixels(tiled(setup, depth, tile, setup.reach), singlePass(setup, depth)), 0);
    setup.height->dispose();
}

// Map after map with one KeptTiles, as the batch tool draws them: each draws
// over every pixel the one before left, whatever their sizes and depths, and
// takes the halo kept from the map before only when it holds every texel it
// reads (the same pixels, as far out, by the same edge rule).
void TestTiledRender::rendersSharingKeptTilesEqualSinglePasses()
{
    // One step of the sequence below. Each step is set against the one before it, so moving or
    // removing a row changes which kept halo or framebuffer the next one meets.
    struct Render {
        int source; // renders with the same number draw from the same pixels
        QSize size;
        bool normal;
        double kernelScale;
        bool seamless;
        PixelDepth depth;
        QSize tile;
    };
    const QSize small(23, 17);
    const QSize large(61, 47);
    const Render renders[] = {
        {0, QSize(40, 30), true, 1, false, PixelDepth::Bits8, QSize(40, 30)},  // makes the framebuffer
        {1, QSize(40, 30), false, 1, false, PixelDepth::Bits8, QSize(40, 30)}, // same size, other source
        {2, small, true, 1, false, PixelDepth::Bits8, small},                  // smaller
        {2, small, false, 1, false, PixelDepth::Bits8, small},                 // the normal map's halo
        {2, small, true, 1, false, PixelDepth::Bits16, small},                 // deeper, that halo again
        {2, small, true, 2, false, PixelDepth::Bits16, small},                 // reaches farther
        {2, small, true, 1, true, PixelDepth::Bits16, small},                  // wraps around
        {2, small, true, 1, false, PixelDepth::Bits16, small},                 // clamps again
        {4, small, true, 1, true, PixelDepth::Bits8, small},
        {4, small, true, 3, true, PixelDepth::Bits8, small},         // wraps, reaching farther
        {3, large, true, 3, true, PixelDepth::Bits16, QSize(20, 9)}, // tiles of several sizes
        {3, large, false, 1, false, PixelDepth::Bits8, QSize(20, 9)},
    };
    // Filled at first use and then reused, so steps with one source number draw from the same
    // QImage. The first of them fixes the size, which is why all steps with that number must name
    // the same one.
    std::map<int, QImage> sources;
    const auto kept = std::make_shared<KeptTiles>();
    for (const Render& render : renders) {
        // The seed depends on the source number, so a halo wrongly kept from another source holds
        // other levels and shows up as differing pixels.
        if (!sources.count(render.source))
            sources[render.source] = greyNoise(render.size, false, unsigned(30 + render.source));
        const QImage& source = sources[render.source];
        // Each step wraps the pixels in a new Image and disposes it at the end; only the pixels
        // and the KeptTiles live on into the next step.
        const MapSetup setup = render.normal ? normalSetup(source, render.kernelScale, render.seamless)
                                             : heightSetup(source);
        const QImage parts = tiled(setup, render.depth, render.tile, setup.reach, kept);
        QVERIFY(!parts.isNull());
        QCOMPARE(differingPixels(parts, singlePass(setup, render.depth)), 0);
        setup.height->dispose();
    }
}

// The comparison above would see a halo that falls short: the pixels next to
// every inner seam read the wrong texels.
void TestTiledRender::haloNarrowerThanTheKernelShowsAtTheSeams()
{
    const MapSetup setup = normalSetup(noise(QSize(61, 47), true, 3), 3.0, false);
    const QImage whole = singlePass(setup, PixelDepth::Bits16);
    // The 7x7 kernel reads 3 texels out, but the tiles are given 1. Tiles of 20x20 on a 61x47
    // image put inner seams at columns 20, 40 and 60 and rows 20 and 40, where the missing texels
    // matter.
    const QImage shortHalo = tiled(setup, PixelDepth::Bits16, QSize(20, 20), 1);
    QVERIFY(differingPixels(shortHalo, whole) > 0);
    setup.height->dispose();
}

// Expected counts are the image's sides divided by the tile's, rounded up. For the uneven grid, 47
// / 5 gives 10 bands and 61 / 7 gives 9 columns; for the photo, 4000 / 1398 gives 3 and 6000 /
// 4096 gives 2.
void TestTiledRender::gridCoversEveryPixelOnce_data()
{
    QTest::addColumn<QSize>("image");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<int>("bands");
    QTest::addColumn<int>("columns");
    QTest::newRow("uneven") << QSize(61, 47) << QSize(7, 5) << 10 << 9;
    QTest::newRow("exact") << QSize(64, 32) << QSize(16, 16) << 2 << 4;
    QTest::newRow("tile larger than the image") << QSize(30, 20) << QSize(4096, 4096) << 1 << 1;
    QTest::newRow("one pixel") << QSize(1, 1) << QSize(7, 5) << 1 << 1;
    QTest::newRow("full-size photo") << QSize(6000, 4000) << QSize(4096, 1398) << 3 << 2;
}

void TestTiledRender::gridCoversEveryPixelOnce()
{
    QFETCH(QSize, image);
    QFETCH(QSize, tile);
    QFETCH(int, bands);
    QFETCH(int, columns);
    const TileGrid grid(image, tile);
    QCOMPARE(grid.bandCount(), bands);
    QCOMPARE(grid.tilesPerBand(), columns);

    // Three checks work together: tiles stay inside the image, no two start at the same corner,
    // and their areas add up to the image's, 61 * 47 = 2867 pixels for the uneven grid. A tile
    // left out or counted twice changes the sum.
    qint64 covered = 0;
    std::set<std::pair<int, int>> corners;
    for (int band = 0; band < grid.bandCount(); ++band) {
        QCOMPARE(grid.band(band).width(), image.width());
        for (int column = 0; column < grid.tilesPerBand(); ++column) {
            const QRect area = grid.tile(band, column);
            QVERIFY(QRect(QPoint(0, 0), image).contains(area));
            QVERIFY(grid.band(band).contains(area));
            QVERIFY(area.width() <= tile.width() && area.height() <= tile.height());
            // insert() reports false in second when the corner is already in the set.
            QVERIFY(corners.insert({area.x(), area.y()}).second);
            covered += qint64(area.width()) * area.height();
        }
    }
    QCOMPARE(covered, qint64(image.width()) * image.height());
}

void TestTiledRender::haloFollowsTheEdgeRule_data()
{
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<int>("reach");
    // Each value is the source column + 10 * the source row the texel comes from.
    QTest::addColumn<QList<int>>("firstRow");
    QTest::addColumn<QList<int>>("lastRow");

    // A 3 x 2 source: columns 0..2, rows 0..1.
    QTest::newRow("clamp, corner tile") << false << QRect(0, 0, 1, 1) << 2 << QList<int>{0, 0, 0, 1, 2}
                                        << QList<int>{10, 10, 10, 11, 12};
    // Columns run from -4 to 4 and wrap modulo 3, so they start at 2, 0, 1. Rows run over the same
    // span modulo 2, and both -4 and 4 land on row 0, which makes the first and last rows equal.
    QTest::newRow("wrap, reach beyond the width")
        << true << QRect(0, 0, 1, 1) << 4 << QList<int>{2, 0, 1, 2, 0, 1, 2, 0, 1} << QList<int>{2, 0, 1, 2, 0, 1, 2, 0, 1};
    // Without a reach the halo is the area itself, here a single row, so the first row is also the
    // last.
    QTest::newRow("no reach") << true << QRect(1, 1, 2, 1) << 0 << QList<int>{11, 12} << QList<int>{11, 12};
}

void TestTiledRender::haloFollowsTheEdgeRule()
{
    QFETCH(bool, wrap);
    QFETCH(QRect, area);
    QFETCH(int, reach);
    QFETCH(QList<int>, firstRow);
    QFETCH(QList<int>, lastRow);
    // Each texel carries its own position in red, so the texel at column 2, row 1 holds 12 and a
    // wrong value tells where it was read from.
    QImage source(3, 2, QImage::Format_RGBA8888);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            source.setPixel(x, y, qRgba(x + 10 * y, 0, 0, 255));

    const QImage halo = haloRegion(source, area, reach, wrap);
    // The reach is added on both sides, so a 1x1 area with a reach of 4 becomes 9x9.
    QCOMPARE(halo.size(), area.size() + QSize(2 * reach, 2 * reach));
    // The format stays because red without green and blue is no grey; a grey region would come
    // back as one channel.
    QCOMPARE(halo.format(), source.format());
    QList<int> first;
    QList<int> last;
    for (int x = 0; x < halo.width(); ++x) {
        first << qRed(halo.pixel(x, 0));
        last << qRed(halo.pixel(x, halo.height() - 1));
    }
    QCOMPARE(first, firstRow);
    QCOMPARE(last, lastRow);
}

// An opaque grey region comes as one channel; one texel of colour, or of
// transparency, keeps the whole region in the source's format.
void TestTiledRender::greyHaloHasOneChannel_data()
{
    // The rows differ in one texel, odd. Its value decides the format of the whole region: 71
    // instead of 70 in green, or an alpha of 254, is enough to rule out the one-channel form.
    QTest::addColumn<bool>("deep");
    QTest::addColumn<QColor>("odd");
    QTest::addColumn<QImage::Format>("format");
    QTest::newRow("8-bit grey") << false << QColor(70, 70, 70) << QImage::Format_Grayscale8;
    QTest::newRow("16-bit grey") << true << QColor(70, 70, 70) << QImage::Format_Grayscale16;
    QTest::newRow("one texel of colour") << true << QColor(70, 71, 70) << QImage::Format_RGBA64;
    QTest::newRow("one translucent texel") << false << QColor(70, 70, 70, 254) << QImage::Format_RGBA8888;
}

void TestTiledRender::greyHaloHasOneChannel()
{
    QFETCH(bool, deep);
    QFETCH(QColor, odd);
    QFETCH(QImage::Format, format);
    QImage source(9, 7, deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 9; ++x)
            source.setPixelColor(x, y, QColor(x * 20 + y, x * 20 + y, x * 20 + y));
    // The area starts at the top left, so a reach of 2 wraps to columns 7 and 8 and rows 5 and 6.
    // This texel lands at column 1, row 1 of the halo, outside the tile itself, which shows that
    // the halo is examined too.
    source.setPixelColor(8, 6, odd); // reached only through the wrap
    const QImage halo = haloRegion(source, QRect(0, 0, 2, 2), 2, true);
    QCOMPARE(halo.format(), format);
    QCOMPARE(halo.size(), QSize(6, 6));
    // Maps a halo position back to its source texel: column 0 is (0 - 2 + 9) % 9 = 7 and column 2
    // is 0. Comparing colours instead of bytes lets the same loop check one-channel and RGBA
    // halos.
    for (int y = 0; y < 6; ++y)
        for (int x = 0; x < 6; ++x)
            QCOMPARE(halo.pixelColor(x, y), source.pixelColor((x - 2 + 9) % 9, (y - 2 + 7) % 7));
}

// A source kept as one grey channel gives the halo that its RGBA twin gives.
void TestTiledRender::haloOfAGreySourceIsItsRows_data()
{
    // The areas touch the near and far corners of a 9x7 source, so both edge rules are tried on
    // either side. With a reach of 10 the halo passes the full width of 9 and has to wrap more
    // than once.
    QTest::addColumn<bool>("deep");
    QTest::addColumn<bool>("wrap");
    QTest::addColumn<QRect>("area");
    QTest::addColumn<int>("reach");
    QTest::addColumn<bool>("bytesLikeRgba");
    QTest::newRow("8-bit, clamp, corner") << false << false << QRect(0, 0, 2, 2) << 3 << false;
    QTest::newRow("8-bit, wrap, reach beyond the width") << false << true << QRect(0, 0, 1, 1) << 10 << false;
    QTest::newRow("16-bit, wrap, far corner") << true << true << QRect(7, 5, 2, 2) << 2 << false;
    QTest::newRow("16-bit, clamp, far corner") << true << false << QRect(6, 4, 3, 3) << 3 << false;
    QTest::newRow("16-bit, no reach") << true << false << QRect(1, 1, 3, 2) << 0 << false;
    // Taken for RGBA, every four of its levels would pass for one opaque grey texel.
    QTest::newRow("8-bit, levels that read as opaque grey RGBA") << false << false << QRect(2, 1, 4, 2) << 2 << true;
}

void TestTiledRender::haloOfAGreySourceIsItsRows()
{
    QFETCH(bool, deep);
    QFETCH(bool, wrap);
    QFETCH(QRect, area);
    QFETCH(int, reach);
    QFETCH(bool, bytesLikeRgba);
    QImage twin = greyNoise(QSize(9, 7), deep, 8);
    if (bytesLikeRgba) {
        // Every fourth level is 255 and the three before it are equal: row 1, columns 4 to 7 hold
        // 11, 11, 11, 255. Code that took these bytes for RGBA would find one opaque grey texel
        // where there are four.
        QImage levels(32, 7, QImage::Format_Grayscale8);
        for (int y = 0; y < levels.height(); ++y)
            for (int x = 0; x < levels.width(); ++x)
                levels.scanLine(y)[x] = uchar(x % 4 == 3 ? 255 : 10 * y + x / 4);
        twin = levels.convertToFormat(QImage::Format_RGBA8888);
    }
    const QImage grey = opaqueGreyChannel(twin);
    // Makes sure the source really is one channel; otherwise the comparison below would set two
    // RGBA sources against each other and prove nothing.
    QVERIFY(isGreyFormat(grey.format()));
    const QImage halo = haloRegion(grey, area, reach, wrap);
    QCOMPARE(halo.format(), grey.format());
    // The twin is opaque grey throughout, so its halo is reduced to one channel as well and the
    // two can be compared directly.
    QCOMPARE(halo, haloRegion(twin, area, reach, wrap));
}

// The normal map of a one-channel source, then its height map from the
// halo the normal map left (as the batch tool draws them), equal the maps
// of its RGBA twin drawn whole.
void TestTiledRender::greySourceRendersAsItsRgbaTwin_data()
{
    // A channel of 0 reads luminance. The rows with 1, 3 and 4 pick a single channel, which a
    // one-channel texture has to supply as the RGBA twin would: the grey level for red and blue,
    // full opacity for alpha.
    QTest::addColumn<QSize>("size");
    QTest::addColumn<bool>("deep");
    QTest::addColumn<double>("kernelScale");
    QTest::addColumn<bool>("seamless");
    QTest::addColumn<QSize>("tile");
    QTest::addColumn<bool>("deepMap");
    QTest::addColumn<int>("channel");
    QTest::newRow("8-bit, 3x3 clamp, 13x20 tiles") << QSize(61, 47) << false << 1.0 << false << QSize(13, 20) << false << 0;
    QTest::newRow("8-bit, 7x7 wrap, 7x5 tiles") << QSize(61, 47) << false << 3.0 << true << QSize(7, 5) << false << 0;
    QTest::newRow("8-bit, 7x7 wrap, tiles narrower than the halo")
        << QSize(9, 7) << false << 3.0 << true << QSize(1, 1) << false << 0;
    // 8-bit grey tiles are read four texels to one; each channel reads as its plain texel.
    QTest::newRow("8-bit, 5x5 clamp, red") << QSize(61, 47) << false << 2.0 << false << QSize(13, 20) << false << 1;
    QTest::newRow("8-bit, 3x3 wrap, blue") << QSize(61, 47) << false << 1.0 << true << QSize(7, 5) << false << 3;
    QTest::newRow("8-bit, 3x3 clamp, alpha") << QSize(61, 47) << false << 1.0 << false << QSize(13, 20) << false << 4;
    // Tiles of 61x1 cut the image into 47 bands of one row, so with a reach of 2 every row takes
    // its vertical neighbours from the halo.
    QTest::newRow("16-bit, 5x5 wrap, one row a band") << QSize(61, 47) << true << 2.0 << true << QSize(61, 1) << true << 0;
    QTest::newRow("16-bit, 7x7 clamp, 20x9 tiles, 8-bit maps")
        << QSize(61, 47) << true << 3.0 << false << QSize(20, 9) << false << 0;
    QTest::newRow("16-bit, 3x3 wrap, one tile") << QSize(33, 5) << true << 1.0 << true << QSize(80, 80) << true << 0;
}

void TestTiledRender::greySourceRendersAsItsRgbaTwin()
{
    QFETCH(QSize, size);
    QFETCH(bool, deep);
    QFETCH(double, kernelScale);
    QFETCH(bool, seamless);
    QFETCH(QSize, tile);
    QFETCH(bool, deepMap);
    QFETCH(int, channel);
    const PixelDepth depth = deepMap ? PixelDepth::Bits16 : PixelDepth::Bits8;
    const QImage twin = greyNoise(size, deep, 21);
    // Two images of the same picture: one holds a single grey channel, the other the RGBA pixels
    // it was taken from. The first is drawn in tiles, the second whole.
    const ImagePtr oneChannel = Image::fromGreyPixels(opaqueGreyChannel(twin));
    const ImagePtr widened = Image::fromPixels(twin);
    const auto kept = std::make_shared<KeptTiles>();
    const MapSetup normal = normalSetupOf(oneChannel, kernelScale, seamless, channel);
    const QImage normalParts = tiled(normal, depth, tile, normal.reach, kept);
    QVERIFY(!normalParts.isNull());
    QCOMPARE(differingPixels(normalParts, singlePass(normalSetupOf(widened, kernelScale, seamless, channel), depth)), 0);
    // Must follow the normal map and share its image and KeptTiles, for only then is there a halo
    // left over to draw from.
    const QImage heightParts = tiled(heightSetupOf(oneChannel), depth, tile, 0, kept);
    QVERIFY(!heightParts.isNull());
    QCOMPARE(differingPixels(heightParts, singlePass(heightSetupOf(widened), depth)), 0);
    // Each image served both maps, so it is disposed only now, and once.
    oneChannel->dispose();
    widened->dispose();
}

void TestTiledRender::tileSideStaysWithinBudgetAndTextureLimit()
{
    // The second argument caps the side: with 100 allowed, the limit is 100 even though the halo
    // comes on top of it.
    QCOMPARE(tileSideLimit(3, 100), 100);
    // A budget of 1 << 30 is too large to bind, so what comes back is the limit set by the texture
    // size.
    const int unbounded = tileSideLimit(0, 1 << 30);
    QVERIFY(unbounded >= 1024); // what GL 3.3 promises
    // A tile is uploaded with its halo, so a reach of 3 costs 3 texels on each side, 6 in all,
    // from the largest texture.
    QVERIFY(tileSideLimit(3, 1 << 30) <= unbounded - 6);
    // Left out, the second argument has the effect of kTileBudget, unless the texture limit is
    // smaller still.
    QCOMPARE(tileSideLimit(3), std::min(kTileBudget, tileSideLimit(3, 1 << 30)));
}

void TestTiledRender::reachFollowsTheKernelChips_data()
{
    QTest::addColumn<double>("kernelScale");
    QTest::addColumn<int>("reach");
    QTest::newRow("Fine 3×3") << 1.0 << 1;
    QTest::newRow("Medium 5×5") << 2.0 << 2;
    QTest::newRow("Soft 7×7") << 3.0 << 3;
    QTest::newRow("half rounds up") << 1.5 << 2;
    QTest::newRow("below the chips") << 0.2 << 1;
    QTest::newRow("above the chips") << 9.0 << 3;
    QTest::newRow("not a number") << std::nan("") << 1;
}

void TestTiledRender::reachFollowsTheKernelChips()
{
    QFETCH(double, kernelScale);
    QFETCH(int, reach);
    QCOMPARE(normalMapReach(kernelScale), reach);
}

// The macro supplies main() with a core application and no GUI. The moc file is included after it
// because a Q_OBJECT class defined in a source file needs its generated code in that same file.
QTEST_GUILESS_MAIN(TestTiledRender)
#include "tst_tiled_render.moc"
