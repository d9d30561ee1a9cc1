/*
 * Renders a map in tiles small enough for one GL target and gathers them into bands of rows.
 * BandedRender walks a TileGrid and has TiledRender cut each tile's halo out of the source image,
 * upload it, draw it and read the pixels straight into the current band's buffer. KeptTiles
 * carries the framebuffer and the last halo from tile to tile, and on to other renders that share
 * it. Drawing needs a current GL context, and a band is handed on only after its last column.
 */
#include <epoxy/gl.h>

#include "pipeline/tiled_render.h"

#include "pipeline/gl_internal.h"
#include "pipeline/image.h"
#include "pipeline/render_context.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <utility>
#include <vector>

namespace vuredare {

namespace {

int ceilDiv(int value, int divisor)
{
    return (value + divisor - 1) / divisor;
}

int edgeIndex(int index, int size, bool wrap)
{
    if (!wrap)
        return std::clamp(index, 0, size - 1);
    // C++'s % keeps the sign of the dividend, so index -1 of size 8 reduces to -1 and is raised to
    // 7.
    const int reduced = index % size;
    return reduced < 0 ? reduced + size : reduced;
}

// A run of region columns that come from consecutive source columns.
struct ColumnRun {
    int regionColumn;
    int sourceColumn;
    int length;
};

// With a source 4 wide, 8 columns from -2 wrap to 2 3 0 1 2 3 0 1, giving runs of 2, 4 and 2.
// Clamped they are 0 0 0 1 2 3 3 3: one run of 4 with two runs of 1 on either side.
std::vector<ColumnRun> columnRuns(int firstColumn, int width, int sourceWidth, bool wrap)
{
    std::vector<ColumnRun> runs;
    for (int column = 0; column < width; ++column) {
        const int source = edgeIndex(firstColumn + column, sourceWidth, wrap);
        if (!runs.empty() && runs.back().sourceColumn + runs.back().length == source)
            ++runs.back().length;
        else
            runs.push_back({column, source, 1});
    }
    return runs;
}

QString tileFailure(const QString& what, QRect area, const QString& reason)
{
    return QStringLiteral("%1, tile of %2 × %3 at (%4, %5): %6")
        .arg(what)
        .arg(area.width())
        .arg(area.height())
        .arg(area.x())
        .arg(area.y())
        .arg(reason);
}

} // namespace

// tile_ is at least 1 × 1 so that the divisions are defined, and must stay declared before bands_
// and columns_, which read it. A 5000 × 3000 image in 4096 × 1024 tiles has 3 bands of 2 tiles;
// the last tile is 904 × 952.
TileGrid::TileGrid(QSize image, QSize tile)
    : image_(image),
      tile_(tile.boundedTo(image).expandedTo(QSize(1, 1))),
      bands_(image.isEmpty() ? 0 : ceilDiv(image.height(), tile_.height())),
      columns_(image.isEmpty() ? 0 : ceilDiv(image.width(), tile_.width()))
{
}

QRect TileGrid::band(int index) const
{
    const int top = index * tile_.height();
    return QRect(0, top, image_.width(), std::min(tile_.height(), image_.height() - top));
}

QRect TileGrid::tile(int band, int column) const
{
    const QRect rows = this->band(band);
    const int left = column * tile_.width();
    return QRect(left, rows.top(), std::min(tile_.width(), image_.width() - left), rows.height());
}

namespace {

// The region in the source's format, row by row.
QImage copiedRegion(const QImage& source, QRect area, int reach, bool wrap, const std::vector<ColumnRun>& runs)
{
    QImage region(area.width() + 2 * reach, area.height() + 2 * reach, source.format());
    if (region.isNull())
        return {};
    const int pixelBytes = source.depth() / 8;
    for (int row = 0; row < region.height(); ++row) {
        const uchar* from = source.constScanLine(edgeIndex(area.y() - reach + row, source.height(), wrap));
        uchar* to = region.scanLine(row);
        for (const ColumnRun& run : runs)
            std::memcpy(to + qsizetype(run.regionColumn) * pixelBytes, from + qsizetype(run.sourceColumn) * pixelBytes,
                        size_t(run.length) * size_t(pixelBytes));
    }
    return region;
}

// The region's red channel, or a null image as soon as a texel turns out
// not to be opaque grey.
template <typename Channel>
QImage greyRegion(const QImage& source, QRect area, int reach, bool wrap, const std::vector<ColumnRun>& runs,
                  QImage::Format format)
{
    constexpr Channel kOpaque = std::numeric_limits<Channel>::max();
    QImage region(area.width() + 2 * reach, area.height() + 2 * reach, format);
    if (region.isNull())
        return {};
    for (int row = 0; row < region.height(); ++row) {
        const auto* from = reinterpret_cast<const Channel*>(
            source.constScanLine(edgeIndex(area.y() - reach + row, source.height(), wrap)));
        auto* to = reinterpret_cast<Channel*>(region.scanLine(row));
        Channel notGrey = 0;
        for (const ColumnRun& run : runs) {
            const Channel* pixel = from + 4 * qsizetype(run.sourceColumn);
            Channel* grey = to + run.regionColumn;
            for (int i = 0; i < run.length; ++i, pixel += 4) {
                // Differences are gathered here and tested once a row, which keeps a branch out of
                // the inner loop. An 8-bit texel of 120, 120, 121, 255 leaves 120 ^ 121 = 1 and so
                // rejects the region.
                notGrey |= Channel(pixel[0] ^ pixel[1]) | Channel(pixel[0] ^ pixel[2]) | Channel(pixel[3] ^ kOpaque);
                grey[i] = pixel[0];
            }
        }
        if (notGrey != 0)
            return {};
    }
    return region;
}

} // namespace

QImage haloRegion(const QImage& source, QRect area, int reach, bool wrap)
{
    if (source.isNull())
        return {};
    const std::vector<ColumnRun> runs = columnRuns(area.x() - reach, area.width() + 2 * reach, source.width(), wrap);
    if (isGreyFormat(source.format()))
        return copiedRegion(source, area, reach, wrap, runs);
    const bool deep = source.format() == QImage::Format_RGBA64;
    QImage grey = deep ? greyRegion<quint16>(source, area, reach, wrap, runs, QImage::Format_Grayscale16)
                       : greyRegion<uchar>(source, area, reach, wrap, runs, QImage::Format_Grayscale8);
    // A null grey region means either a texel that is not opaque grey or a failed allocation. The
    // full copy is tried in both cases, so a null from this line means that the copy had no
    // memory.
    return grey.isNull() ? copiedRegion(source, area, reach, wrap, runs) : grey;
}

int tileSideLimit(int reach, int budget)
{
    GLint textureSide = 0;
    glGetIntegerv(GL_MAX_TEXTURE_SIZE, &textureSide);
    std::array<GLint, 2> viewport{};
    glGetIntegerv(GL_MAX_VIEWPORT_DIMS, viewport.data());
    // The halo texture exceeds its tile by the reach on both sides, while the viewport covers the
    // tile alone: a texture limit of 2048 with a reach of 3 leaves 2042.
    const int limit = std::min({budget, int(textureSide) - 2 * reach, int(viewport[0]), int(viewport[1])});
    return std::max(limit, 1);
}

QSize bandTileSize(QSize image, PixelDepth depth, int side)
{
    const qint64 rowBytes = qint64(std::max(image.width(), 1)) * (depth == PixelDepth::Bits16 ? 8 : 4);
    // For 8192 × 8192 at 16 bits a row is 65536 bytes and bandBytes() allows 32 MB, hence 512
    // rows. One row is the minimum, even when it exceeds the allowance. side must be at least 1,
    // as tileSideLimit() ensures, or the clamp's bounds would cross.
    const int rows = int(std::clamp<qint64>(bandBytes(rowBytes * image.height()) / rowBytes, 1, side));
    return {std::min(side, image.width()), rows};
}

struct KeptTiles::Target {
    gl::OffscreenTarget target;
    QSize size;
    PixelDepth depth;

