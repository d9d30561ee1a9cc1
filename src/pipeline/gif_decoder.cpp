// GIF through giflib directly: Qt's plugin returns a partly black frame for a
// truncated file, and refuses large valid ones. giflib reports a cut or
// broken LZW stream as an error. Only the first frame is read, as the app
// shows only that one.
#include "pipeline/capped_rows.h"
#include "pipeline/decode_internal.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>
#include <vector>

#include <gif_lib.h>

namespace vuredare::detail {

namespace {

constexpr int kGraphicsControl = GRAPHICS_EXT_FUNC_CODE;
constexpr int kBytesPerPixel = 4;

// The read position in the file's bytes, handed to giflib as its user data and moved on by
// readFromMemory().
struct Source {
    const QByteArray& bytes;
    qsizetype position = 0;
};

int readFromMemory(GifFileType* file, GifByteType* into, int wanted)
{
    auto* source = static_cast<Source*>(file->UserData);
    // At the end of the data this gives fewer bytes than wanted, down to 0, which giflib takes as
    // a failed read. That is how a cut file shows up.
    const qsizetype available = std::min<qsizetype>(wanted, source->bytes.size() - source->position);
    std::memcpy(into, source->bytes.constData() + source->position, size_t(available));
    source->position += available;
    return int(available);
}

struct CloseGif {
    void operator()(GifFileType* file) const { DGifCloseFile(file, nullptr); }
};
using GifFile = std::unique_ptr<GifFileType, CloseGif>;

struct Frame {
    // Empty when the frame lies wholly outside the canvas.
    QRect area;   // within the canvas
    QRect stored; // as the frame declares itself
    bool interlaced = false;
    const ColorMapObject* colours = nullptr;
    // -1 means none; palette indices are unsigned bytes, so it matches no pixel.
    int transparentIndex = -1;
};

// Rows of an interlaced frame arrive in four passes.
std::vector<int> storedRowOrder(int height, bool interlaced)
{
    std::vector<int> order;
    order.reserve(size_t(height));
    if (!interlaced) {
        for (int y = 0; y < height; ++y)
            order.push_back(y);
        return order;
    }
    // With a height of 10 the passes give rows 0 8, then 4, then 2 6, then 1 3 5 7 9, so each row
    // comes exactly once.
    constexpr int kStart[] = {0, 4, 2, 1};
    constexpr int kStep[] = {8, 8, 4, 2};
    for (int pass = 0; pass < 4; ++pass)
        for (int y = kStart[pass]; y < height; y += kStep[pass])
            order.push_back(y);
    return order;
}

// Converts one stored row. indices points to the start of that row, rgba to the pixel at the
// area's left edge. Columns outside the canvas are left out: a frame 10 wide at column 95 of a
// canvas 100 wide writes 5 pixels.
void toRgba(const GifPixelType* indices, const Frame& frame, uchar* rgba)
{
    const int count = frame.colours->ColorCount;
    for (int x = 0; x < frame.area.width(); ++x) {
        const int index = indices[frame.area.left() - frame.stored.left() + x];
        uchar* pixel = rgba + size_t(x) * kBytesPerPixel;
        if (index == frame.transparentIndex) {
            std::memset(pixel, 0, kBytesPerPixel);
            continue;
        }
        // An index past the palette shows black, as browsers do.
        const GifColorType colour = index < count ? frame.colours->Colors[index] : GifColorType{0, 0, 0};
        pixel[0] = colour.Red;
        pixel[1] = colour.Green;
        pixel[2] = colour.Blue;
        pixel[3] = 255;
    }
}

// Steps through the file's records with giflib, which can only move forward. The calls must
// therefore come in the order findFrame(), readIndices(), reachesTrailer(), each starting where
// the one before stopped.
class FirstFrameReader {
public:
    explicit FirstFrameReader(GifFileType* file) : file_(file) {}

    // Reads records up to the first image's descriptor.
    bool findFrame(Frame& frame)
    {
        // A graphics control extension comes before the image it applies to, so its index is kept
        // until the descriptor turns up. If there are several, the last one counts.
        int transparentIndex = -1;
        for (;;) {
            GifRecordType record;
            if (DGifGetRecordType(file_, &record) == GIF_ERROR)
                return false;
            // The trailer came before any image, so there is nothing to show.
            if (record == TERMINATE_RECORD_TYPE)
                return false;
            if (record == EXTENSION_RECORD_TYPE) {
                if (!readExtension(transparentIndex))
                    return false;
                continue;
            }
            if (record != IMAGE_DESC_RECORD_TYPE || DGifGetImageDesc(file_) == GIF_ERROR)
                return false;
            const GifImageDesc& desc = file_->Image;
            frame.stored = QRect(desc.Left, desc.Top, desc.Width, desc.Height);
            // A frame may reach past the canvas; only the shared part is drawn, but all its pixels
            // must still be read.
            frame.area = frame.stored.intersected(QRect(0, 0, file_->SWidth, file_->SHeight));
            frame.interlaced = desc.Interlace;
            frame.colours = desc.ColorMap ? desc.ColorMap : file_->SColorMap;
            frame.transparentIndex = transparentIndex;
            return frame.colours != nullptr && frame.stored.width() > 0 && frame.stored.height() > 0;
        }
    }

    // The frame's palette indices, all rows, in canvas order.
    bool readIndices(const Frame& frame, std::vector<GifPixelType>& indices)
    {
        // indices must already hold stored width times stored height entries. Rows arrive in file
        // order and are written to their final place, which undoes the interlacing. Reading every
        // row also takes giflib past the frame's data, to where the next record starts.
        const int width = frame.stored.width();
        for (int y : storedRowOrder(frame.stored.height(), frame.interlaced)) {
            if (DGifGetLine(file_, indices.data() + size_t(y) * size_t(width), width) == GIF_ERROR)
                return false;
        }
        return true;
    }

