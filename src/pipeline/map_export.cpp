/*
 * Turns the bytes of a source picture into a normal or height map and encodes maps as PNG.
 * decodeMapSource yields prepared height pixels, heightImage wraps them for the GPU, and a
 * MapRequest joins that image with its settings. From there renderMap draws the map in one go,
 * while startBandedMap sets up a render that is drawn tile by tile; both report an error if the
 * program for that kind of map was not loaded. Loading programs and drawing need a current GL
 * context. Pixels from renderMap carry a record of their settings as image text.
 */
#include "pipeline/map_export.h"

#include "base/asset_root.h"
#include "base/file_read.h"
#include "pipeline/decode.h"
#include "pipeline/export_names.h"
#include "pipeline/photo_prep.h"
#include "pipeline/png_encoder.h"
#include "pipeline/program_assets.h"
#include "pipeline/uniform_layouts.h"

#include <QLocale>
#include <QStringList>

#include <algorithm>
#include <new>
#include <optional>

namespace vuredare {

namespace {

// A read error names the full path, while the program itself is compiled under its asset name.
Result<ProgramPtr> loadProgram(const QString& asset)
{
    const QString path = assetFilePath(asset);
    const Result<QByteArray> source = readWholeFile(path);
    if (!source.ok())
        return Result<ProgramPtr>::failure(path + QStringLiteral(": ") + source.error());
    return FragmentProgram::compile(QString::fromUtf8(source.value()), asset);
}

// Loads the program into `program` when it is wanted; the error, if any.
std::optional<QString> loadIfWanted(bool wanted, const char* asset, ProgramPtr& program)
{
    // An empty optional means no error. That covers a program that was not wanted: it stays null,
    // and MapPrograms::of reports it if it is asked for later.
    if (!wanted)
        return std::nullopt;
    Result<ProgramPtr> loaded = loadProgram(QString::fromLatin1(asset));
    if (!loaded.ok())
        return loaded.error();
    program = loaded.value();
    return std::nullopt;
}

} // namespace

Result<ProgramPtr> MapPrograms::of(bool normalMap) const
{
    const ProgramPtr& program = normalMap ? normal : height;
    if (!program)
        return Result<ProgramPtr>::failure(QStringLiteral("the fragment programs are not loaded"));
    return program;
}

// All or nothing: if the height program fails, the normal program that was already compiled is
// released along with `programs`.
Result<MapPrograms> loadMapPrograms(bool normalMap, bool heightMap)
{
    MapPrograms programs;
    if (std::optional<QString> problem = loadIfWanted(normalMap, program_assets::kNormalMap, programs.normal))
        return Result<MapPrograms>::failure(*problem);
    if (std::optional<QString> problem = loadIfWanted(heightMap, program_assets::kDisplacementMap, programs.height))
        return Result<MapPrograms>::failure(*problem);
    return programs;
}

Result<QImage> heightPixels(const QImage& source, const Settings& settings, double radiusScale)
{
    if (source.isNull())
        return Result<QImage>::failure(QStringLiteral("there is no image to make maps from"));
    // Grey pixels pass through in one channel only when no photo prep follows; the prep is given
    // RGBA pixels.
    if (!settings.photoPrep && isGreyFormat(source.format()))
        return source;
    return catchingFailures([&]() -> Result<QImage> {
        const QImage kept = source.convertToFormat(keptFormat(source.format()));
        // convertToFormat shows a lack of memory as a null image. Throwing sends it the same way
        // as an allocation that fails inside the prep.
        if (kept.isNull())
            throw std::bad_alloc();
        if (!settings.photoPrep)
            return kept;
        PhotoPrepOptions options = settings.photoPrepOptions();
        options.radiusScale = radiusScale;
        const QImage prepared = photoPrepPixels(kept, options);
        // A null result from the prep is not treated as an error: the unprepared pixels are used.
        return prepared.isNull() ? kept : prepared;
    });
}

// Goes with the early return in heightPixels: one-channel grey is of use only if the photo prep is
// off, as the pixels are otherwise converted to RGBA there.
GreySource mapGreySource(const Settings& settings)
{
    return settings.photoPrep ? GreySource::Widened : GreySource::OneChannel;
}

ImagePtr heightImage(const QImage& height)
{
    // fromPixels would widen grey pixels to RGBA, four times the bytes.
    return isGreyFormat(height.format()) ? Image::fromGreyPixels(height) : Image::fromPixels(height);
}

// The ratio of the longest side actually decoded to the longest side that cappedSize gives for the
// source. If those are 512 and 2048, the scale is 0.25. An empty source gives 1 instead of a
// division by zero.
double photoPrepRadiusScale(QSize decoded, QSize source)
{
    const QSize working = cappedSize(source);
    const int workingSide = std::max(working.width(), working.height());
    return workingSide > 0 ? double(std::max(decoded.width(), decoded.height())) / workingSide : 1;
}

Result<MapSource> decodeMapSource(const QByteArray& bytes, const Settings& settings, int longestSide)
{
    Result<DecodedImage> decoded = decodeSource(bytes, longestSide, mapGreySource(settings));
    if (!decoded.ok())
        return Result<MapSource>::failure(decoded.error());
    // Size and depth are read from the decoded image, before heightPixels runs, so `deep`
    // describes the decoded source whatever format the preparation returns.
    const QSize sourceSize = decoded.value().sourceSize;
    const QImage::Format format = decoded.value().image.format();
    const bool deep = format == QImage::Format_RGBA64 || format == QImage::Format_Grayscale16;
    const double scale = photoPrepRadiusScale(decoded.value().image.size(), sourceSize);
    Result<QImage> height = heightPixels(decoded.value().image, settings, scale);
    if (!height.ok())
        return Result<MapSource>::failure(height.error());
    return MapSource{std::move(height).value(), sourceSize, deep};
}

// Both renderMap and startBandedMap set their uniforms here, so a map drawn in tiles starts from
// the same values as one drawn whole.
void applyMapUniforms(ShaderInstance& shader, const MapRequest& request, QSizeF size)
{
    if (request.normal)
        applyNormalUniforms(shader, request.height, size, request.settings.normalUniforms());
    else
        applyHeightUniforms(shader, request.height, size, request.settings.height);
}

Result<QImage> renderMap(const MapRequest& request, const MapPrograms& programs)
{
    const Result<ProgramPtr> program = programs.of(request.normal);
    if (!program.ok())
        return Result<QImage>::failure(program.error());
    ShaderInstance shader(program.value());
    const QSizeF size = request.size();
    applyMapUniforms(shader, request, size);
    // renderToImage limits each side to kMaxRenderSide, but the uniforms keep the full size: for a
    // size of 3000 x 1000 the picture has 2048 x 1000 pixels.
    return renderedPixels(renderToImage(shader, size.width(), size.height(), request.depth), request);
}

QString mapRecord(const Settings& settings, bool normal, std::optional<PixelDepth> depth, int longestSide)
{
    // Without a depth the field reads "depth=auto"; otherwise it is "depth=16" or "depth=8".
    const QString depthWord = !depth ? QStringLiteral("auto") : QString::number(*depth == PixelDepth::Bits16 ? 16 : 8);
    Settings values = settings;
    QStringList fields{QStringLiteral("map=") + mapWord(normal), QStringLiteral("depth=") + depthWord,
                       QStringLiteral("max-size=%1").arg(longestSide)};
    // Rows without an option name are left out, and the table's order fixes the order of the
    // fields, so equal settings give equal text. The shortest form that reads back to the same
    // double is written: 0.1 stays "0.1", with a point in every locale.
    for (const SettingRow& row : kSettingTable)
        if (row.info->option)
            fields << QStringLiteral("%1=%2").arg(
                QLatin1String(row.info->option),
                QString::number(settingValue(row, values), 'g', QLocale::FloatingPointShortest));
    return fields.join(QLatin1Char(' '));
}

QString mapRecord(const MapRequest& request)
{
    // A depth taken from the source is recorded as "auto", even though request.depth holds a
    // definite value by then.
    const std::optional<PixelDepth> depth = request.depthFromSource ? std::nullopt : std::optional(request.depth);
    return mapRecord(request.settings, request.normal, depth, request.longestSide);
}

Result<BandedRender> startBandedMap(const MapRequest& request, const MapPrograms& programs, int tileBudget,
                                    std::shared_ptr<KeptTiles> kept)
{
    const Result<ProgramPtr> program = programs.of(request.normal);
    if (!program.ok())
        return Result<BandedRender>::failure(program.error());
    ShaderInstance shader(program.value());
    applyMapUniforms(shader, request, request.size());
    // The displacement program reads only its own texel.
    const int reach = request.normal ? normalMapReach(request.settings.generator.kernelScale) : 0;
    // Only the normal map reads beyond its own texel, so only it can need texels from across the
    // opposite edge.
    const bool wrap = request.normal && request.settings.generator.seamless;
    const QSize size(request.height->width(), request.height->height());
    const QSize tile = bandTileSize(size, request.depth, tileSideLimit(reach, tileBudget));
    // The render is given the pixels in memory, so request.height must not be disposed nor made by
    // Image::fromTexture, as pixels() is null in both cases. The caller then draws by calling
    // renderNextTile() until finished().
    return BandedRender(TiledRender(shader, request.height->pixels(), reach, wrap, request.depth, std::move(kept)),
                        TileGrid(size, tile));
}

namespace {

// The side of the warm-up map: a power of two, as most texture sources are,
// since the driver compiles a program apart for textures of such sides.
constexpr int kWarmUpSide = 64;
constexpr int kWarmUpGrey = 128;

// The bands are thrown away; what counts is that every tile is drawn, or the first error. Going
// through startBandedMap exercises the same path as a real banded map.
Status drawWholeMap(const MapRequest& request, const MapPrograms& programs)
{
    Result<BandedRender> render = startBandedMap(request, programs);
    if (!render.ok())
        return Status::failure(render.error());
    while (!render.value().finished())
        if (const Result<std::optional<QImage>> band = render.value().renderNextTile(); !band.ok())
            return Status::failure(band.error());
    return success();
}

} // namespace

// A program compiles most of its variants on their first draw, and the float slots choose the
// variant. The warm-up therefore takes the caller's settings: other settings may still ask for a
// variant that is not compiled yet.
Status warmUpMapPrograms(const MapPrograms& programs, const Settings& settings, PixelDepth depth)
{
    QImage grey(kWarmUpSide, kWarmUpSide, QImage::Format_RGBA8888);
    if (grey.isNull())
        return Status::failure(QStringLiteral("not enough memory"));
    grey.fill(QColor(kWarmUpGrey, kWarmUpGrey, kWarmUpGrey));
    MapRequest request{Image::fromPixels(grey), settings, true, depth};
    Status drawn = success();
    for (const bool normal : {true, false}) {
        request.normal = normal;
        // A kind whose program was not loaded is skipped, and after a failure the remaining kind
        // is not drawn.
        if ((normal ? programs.normal : programs.height) && drawn.ok())
            drawn = drawWholeMap(request, programs);
    }
    // Reached after a failed draw too, since the loop never returns early; otherwise the image
    // would stay in Image::liveCount().
    request.height->dispose();
    return drawn;
}

Result<QImage> renderedPixels(const Result<ImagePtr>& rendered, const MapRequest& request)
{
    if (!rendered.ok())
        return Result<QImage>::failure(rendered.error());
    // QImage shares its data by reference count, so this copy outlives the dispose() below.
    // Disposing before setText also drops the image's own share, so that setText need not copy the
    // pixels because of it.
    QImage pixels = rendered.value()->pixels();
    rendered.value()->dispose();
    pixels.setText(QLatin1String(kMapRecordKey), mapRecord(request));
    return pixels;
}

PngColour mapColour(bool normalMap)
{
    return normalMap ? PngColour::Rgb : PngColour::Grey;
}

Result<QByteArray> encodeMap(const QImage& pixels, bool normalMap)
{
    if (pixels.isNull())
        return Result<QByteArray>::failure(QStringLiteral("PNG encoding failed"));
    QByteArray png;
    const PixelDepth depth = pixels.format() == QImage::Format_RGBA64 ? PixelDepth::Bits16 : PixelDepth::Bits8;
    // Appending may run out of memory and throw; catchingFailures turns that into a status for the
    // encoder. The lambda holds `png` by reference, so `png` has to be declared before the encoder
    // and outlive it.
    const auto keep = [&png](QByteArrayView bytes) {
        return catchingFailures([&] {
            png.append(bytes);
            return success();
        });
    };
    PngStreamEncoder encoder(pixels.size(), depth, mapColour(normalMap), keep, pngTextsOf(pixels));
    // The whole image goes to the encoder in one call, in RGBA form even for a grey PNG; mapColour
    // alone decides which channels are asked for.
    const Status encoded = encoder.addRows(pixels.convertToFormat(keptFormat(pixels.format())));
    if (!encoded.ok())
        return Result<QByteArray>::failure(encoded.error());
    return png;
}

} // namespace vuredare
