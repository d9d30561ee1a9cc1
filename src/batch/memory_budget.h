#pragma once

#include "pipeline/decode.h"
#include "pipeline/gpu.h"

#include <QByteArray>
#include <QSize>

#include <optional>

namespace vuredare::batch {

inline constexpr qint64 kBytesPerMebibyte = qint64(1) << 20;

// What the memory of one conversion is estimated from: the encoded image and
// what its header declares, read without decoding any pixels.
struct SourceHeader {
    qint64 fileBytes = 0;
    DecodeEstimate decode;
};

// `longestSide` and `grey`: how the source will be decoded (decodeSource).
SourceHeader readSourceHeader(const QByteArray& bytes, int longestSide, GreySource grey = GreySource::Widened);

// What shapes a conversion besides its source.
struct ConversionShape {
    std::optional<PixelDepth> depth; // absent: 16 bits for deep sources, else 8
    bool photoPrep = false;
    int longestSide = kMaxSourceSide; // the cap the source is decoded at
};

// The most memory one conversion holds at once: while its bytes are decoded
// into the height image, and from then on until its maps are written. Each is
// the sum of the buffers alive together (width x height x bytes per pixel):
// the decoder's (estimateDecode), the height image and photo prep's, then the
// height image beside one band of the map in its stages (the tile rendered,
// read back and handed on, the band the encoder holds and the one it
// filters). The maps stream to their files, so they are not held.
struct ConversionPeak {
    qint64 decoding = 0;
    qint64 afterDecoding = 0;
    qint64 most() const { return std::max(decoding, afterDecoding); }
};

ConversionPeak estimateConversion(const SourceHeader& header, const ConversionShape& shape);

// The machine's memory, and the default budget of a batch: half of it.
qint64 physicalMemoryBytes();
qint64 defaultMemoryBudget();

// The memory the process holds now (its resident set).
qint64 residentBytes();

// What an address-space limit (ulimit -v, prlimit --as) leaves the process
// beyond what it has mapped now; nullopt without such a limit.
std::optional<qint64> addressSpaceLeft();

// About what Mesa's software renderer maps when it starts and compiles the
// programs: its threads' stacks and heaps and the compiler's. It does not
// survive running out of address space on the way (it crashes), so a run
// with less left is refused before the driver is started.
inline constexpr qint64 kDriverAddressSpace = qint64(2048) << 20;

// Bytes promised to the work in flight, out of a fixed total.
class MemoryBudget {
public:
    explicit MemoryBudget(qint64 total) : total_(total) {}

    bool fits(qint64 bytes) const { return held_ + bytes <= total_; }
    void setTotal(qint64 total) { total_ = total; }
    void take(qint64 bytes) { held_ += bytes; }
    void give(qint64 bytes) { held_ -= bytes; }
    qint64 held() const { return held_; }

private:
    qint64 total_;
    qint64 held_ = 0;
};

} // namespace vuredare::batch