    // Walks the later frames' data, undecoded, to the trailer: a file cut
    // anywhere is refused, as one cut in its first frame is.
    bool reachesTrailer()
    {
        // Transparency of later frames has no use here, but readExtension() needs somewhere to put
        // it.
        int ignored = -1;
        for (;;) {
            GifRecordType record;
            if (DGifGetRecordType(file_, &record) == GIF_ERROR)
                return false;
            if (record == TERMINATE_RECORD_TYPE)
                return true;
            if (record == EXTENSION_RECORD_TYPE) {
                if (!readExtension(ignored))
                    return false;
                continue;
            }
            if (record != IMAGE_DESC_RECORD_TYPE || !skipFrame())
                return false;
        }
    }

    int error() const { return file_->Error; }

private:
    bool readExtension(int& transparentIndex)
    {
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(file_, &code, &block) == GIF_ERROR)
            return false;
        // block[0] is the block's length, bit 0 of block[1] says whether there is a transparent
        // index, and block[4] is that index. A clear bit resets an index set by an earlier
        // extension.
        if (code == kGraphicsControl && block && block[0] >= 4)
            transparentIndex = (block[1] & 1) ? block[4] : -1;
        // All sub-blocks must be consumed, up to the null that ends them, or the next record type
        // would be read from the middle of the extension.
        while (block) {
            if (DGifGetExtensionNext(file_, &block) == GIF_ERROR)
                return false;
        }
        return true;
    }

    // Passes over the compressed blocks without decoding them, so a later frame is checked for
    // being whole, not for valid pixels.
    bool skipFrame()
    {
        int codeSize = 0;
        GifByteType* block = nullptr;
        if (DGifGetImageDesc(file_) == GIF_ERROR || DGifGetCode(file_, &codeSize, &block) == GIF_ERROR)
            return false;
        while (block) {
            if (DGifGetCodeNext(file_, &block) == GIF_ERROR)
                return false;
        }
        return true;
    }

    GifFileType* file_;
};

// Feeds every canvas row, from top to bottom, to CappedRows, including those the frame does not
// touch.
Result<QImage> composeCanvas(QSize canvas, const Frame& frame, const std::vector<GifPixelType>& indices, int longestSide)
{
    Result<CappedRows> started = CappedRows::start(canvas, QImage::Format_RGBA8888, longestSide);
    if (!started.ok())
        return Result<QImage>::failure(started.error());
    CappedRows& rows = started.value();
    const size_t rowBytes = size_t(canvas.width()) * kBytesPerPixel;
    for (int y = 0; y < canvas.height(); ++y) {
        uchar* row = rows.row();
        // Outside the first frame the canvas is clear.
        std::memset(row, 0, rowBytes);
        // An empty area has its bottom above its top, so no row matches and the canvas stays
        // clear.
        if (y >= frame.area.top() && y <= frame.area.bottom()) {
            // Rows count from the frame's own top: with the frame at 20, canvas row 25 shows
            // stored row 5.
            const size_t storedRow = size_t(y - frame.stored.top());
            toRgba(indices.data() + storedRow * size_t(frame.stored.width()), frame,
                   row + size_t(frame.area.left()) * kBytesPerPixel);
        }
        rows.rowDone();
    }
    return rows.finish();
}

// Anything but a lack of memory counts as damage, including a failure for which giflib recorded no
// error, such as a file without an image.
QString reasonFor(int error, QSize size)
{
    return error == D_GIF_ERR_NOT_ENOUGH_MEM ? notEnoughMemoryReason(size) : damagedReason();
}

} // namespace

Result<QImage> decodeGif(const QByteArray& bytes, DecodeRun& run)
{
    // giflib keeps this address for its reads, so source is declared before file and outlives it.
    Source source{bytes};
    int openError = 0;
    const GifFile file(DGifOpen(&source, readFromMemory, &openError));
    if (!file)
        return Result<QImage>::failure(reasonFor(openError, QSize()));
    const QSize canvas(file->SWidth, file->SHeight);
    if (canvas.isEmpty())
        return Result<QImage>::failure(damagedReason());
    if (const Status size = checkSourceSize(canvas); !size.ok())
        return Result<QImage>::failure(size.error());
    run.sourceSize = canvas;

    FirstFrameReader reader(file.get());
    Frame frame;
    if (!reader.findFrame(frame))
        return Result<QImage>::failure(reasonFor(reader.error(), canvas));
    // The frame's size is declared apart from the canvas's and can be far larger, and it sets the
    // size of the index buffer, so it gets its own check before the allocation.
    if (const Status size = checkSourceSize(frame.stored.size()); !size.ok())
        return Result<QImage>::failure(size.error());
    std::vector<GifPixelType> indices;
    try {
        indices.resize(size_t(frame.stored.width()) * size_t(frame.stored.height()));
    } catch (const std::bad_alloc&) {
        return Result<QImage>::failure(notEnoughMemoryReason(frame.stored.size()));
    }
    // The trailer is looked for only once the first frame has been read in full, and nothing is
    // composed unless both succeed.
    if (!reader.readIndices(frame, indices) || !reader.reachesTrailer())
        return Result<QImage>::failure(reasonFor(reader.error(), canvas));
    return composeCanvas(canvas, frame, indices, run.longestSide);
}

} // namespace vuredare::detail
