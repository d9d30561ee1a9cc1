#pragma once

#include "base/result.h"
#include "pipeline/decode.h"
#include "pipeline/gpu.h"
#include "pipeline/image.h"
#include "pipeline/png_encoder.h"
#include "pipeline/settings.h"
#include "pipeline/tiled_render.h"

#include <QByteArray>
#include <QImage>
#include <QSizeF>

#include <optional>

// The export core that the app and the batch tool share: a height image and
// the settings in, a map's pixels and PNG bytes out. Each step is a function
// of its own, so that a front end runs it where it belongs: the render where a
// GL context is current, the others on a worker. Failures come back as
// Results; the worker steps turn exceptions into them too.

namespace vuredare {

// The programs the two maps are drawn with.
struct MapPrograms {
    ProgramPtr normal; // the normal-map program
    ProgramPtr height; // the displacement program
    // The program of one map; an error while it is absent.
    Result<ProgramPtr> of(bool normalMap) const;
};

// Reads the shipped programs of the maps asked for and compiles them; the
// other stays absent. Needs a current context.
Result<MapPrograms> loadMapPrograms(bool normalMap, bool heightMap);

// One map of one height image.
struct MapRequest {
    ImagePtr height; // what the map is computed from: the source, or photo prep's output
    Settings settings;
    bool normal = true; // the normal map, else the height map
    PixelDepth depth = PixelDepth::Bits8;
    // How the map was asked for beyond its settings, recorded with it
    // (mapRecord): whether its depth followed the source's, and the cap the
    // height image was decoded at.
    bool depthFromSource = false;
    int longestSide = kMaxImageSide;

    // Maps are rendered at the height image's full size.
    QSizeF size() const { return QSizeF(height->width(), height->height()); }
};

// The height pixels the maps of a decoded source are computed from: photo
// prep's grey output when it is on, else the source in the format an Image
// keeps (one grey channel as it is). `radiusScale` is photo prep's
// (photo_prep.h). Any thread.
Result<QImage> heightPixels(const QImage& source, const Settings& settings, double radiusScale = 1);

// How the source of maps with `settings` is decoded: photo prep works on
// colour; without it an opaque grey source stays one channel.
GreySource mapGreySource(const Settings& settings);

// The image the maps of heightPixels() are drawn from: one grey channel stays
// one (Image::fromGreyPixels), anything else goes through Image::fromPixels.
ImagePtr heightImage(const QImage& height);

// How many pixels of an image decoded at `decoded` one pixel of the app's
// working image of the same source covers: photo prep on it samples that
// much farther, so that its maps match what the app previewed.
double photoPrepRadiusScale(QSize decoded, QSize source);

// A source decoded again for its maps, and its own size.
struct MapSource {
    QImage height; // heightPixels() of the decoded image (heightImage() takes it)
    QSize sourceSize;
    bool sourceDeep = false; // more than 8 bits per channel
};

// Decodes encoded bytes capped at `longestSide` (kMaxSourceSide for the full
// size) and makes the height pixels of their maps. Holds one decoded image at
// a time. Any thread.
Result<MapSource> decodeMapSource(const QByteArray& bytes, const Settings& settings, int longestSide);

// Sets the uniform layout of the request's map: the normal-map layout or the
// displacement layout, for a drawn rectangle of `size`.
void applyMapUniforms(ShaderInstance& shader, const MapRequest& request, QSizeF size);

// Draws the request's map with a fresh shader instance and reads it back.
// Needs a current context.
Result<QImage> renderMap(const MapRequest& request, const MapPrograms& programs);

// The request's map drawn band by band for streaming, in tiles of at most
// `tileBudget` a side, reusing what `kept` holds from the map before when it
// is given; its bands equal the rows of renderMap(). Needs a current context.
Result<BandedRender> startBandedMap(const MapRequest& request, const MapPrograms& programs, int tileBudget = kTileBudget,
                                    std::shared_ptr<KeptTiles> kept = nullptr);

// Draws a small opaque grey map with each program loaded, at `depth` and
// with `settings`, so that the driver has compiled what the first real map
// of that kind needs (on llvmpipe the first draw of a program compiles it
// for the formats it meets: 11 ms of a 2048 x 2048 map's render). A run
// does this while its first input decodes. Needs a current context.
Status warmUpMapPrograms(const MapPrograms& programs, const Settings& settings, PixelDepth depth);

// The key of the image text, and so of the PNG text chunk, in which a map
// records what it was made with.
inline constexpr char kMapRecordKey[] = "Vuredare settings";

// What a map records: its kind, its bit depth (absent: the source's own,
// "auto"), the cap its source was decoded at and every setting that the batch
// tool has an option for, by that option's name, e.g.
// "map=normal depth=8 max-size=2048 strength=2.5 invert-x=0 ...". Two maps
// record the same text exactly when they were asked for the same way.
QString mapRecord(const Settings& settings, bool normal, std::optional<PixelDepth> depth, int longestSide);
QString mapRecord(const MapRequest& request);

// The pixels of a finished render of the request, which is disposed, with
// the request's record as their text (kMapRecordKey).
Result<QImage> renderedPixels(const Result<ImagePtr>& rendered, const MapRequest& request);

// How a map's file stores its pixels: the normal-map program draws opaque
// colour, the displacement program opaque grey.
PngColour mapColour(bool normalMap);

// The map as PNG. Any thread.
Result<QByteArray> encodeMap(const QImage& pixels, bool normalMap);

} // namespace vuredare
