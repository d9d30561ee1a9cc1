/*
 * Keeps decoded pixels in memory and turns them into a GL texture when one is first asked for. The
 * factory functions settle the pixel format, and texture() picks its upload from that format, then
 * returns the same name on later calls. Uploading relies on the caller's current context, while
 * deletion makes the shared context current itself. Two atomic counters, common to all images,
 * follow creation and disposal.
 */
#include <epoxy/gl.h>

#include "pipeline/image.h"

#include "pipeline/render_context.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <limits>

namespace vuredare {

namespace {

std::atomic<int> liveImages{0};
std::atomic<int> repeatedDisposals{0};

// Deleting a texture needs a context of the shared group, whichever is
// current at the time of the call.
void deleteTexture(unsigned& texture)
{
    if (texture == 0)
        return;
    RenderContext* context = RenderContext::shared();
    // The shared context stays current afterwards, so a caller working in another context has to
    // make its own current again.
    if (context && context->makeCurrent()) {
        GLuint name = texture;
        glDeleteTextures(1, &name);
    }
    texture = 0;
}

// Works in two passes, so that a coloured or translucent image is turned down at its first such
// row, before anything is allocated.
template <typename Channel>
QImage greyChannelOf(const QImage& rgba, QImage::Format format)
{
    constexpr Channel kOpaque = std::numeric_limits<Channel>::max();
    for (int row = 0; row < rgba.height(); ++row) {
        const auto* pixel = reinterpret_cast<const Channel*>(rgba.constScanLine(row));
        // XOR gives 0 for equal values, so the OR over a row stays 0 only if every pixel is opaque
        // grey. (80, 80, 80, 255) adds 0, while (80, 80, 81, 255) adds 1. Gathering the bits keeps
        // the inner loop free of branches.
        Channel notGrey = 0;
        for (int x = 0; x < rgba.width(); ++x, pixel += 4)
            notGrey |= Channel(pixel[0] ^ pixel[1]) | Channel(pixel[0] ^ pixel[2]) | Channel(pixel[3] ^ kOpaque);
        if (notGrey != 0)
            return {};
    }
    QImage grey(rgba.size(), format);
    if (grey.isNull())
        return {};
    for (int row = 0; row < rgba.height(); ++row) {
        const auto* pixel = reinterpret_cast<const Channel*>(rgba.constScanLine(row));
        auto* to = reinterpret_cast<Channel*>(grey.scanLine(row));
        for (int x = 0; x < rgba.width(); ++x, pixel += 4)
            to[x] = pixel[0];
    }
    return grey;
}

} // namespace

QImage opaqueGreyChannel(const QImage& rgba)
{
    if (rgba.format() == QImage::Format_RGBA64)
        return greyChannelOf<quint16>(rgba, QImage::Format_Grayscale16);
    if (rgba.format() == QImage::Format_RGBA8888)
        return greyChannelOf<uchar>(rgba, QImage::Format_Grayscale8);
    return {};
}

bool isGreyFormat(QImage::Format format)
{
    return format == QImage::Format_Grayscale8 || format == QImage::Format_Grayscale16;
}

QImage::Format keptFormat(QImage::Format source)
{
    const QPixelFormat pixel = QImage::toPixelFormat(source);
    // One deep channel is enough: Format_RGB30 with 10 bits a colour becomes RGBA64, Format_RGB16
    // with 5, 6 and 5 bits becomes RGBA8888.
    const bool deep = std::max({pixel.redSize(), pixel.greenSize(), pixel.blueSize(), pixel.alphaSize()}) > 8;
    return deep ? QImage::Format_RGBA64 : QImage::Format_RGBA8888;
}

std::shared_ptr<Image> Image::fromPixels(const QImage& pixels)
{
    const QImage::Format format = keptFormat(pixels.format());
    return std::shared_ptr<Image>(new Image(pixels.convertToFormat(format)));
}

std::shared_ptr<Image> Image::fromGreyPixels(const QImage& grey)
{
    Q_ASSERT(isGreyFormat(grey.format()));
    return std::shared_ptr<Image>(new Image(grey));
}

std::shared_ptr<Image> Image::fromPackedGreyPixels(const QImage& grey)
{
    // width() goes on counting grey pixels, but the texture is bytesPerLine / 4 texels wide. A row
    // of 10 pixels in 12 bytes becomes 3 texels, the last ending in 2 padding bytes.
    Q_ASSERT(grey.format() == QImage::Format_Grayscale8 && grey.bytesPerLine() % 4 == 0);
    std::shared_ptr<Image> image(new Image(grey));
    image->packedGrey_ = true;
    return image;
}

// Members are initialised in the order of their declaration, so pixels_ must stay declared before
// the fields that are read from it here.
Image::Image(QImage pixels)
    : pixels_(std::move(pixels)),
      width_(pixels_.width()),
      height_(pixels_.height()),
      highPrecision_(pixels_.format() == QImage::Format_RGBA64 || pixels_.format() == QImage::Format_Grayscale16),
      grey_(isGreyFormat(pixels_.format()))
{
    ++liveImages;
}

std::shared_ptr<Image> Image::fromTexture(unsigned texture, int width, int height)
{
    // The image now owns the texture and deletes it, so the caller must not. isHighPrecision()
    // stays false whatever the texture's format.
    return std::shared_ptr<Image>(new Image(texture, width, height));
}

Image::Image(unsigned texture, int width, int height) : width_(width), height_(height), texture_(texture)
{
    ++liveImages;
}

Image::~Image()
{
    // An image dropped without dispose() stays counted as live, so tests see
    // the leak; its texture is still given back.
    deleteTexture(texture_);
}

unsigned Image::texture()
{
    // Without this test a disposed image, whose texture_ is 0 again, would get a new texture made
    // from null pixels.
    if (disposed_)
        return 0;
    if (texture_ != 0)
        return texture_;

    // The caller's binding is put back at the end, so an upload in the middle of setting up a draw
    // does not disturb it.
    GLint previous = 0;
    glGetIntegerv(GL_TEXTURE_BINDING_2D, &previous);
    GLuint name = 0;
    glGenTextures(1, &name);
    glBindTexture(GL_TEXTURE_2D, name);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    // Programs that tile wrap their coordinates themselves.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAX_LEVEL, 0);
    // QImage rows are 4-byte aligned, as GL reads them with these settings.
    glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
    const GLenum channelType = highPrecision_ ? GL_UNSIGNED_SHORT : GL_UNSIGNED_BYTE;
    // Most height maps are opaque grey: one channel is a quarter of the
    // texels' bytes, and the software rasteriser fetches it faster.
    const QImage grey = grey_ ? pixels_ : opaqueGreyChannel(pixels_);
    // Tested first, because a packed image is grey as well and would otherwise be uploaded as one
    // channel.
    if (packedGrey_) {
        // Rows are 4-byte aligned: a row's bytes are whole RGBA texels.
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, GLsizei(pixels_.bytesPerLine() / 4), height_, 0, GL_RGBA, GL_UNSIGNED_BYTE,
                     pixels_.constBits());
    } else if (!grey.isNull()) {
        // Without the swizzle a one-channel texture would sample as (r, 0, 0, 1).
        const std::array<GLint, 4> swizzle{GL_RED, GL_RED, GL_RED, GL_ONE};
        glTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_SWIZZLE_RGBA, swizzle.data());
        glTexImage2D(GL_TEXTURE_2D, 0, highPrecision_ ? GL_R16 : GL_R8, width_, height_, 0, GL_RED, channelType,
                     grey.constBits());
    } else {
        glTexImage2D(GL_TEXTURE_2D, 0, highPrecision_ ? GL_RGBA16 : GL_RGBA8, width_, height_, 0, GL_RGBA, channelType,
                     pixels_.constBits());
    }
    glBindTexture(GL_TEXTURE_2D, static_cast<GLuint>(previous));
    texture_ = name;
    return texture_;
}

void Image::dispose()
{
    // Returning here keeps liveImages from being lowered twice for one image.
    if (disposed_) {
        ++repeatedDisposals;
        return;
    }
    disposed_ = true;
    --liveImages;
    // Only the pixels and the texture go; width() and height() still answer with the old size.
    pixels_ = QImage();
    deleteTexture(texture_);
}

int Image::liveCount()
{
    return liveImages.load();
}

int Image::doubleDisposals()
{
    return repeatedDisposals.load();
}

} // namespace vuredare