    // GL objects go with a context of the group current, as an Image's do;
    // without one they are left to the context's end.
    ~Target()
    {
        RenderContext* context = RenderContext::shared();
        if (!context || !context->makeCurrent()) {
            target.colour.release();
            target.framebuffer.release();
        }
    }
};

// Defaulted here, where Target is complete; its forward declaration in the header is not enough
// for the unique_ptr to destroy it.
KeptTiles::KeptTiles() = default;

KeptTiles::~KeptTiles()
{
    if (halo_.texture)
        halo_.texture->dispose();
}

// packedWidthSlot_ is looked up through shader_, as the parameter has been moved from by then;
// this relies on shader_ being declared first.
TiledRender::TiledRender(ShaderInstance shader, QImage height, int reach, bool wrap, PixelDepth depth,
                         std::shared_ptr<KeptTiles> kept)
    : shader_(std::move(shader)),
      packedWidthSlot_(shader_.program().floatSlotOf(QByteArrayLiteral("uPackedWidth"))),
      height_(std::move(height)),
      reach_(std::max(reach, 0)),
      wrap_(wrap),
      depth_(depth),
      kept_(kept ? std::move(kept) : std::make_shared<KeptTiles>())
{
}

TiledRender::~TiledRender() = default;
TiledRender::TiledRender(TiledRender&&) noexcept = default;
TiledRender& TiledRender::operator=(TiledRender&&) noexcept = default;

Status TiledRender::renderTile(QRect area, uchar* out, qsizetype bytesPerLine)
{
    const QString what = shader_.program().name();
    const HaloTexture halo = haloTexture(area);
    const ImagePtr& texture = halo.texture;
    if (!texture)
        return Status::failure(tileFailure(what, area, QStringLiteral("not enough memory")));
    ShaderInstance shader = shader_;
    shader.setImageSampler(0, texture);
    if (packedWidthSlot_ >= 0)
        shader.setFloat(packedWidthSlot_, texture->isPackedGrey() ? texture->width() : 0);

    const gl::TexelFormat format = gl::texelFormat(depth_);
    // Errors left by earlier GL calls would otherwise be reported below as this tile's.
    gl::clearPendingErrors();
    // A lambda, so that each early return still reaches keepHalo(), and the guard has ended before
    // an older halo is disposed of.
    Status rendered = [&]() -> Status {
        gl::RenderStateGuard guard;
        std::unique_ptr<KeptTiles::Target>& kept = kept_->target_;
        if (!targetFits(area.size())) {
            // Freed before its successor is made, so that the two are not held together. A failure
            // leaves the slot empty, and the next tile tries again.
            kept.reset();
            auto target = gl::bindOffscreenTarget(area.width(), area.height(), format, what);
            if (!target.ok())
                return Status::failure(target.error());
            kept = std::make_unique<KeptTiles::Target>();
            kept->target = std::move(target).value();
            kept->size = area.size();
            kept->depth = depth_;
        }
        drewTile_ = true;
        glBindFramebuffer(GL_FRAMEBUFFER, kept->target.framebuffer.get());
        // The target may be larger than the tile, which then takes its corner at 0, 0, where
        // glReadPixels() also starts.
        glViewport(0, 0, area.width(), area.height());
        guard.disableBlendingAndTests();
        // The interior of the halo texture, upside down: GL's first row is the
        // bottom one, so the tile reads back top row first.
        const double width = texture->width();
        const double height = texture->height();
        // Uses halo.reach, not reach_, since a kept halo may have a wider margin. For a 100 × 50
        // tile in a 106 × 56 texture with a reach of 3, x runs from 3/106 to 103/106 and y from
        // 53/56 down to 3/56.
        const QRectF interior(halo.reach / width, (halo.reach + area.height()) / height, area.width() / width,
                              -area.height() / height);
        if (Status drawn = shader.draw(interior); !drawn.ok())
            return drawn;

        const int pixelBytes = depth_ == PixelDepth::Bits16 ? 8 : 4;
        glPixelStorei(GL_PACK_ALIGNMENT, 4);
        // Counted in pixels, and the length of the band's row rather than the tile's: in a 16-bit
        // band 5000 wide, 40000 / 8 = 5000, so each row of a 904-wide tile lands under the one
        // before.
        glPixelStorei(GL_PACK_ROW_LENGTH, GLint(bytesPerLine / pixelBytes));
        glReadPixels(0, 0, area.width(), area.height(), GL_RGBA, format.componentType, out);
        glPixelStorei(GL_PACK_ROW_LENGTH, 0);
        if (const GLenum error = glGetError(); error != GL_NO_ERROR)
            return Status::failure(tileFailure(what, area, gl::glErrorText(error)));
        return success();
    }();
    // Kept after a failed draw too, as the halo depends on the source pixels and not on the
    // outcome.
    keepHalo(area, halo.reach, texture);
    return rendered;
}

TiledRender::HaloTexture TiledRender::haloTexture(QRect area)
{
    const KeptTiles::Halo& kept = kept_->halo_;
    // Within the kept reach, the texels past the image's edges follow its
    // edge rule; a render that reads none takes them under either rule.
    const bool holdsAll = kept.reach >= reach_ && (reach_ == 0 || kept.wrap == wrap_);
    const bool readable = kept.texture && (!kept.texture->isPackedGrey() || packedWidthSlot_ >= 0);
    // QImage's cache key changes when its pixels are modified, so equal keys stand for equal
    // pixels without comparing them.
    if (readable && kept.source == height_.cacheKey() && kept.area == area && holdsAll)
        return {kept.texture, kept.reach};
    const QImage region = haloRegion(height_, area, reach_, wrap_);
    if (region.isNull())
        return {nullptr, reach_};
    if (packedWidthSlot_ >= 0 && region.format() == QImage::Format_Grayscale8)
        return {Image::fromPackedGreyPixels(region), reach_};
    return {isGreyFormat(region.format()) ? Image::fromGreyPixels(region) : Image::fromPixels(region), reach_};
}

void TiledRender::keepHalo(QRect area, int reach, ImagePtr texture)
{
    KeptTiles::Halo& kept = kept_->halo_;
    // The texture may be the kept one, reused for this tile; disposing of it then would leave a
    // dead halo in the slot.
    if (kept.texture && kept.texture != texture)
        kept.texture->dispose();
    // A halo wider than reach_ keeps the rule its margin was made with: one wrapped with a reach
    // of 3 and then drawn by a clamping render of reach 0 still counts as wrapped.
    kept = {height_.cacheKey(), area, reach, reach == reach_ ? wrap_ : kept.wrap, std::move(texture)};
}

bool TiledRender::targetFits(QSize area) const
{
    const KeptTiles::Target* kept = kept_->target_.get();
    if (!kept || kept->depth != depth_)
        return false;
    if (!drewTile_)
        return kept->size == area;
    // Narrower tiles at the right and shorter ones at the bottom draw into the target at hand; a
    // tile larger in either direction replaces it.
    return kept->size.width() >= area.width() && kept->size.height() >= area.height();
}

BandedRender::BandedRender(TiledRender render, TileGrid grid) : render_(std::move(render)), grid_(grid) {}

// next_ counts tiles band by band: with 2 tiles to a band, tile 5 is band 2, column 1. Call it
// only while finished() is false, since an empty grid has 0 tiles to a band to divide by. An error
// leaves next_ as it was, so another call renders the same tile again.
Result<std::optional<QImage>> BandedRender::renderNextTile()
{
    using Step = Result<std::optional<QImage>>;
    const int band = next_ / grid_.tilesPerBand();
    const int column = next_ % grid_.tilesPerBand();
    const QRect rows = grid_.band(band);
    if (column == 0) {
        band_ = takeBuffer(rows.size());
        if (band_.isNull())
            return Step::failure(
                QStringLiteral("not enough memory for %1 rows of %2 pixels").arg(rows.height()).arg(rows.width()));
    }
    const QRect area = grid_.tile(band, column);
    const int pixelBytes = band_.depth() / 8;
    // band_ begins at the band's top row, so only x offsets the tile within it.
    const Status rendered = render_.renderTile(area, band_.bits() + qsizetype(area.x()) * pixelBytes, band_.bytesPerLine());
    if (!rendered.ok())
        return Step::failure(rendered.error());
    ++next_;
    if (column + 1 < grid_.tilesPerBand())
        return std::optional<QImage>();
    // Kept too, to be filled again once its reader lets go.
    buffers_[bufferInUse_] = band_;
    // The slot and the caller now share the pixels; the slot's image counts as detached again when
    // the caller's copies are gone.
    return std::optional<QImage>(std::exchange(band_, QImage()));
}

// Taken out of its slot while it is written, so that writing never makes a
// copy of pixels shared with a reader.
QImage BandedRender::takeBuffer(QSize size)
{
    const QImage::Format format = gl::texelFormat(render_.depth()).imageFormat;
    for (size_t slot = 0; slot < buffers_.size(); ++slot) {
        QImage& buffer = buffers_[slot];
        if (buffer.isDetached() && buffer.size() == size && buffer.format() == format) {
            bufferInUse_ = slot;
            return std::exchange(buffer, QImage());
        }
    }
    for (size_t slot = 0; slot < buffers_.size(); ++slot) {
        // A null image does not count as detached, so an empty slot needs its own test.
        if (buffers_[slot].isNull() || buffers_[slot].isDetached()) {
            buffers_[slot] = QImage();
            bufferInUse_ = slot;
            return QImage(size, format);
        }
    }
    // Both buffers are still shared with readers, so a third is made; slot 0 gives up its share
    // when this band is complete.
    bufferInUse_ = 0;
    return QImage(size, format);
}

} // namespace vuredare
