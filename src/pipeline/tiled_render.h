#pragma once

#include "base/result.h"
#include "pipeline/gpu.h"
#include "pipeline/image.h"

#include <QImage>
#include <QRect>
#include <QSize>

#include <algorithm>
#include <array>
#include <memory>
#include <optional>

namespace vuredare {

// Largest side of one tile unless the GL limits are lower: a 4096 x 4096
// target at 16 bits is 128 MB, as much as a render should hold at once.
inline constexpr int kTileBudget = 4096;

// The most a band of rows holds; a tile budget's worth of rows at 16 bits
// would be 512 MB for the widest maps. Two bands are held while one is
// encoded and the next rendered; at 8192 x 8192, bands of 64 MB were no
// faster and held 150 MB more, and bands of 4 MB were slower.
inline constexpr qint64 kBandBytes = qint64(32) * 1024 * 1024;
// A map is cut into at least this many bands, so that the encoder works on
// one while the next renders (a 2048 x 2048 map in one band waited 30 ms for
// its encoder at the end), but no band is smaller than kMinBandBytes.
inline constexpr int kBandsPerMap = 4;
inline constexpr qint64 kMinBandBytes = qint64(4) * 1024 * 1024;

// The most one band of a map of `mapBytes` holds.
constexpr qint64 bandBytes(qint64 mapBytes)
{
    return std::min(mapBytes, std::clamp(mapBytes / kBandsPerMap, kMinBandBytes, kBandBytes));
}

// A map of `image` pixels cut into bands of whole rows, each band into tiles
// of at most `tile` pixels, left to right.
class TileGrid {
public:
    TileGrid(QSize image, QSize tile);

    int bandCount() const { return bands_; }
    int tilesPerBand() const { return columns_; }
    int tileCount() const { return bands_ * columns_; }
    QRect band(int index) const;
    QRect tile(int band, int column) const;

private:
    QSize image_;
    QSize tile_;
    int bands_;
    int columns_;
};

// The texels a tile of `area` reads: the area grown by `reach` on every side,
// each texel outside the image taken from where the program's edge rule puts
// it (wrapped around, or clamped to the edge). `source` is RGBA8888 or
// RGBA64, or one grey channel (isGreyFormat); the region is one grey channel
// of the same depth when all of its texels are opaque grey
// (Image::fromGreyPixels), else in the source's format. Null when memory
// runs out.
QImage haloRegion(const QImage& source, QRect area, int reach, bool wrap);

// The largest tile side the current context renders with a halo of `reach`
// texels, at most `budget`. Needs a current context.
int tileSideLimit(int reach, int budget = kTileBudget);

// The tiles of a map of `image` at `depth`: at most `side` pixels wide and
// high, and no taller than a band of bandBytes() allows.
QSize bandTileSize(QSize image, PixelDepth depth, int side);

// What renders keep from one map to the next: the framebuffer their tiles
// draw into and the last tile's halo texture. A caller that renders map after
// map hands the same one to each: the next map with tiles of the same size
// and depth draws into the same framebuffer (making one per map cost about
// 1 ms of a 1024 x 1024 map's 8 ms on the render thread), and a map of the
// same source that reaches no farther draws from the same halo (the height
// map after the normal map: 1.8 ms of its 6 ms). What it holds goes with a
// context of the group current, as an Image's does.
class KeptTiles {
public:
    KeptTiles();
    ~KeptTiles();
    KeptTiles(const KeptTiles&) = delete;
    KeptTiles& operator=(const KeptTiles&) = delete;

private:
    friend class TiledRender;
    struct Target;
    struct Halo {
        qint64 source = 0; // QImage::cacheKey() of the pixels it was made from
        QRect area;
        int reach = 0;
        bool wrap = false;
        ImagePtr texture;
    };
    std::unique_ptr<Target> target_;
    Halo halo_;
};

// Renders a map part by part, so that each part fits one render target and a
// texture of its halo. A part's pixels equal those of the same area in one
// render of the whole map, byte for byte: the program sees the same texel
// values at the same offsets and the same uniforms.
class TiledRender {
public:
    // `shader` is set up for the whole map (sampler 0 is replaced per tile);
    // `height` holds the pixels its sampler 0 reads, in a format Image keeps
    // (one grey channel too);
    // the program reads up to `reach` texels from its own and, beyond the
    // image's edges, wraps when `wrap` is set and clamps otherwise. Without
    // `kept` the render keeps its framebuffer and halos to itself.
    TiledRender(ShaderInstance shader, QImage height, int reach, bool wrap, PixelDepth depth,
                std::shared_ptr<KeptTiles> kept = nullptr);
    ~TiledRender();
    TiledRender(TiledRender&&) noexcept;
    TiledRender& operator=(TiledRender&&) noexcept;

    PixelDepth depth() const { return depth_; }

    // Renders `area` and writes its rows, top first, `bytesPerLine` apart, as
    // RGBA8888 or RGBA64 pixels. Needs a current context.
    Status renderTile(QRect area, uchar* out, qsizetype bytesPerLine);

private:
    // Whether the slot's framebuffer takes a tile of `area`. This render's
    // own grows to its largest tile; one left by an earlier render is taken
    // only at the same size, so that a large one is not held for small maps.
    bool targetFits(QSize area) const;
    struct HaloTexture {
        ImagePtr texture; // null when memory runs out
        int reach;
    };
    // The halo texture of `area`: the kept one when it was made from the same
    // pixels and holds every texel this render reads, else a fresh one.
    HaloTexture haloTexture(QRect area);
    // Keeps `texture`, the halo of `area`, for the next render.
    void keepHalo(QRect area, int reach, ImagePtr texture);

    ShaderInstance shader_;
    // The slot of a program that reads 8-bit grey halos packed four texels
    // to one (it holds their width then, else 0); -1 when it cannot.
    int packedWidthSlot_;
    QImage height_;
    int reach_;
    bool wrap_;
    PixelDepth depth_;
    // The framebuffer the tiles draw into, made for the first tile and kept
    // while the tiles fit it (a fresh one per tile costs more than its draw),
    // and the last tile's halo.
    std::shared_ptr<KeptTiles> kept_;
    bool drewTile_ = false;
};

// Walks a grid tile by tile and hands on each band of rows once its last tile
// is in. One band's pixels are held at a time.
class BandedRender {
public:
    BandedRender(TiledRender render, TileGrid grid);

    const TileGrid& grid() const { return grid_; }
    bool finished() const { return next_ >= grid_.tileCount(); }
    int tilesDone() const { return next_; }

    // Renders the next tile; the band it completes, if it does. Needs a
    // current context.
    Result<std::optional<QImage>> renderNextTile();

private:
    // A band's pixels, from one of two buffers: the band handed on last may
    // still be with its reader while the next one renders.
    QImage takeBuffer(QSize size);

    TiledRender render_;
    TileGrid grid_;
    int next_ = 0;
    QImage band_;
    std::array<QImage, 2> buffers_;
    size_t bufferInUse_ = 0;
};

} // namespace vuredare
