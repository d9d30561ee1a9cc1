#pragma once

#include <QImage>

#include <memory>

namespace vuredare {

// The format pixels are kept in: RGBA64 (straight alpha) for sources with more
// than 8 bits in a channel, RGBA8888 (straight alpha) for the rest.
QImage::Format keptFormat(QImage::Format source);

// Whether pixels of `format` are one grey channel (Format_Grayscale8 or
// Format_Grayscale16), as Image::fromGreyPixels takes them.
bool isGreyFormat(QImage::Format format);

// The red channel of RGBA8888 or RGBA64 pixels, as Grayscale8 or
// Grayscale16, when every pixel is opaque grey; a null image otherwise (or
// when memory runs out). Uploaded with the swizzle (r, r, r, 1), it samples
// as the RGBA texels do.
QImage opaqueGreyChannel(const QImage& rgba);

// A decoded image: pixels in memory plus, made on first use, one GPU texture
// in the shared context group (of one channel when the pixels are opaque grey). Images have identity (painters compare the
// objects, never the pixels) and are disposed explicitly.
class Image {
public:
    // Takes any QImage; keeps 16-bit sources at 16 bits (RGBA64) and everything
    // else as 8-bit straight-alpha RGBA.
    static std::shared_ptr<Image> fromPixels(const QImage& pixels);
    // Takes grey pixels (Format_Grayscale8 or Format_Grayscale16) of an opaque
    // grey image as they are. Its texture holds the one channel and samples
    // as (grey, grey, grey, 1): to a program, the same texels as the RGBA
    // image, at a quarter of the upload.
    static std::shared_ptr<Image> fromGreyPixels(const QImage& grey);
    // Takes Format_Grayscale8 pixels as they are, for programs that read them
    // packed: the texture's RGBA texel (x, y) holds grey texels 4x to 4x + 3
    // of row y in its four channels, each the value a grey texture's red
    // would give. The software rasteriser fetches an RGBA8 texel at less than
    // half the cost of a one-channel one.
    static std::shared_ptr<Image> fromPackedGreyPixels(const QImage& grey);
    // Takes over a texture that a render made in the shared group, upright
    // like an uploaded image; such an image lives only on the GPU and its
    // pixels() are null. For pictures that are drawn again, never read.
    static std::shared_ptr<Image> fromTexture(unsigned texture, int width, int height);

    ~Image();
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;

    int width() const { return width_; }
    int height() const { return height_; }
    bool isHighPrecision() const { return highPrecision_; }
    bool isPackedGrey() const { return packedGrey_; }
    const QImage& pixels() const { return pixels_; }

    // The GL texture name, uploaded on first call with nearest-texel sampling.
    // Needs a current context of the shared group. 0 once disposed.
    unsigned texture();

    // Frees pixels and texture. A second call is counted as a fault.
    void dispose();
    bool isDisposed() const { return disposed_; }

    // For tests: images made and not yet disposed, and disposals of an image
    // that was already disposed.
    static int liveCount();
    static int doubleDisposals();

private:
    explicit Image(QImage pixels);
    Image(unsigned texture, int width, int height);

    QImage pixels_;
    int width_ = 0;
    int height_ = 0;
    bool highPrecision_ = false;
    bool grey_ = false;
    bool packedGrey_ = false;
    unsigned texture_ = 0;
    bool disposed_ = false;
};

using ImagePtr = std::shared_ptr<Image>;

} // namespace vuredare
