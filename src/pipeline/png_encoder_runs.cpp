#include "pipeline/png_encoder_runs.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

namespace vuredare::detail {

namespace {

// Deflate's alphabets (RFC 1951, 3.2.5 to 3.2.7).
constexpr int kEndOfBlock = 256;
constexpr int kLengthSymbols = 286;
constexpr int kMinLengthCount = 257;
constexpr int kCodeLengthSymbols = 19;
constexpr int kMinCodeLengthCount = 4;
constexpr int kMaxCodeBits = 15;
constexpr int kMaxCodeLengthBits = 7;
constexpr int kMinRun = 3;
constexpr int kMaxRun = 258;
constexpr std::array<uint8_t, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                      11, 4,  12, 3, 13, 2, 14, 1, 15};
constexpr unsigned kBlockTypeBits = kStoredHeaderBits;
// The widths of a dynamic header's counts and of each code-length length.
constexpr unsigned kLengthCountBits = 5;
constexpr unsigned kDistanceCountBits = 5;
constexpr unsigned kCodeLengthCountBits = 4;
constexpr unsigned kCodeLengthLengthBits = 3;
constexpr uint32_t kStoredType = 0;
constexpr uint32_t kFixedType = 1;
constexpr uint32_t kDynamicType = 2;
constexpr size_t kMaxStoredBytes = 65535;
constexpr uint8_t kRepeatPrevious = 16;
constexpr uint8_t kRepeatZeroShort = 17;
constexpr uint8_t kRepeatZeroLong = 18;
// Every run repeats the byte before it, so only distance 1 is used; two
// one-bit distance codes make the code complete.
constexpr std::array<uint8_t, 2> kDistanceLengths = {1, 1};
constexpr uint32_t kDistanceOneCode = 0;
// zlib ends a block after as many symbols, which keeps the codes close to
// the local statistics at little cost in block headers.
constexpr size_t kBlockSymbols = 16383;
// No symbol takes more than 15 + 5 + 1 bits; a block header takes less
// than 1 KiB.
constexpr size_t kMaxSymbolBytes = 3;
constexpr size_t kBlockHeaderBytes = 1024;

using Frequencies = std::array<uint32_t, kLengthSymbols>;
using Lengths = std::array<uint8_t, kLengthSymbols>;
using Codes = std::array<uint16_t, kLengthSymbols>;

// The length symbol of a run length, with its extra bits.
struct LengthCode {
    uint16_t symbol = 0;
    uint8_t extraBits = 0;
    uint16_t extraValue = 0;
};

// Per length symbol, the shortest length it stands for and its extra bits.
constexpr int kLengthCodeCount = 29;
constexpr std::array<int, kLengthCodeCount> kLengthBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::array<unsigned, kLengthCodeCount> kLengthExtraBits = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                                     2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};

constexpr std::array<LengthCode, kMaxRun + 1> makeLengthCodes()
{
    std::array<LengthCode, kMaxRun + 1> codes{};
    for (size_t code = 0; code < kLengthCodeCount; ++code) {
        const int end = code + 1 < kLengthCodeCount ? kLengthBase[code + 1] : kMaxRun + 1;
        for (int length = kLengthBase[code]; length < end; ++length)
            codes[size_t(length)] = {uint16_t(kEndOfBlock + 1 + code), uint8_t(kLengthExtraBits[code]),
                                     uint16_t(length - kLengthBase[code])};
    }
    return codes;
}

constexpr std::array<LengthCode, kMaxRun + 1> kLengthCodes = makeLengthCodes();

// A block's symbols: bytes 0 to 255 stand for themselves, kRunBase + n for
// a run of n copies of the byte before it (distance 1), as zlib's Z_RLE
// matches them.
constexpr uint16_t kRunBase = 256;
constexpr size_t kSymbolValues = kRunBase + kMaxRun + 1;

// The length of the run that starts at `i`, 0 when shorter than a match.
// Whole words are compared, so that the common case costs one branch.
inline size_t runAt(const uchar* data, size_t i, size_t end)
{
    if (i == 0 || end - i < kMinRun)
        return 0;
    uint32_t word = 0;
    std::memcpy(&word, data + i - 1, sizeof(word));
    if ((word ^ (word & 0xffu) * 0x01010101u) != 0)
        return 0;
    const uchar previous = data[i - 1];
    const size_t limit = std::min<size_t>(end - i, kMaxRun);
    size_t length = kMinRun;
    while (length < limit && data[i + length] == previous)
        ++length;
    return length;
}

// 0x80 in each byte of `word` that is zero, nothing elsewhere.
inline uint64_t zeroBytes(uint64_t word)
{
    constexpr uint64_t kLow7 = 0x7f7f7f7f7f7f7f7fULL;
    return ~(((word & kLow7) + kLow7) | word | kLow7);
}

// Bytes checked at once for a run: a run starts at i when the bytes i to
// i + 2 repeat the one before, so one word before and one at i tell for six.
constexpr size_t kLiteralStride = 6;
constexpr uint64_t kStrideBytesMask = 0x0000808080808080ULL;

// Whether none of the kLiteralStride bytes from `i` (> 0, with 8 bytes left)
// starts a run, as runAt would find it.
inline bool noRunStartsWithin(const uchar* data, size_t i)
{
    uint64_t before = 0;
    uint64_t at = 0;
    std::memcpy(&before, data + i - 1, sizeof(before));
    std::memcpy(&at, data + i, sizeof(at));
    const uint64_t repeats = zeroBytes(before ^ at);
    return (repeats & repeats >> 8 & repeats >> 16 & kStrideBytesMask) == 0;
}

// Reads the symbols of a block that starts at `begin` and ends after
// kBlockSymbols symbols or at `end`, and counts them; returns where it ends.
size_t readBlock(const uchar* data, size_t begin, size_t end, std::vector<uint16_t>& symbols, Frequencies& frequencies)
{
    frequencies.fill(0);
    frequencies[kEndOfBlock] = 1;
    symbols.resize(kBlockSymbols);
    uint16_t* symbol = symbols.data();
    const uint16_t* const symbolsEnd = symbol + kBlockSymbols;
    size_t i = begin;
    while (symbol < symbolsEnd && i < end) {
        // Most bytes of a noisy map are literals: six at a time where no run
        // can start among them.
        if (i > 0 && end - i >= sizeof(uint64_t) && size_t(symbolsEnd - symbol) >= kLiteralStride
            && noRunStartsWithin(data, i)) {
            for (size_t k = 0; k < kLiteralStride; ++k) {
                ++frequencies[data[i + k]];
                symbol[k] = data[i + k];
            }
            i += kLiteralStride;
            symbol += kLiteralStride;
            continue;
        }
        const size_t run = runAt(data, i, end);
        if (run > 0) {
            ++frequencies[kLengthCodes[run].symbol];
            *symbol = uint16_t(kRunBase + run);
            i += run;
        } else {
            ++frequencies[data[i]];
            *symbol = data[i];
            ++i;
        }
        ++symbol;
    }
    symbols.resize(size_t(symbol - symbols.data()));
    return i;
}

// Optimal code lengths of at most maxBits for symbols sorted by rising
// frequency, by package-merge: at each length from the longest up, the
// lightest pairs of the items below become packages that compete with the
// symbols; a symbol's code length is the number of lengths at which it is
// among the 2n - 2 lightest items chosen.
template <size_t N>
std::array<uint8_t, N> limitedCodeLengths(const std::array<uint32_t, N>& frequencies, std::span<const uint16_t> symbols,
                                          int maxBits)
{
    struct Item {
        uint64_t weight;
        bool symbol;
    };
    const size_t n = symbols.size();
    std::vector<std::vector<Item>> levels{size_t(maxBits)};
    for (const uint16_t s : symbols)
        levels[0].push_back({frequencies[s], true});
    for (size_t level = 1; level < levels.size(); ++level) {
        const std::vector<Item>& below = levels[level - 1];
        std::vector<Item>& items = levels[level];
        size_t next = 0;
        for (size_t pair = 0; pair + 1 < below.size(); pair += 2) {
            const uint64_t package = below[pair].weight + below[pair + 1].weight;
            for (; next < n && frequencies[symbols[next]] <= package; ++next)
                items.push_back({frequencies[symbols[next]], true});
            items.push_back({package, false});
        }
        for (; next < n; ++next)
            items.push_back({frequencies[symbols[next]], true});
    }
    std::array<uint8_t, N> lengths{};
    size_t chosen = 2 * n - 2;
    for (size_t level = levels.size(); level-- > 0 && chosen > 0;) {
        size_t packages = 0;
        size_t symbol = 0;
        for (size_t i = 0; i < chosen; ++i) {
            if (levels[level][i].symbol)
                ++lengths[symbols[symbol++]];
            else
                ++packages;
        }
        chosen = 2 * packages;
    }
    return lengths;
}

// Code lengths of a complete Huffman code for these frequencies, none longer
// than maxBits; symbols of frequency 0 get none unless fewer than two have
// any. Huffman's tree gives them unless it grows too deep.
template <size_t N>
std::array<uint8_t, N> codeLengths(const std::array<uint32_t, N>& frequencies, int maxBits)
{
    std::array<uint8_t, N> lengths{};
    std::array<uint16_t, N> symbols{};
    // Of equally frequent symbols the later one comes first and so gets the
    // longer code, as zlib's tree gives them; the header codes such lengths
    // a little shorter. Sorted as whole keys, which is several times faster
    // than comparing through the table.
    std::array<uint64_t, N> keys{};
    size_t leaves = 0;
    for (size_t s = 0; s < N; ++s) {
        if (frequencies[s] > 0)
            keys[leaves++] = uint64_t(frequencies[s]) << 16 | (0xffffU - s);
    }
    std::sort(keys.begin(), keys.begin() + ptrdiff_t(leaves));
    for (size_t i = 0; i < leaves; ++i)
        symbols[i] = uint16_t(0xffffU - (keys[i] & 0xffffU));
    if (leaves <= 1) {
        // Decoders take only complete codes: a second, unused one-bit code.
        const size_t used = leaves == 1 ? symbols[0] : 0;
        lengths[used] = 1;
        lengths[used == 0 ? 1 : 0] = 1;
        return lengths;
    }
    // Join the two lightest nodes until one is left. Leaves come sorted and
    // joined nodes are made in order of weight, so two queues suffice.
    std::array<uint64_t, 2 * N> weight{};
    std::array<uint16_t, 2 * N> parent{};
    for (size_t i = 0; i < leaves; ++i)
        weight[i] = frequencies[symbols[i]];
    size_t nextLeaf = 0;
    size_t nextNode = leaves;
    const size_t nodes = 2 * leaves - 1;
    for (size_t made = leaves; made < nodes; ++made) {
        for (int child = 0; child < 2; ++child) {
            const bool leaf = nextLeaf < leaves && (nextNode >= made || weight[nextLeaf] <= weight[nextNode]);
            const size_t taken = leaf ? nextLeaf++ : nextNode++;
            weight[made] += weight[taken];
            parent[taken] = uint16_t(made);
        }
    }
    // Depths from the root down, counted per length.
    std::array<uint16_t, 2 * N> depth{};
    std::array<int, 2 * N> perLength{};
    for (size_t node = nodes - 1; node-- > 0;) {
        depth[node] = uint16_t(depth[parent[node]] + 1);
        if (node < leaves)
            ++perLength[depth[node]];
    }
    if (std::any_of(perLength.begin() + maxBits + 1, perLength.end(), [](int n) { return n > 0; }))
        return limitedCodeLengths(frequencies, std::span(symbols.data(), leaves), maxBits);
    // The rarest symbols get the longest codes.
    size_t i = 0;
    for (int length = maxBits; length > 0; --length) {
        for (int n = 0; n < perLength[size_t(length)]; ++n)
            lengths[symbols[i++]] = uint8_t(length);
    }
    return lengths;
}

// The canonical codes of these lengths, bit-reversed as deflate sends them.
template <size_t N>
std::array<uint16_t, N> canonicalCodes(const std::array<uint8_t, N>& lengths)
{
    std::array<int, kMaxCodeBits + 1> count{};
    for (uint8_t length : lengths)
        ++count[length];
    count[0] = 0;
    std::array<int, kMaxCodeBits + 1> next{};
    for (int bits = 1, code = 0; bits <= kMaxCodeBits; ++bits) {
        code = (code + count[size_t(bits) - 1]) << 1;
        next[size_t(bits)] = code;
    }
    std::array<uint16_t, N> codes{};
    for (size_t s = 0; s < N; ++s) {
        const int length = lengths[s];
        if (length == 0)
            continue;
        const int code = next[size_t(length)]++;
        int reversed = 0;
        for (int bit = 0; bit < length; ++bit)
            reversed |= ((code >> bit) & 1) << (length - 1 - bit);
        codes[s] = uint16_t(reversed);
    }
    return codes;
}

// Bits on their way out, least significant first as deflate packs them.
// Kept in a local during a block, where the compiler can hold it in
// registers.
struct BitSink {
    uchar* next = nullptr;
    uint64_t buffer = 0;
    unsigned filled = 0;
};

// Takes up to 56 bits; whole bytes go out at once, into room made before.
inline void put(BitSink& sink, uint64_t bits, unsigned count)
{
    sink.buffer |= bits << sink.filled;
    sink.filled += count;
    std::memcpy(sink.next, &sink.buffer, sizeof(sink.buffer));
    const unsigned bytes = sink.filled / 8;
    sink.next += bytes;
    sink.buffer >>= 8 * bytes;
    sink.filled -= 8 * bytes;
}

// The bits of a piece, written into its byte vector.
class BitWriter {
public:
    explicit BitWriter(std::vector<uchar>& out) : out_(out) { sink_.next = out_.data(); }

    // Makes room for `bytes` more bytes and the 8 that put() may touch.
    void reserve(size_t bytes)
    {
        const size_t written = size_t(sink_.next - out_.data());
        if (out_.size() < written + bytes + sizeof(uint64_t))
            out_.resize(written + bytes + sizeof(uint64_t));
        sink_.next = out_.data() + written;
    }

    BitSink& sink() { return sink_; }

    void put(uint64_t bits, unsigned count) { vuredare::detail::put(sink_, bits, count); }

    // Pads with zero bits to the byte boundary.
    void alignToByte() { put(0, (8 - sink_.filled % 8) % 8); }

    // Copies bytes as they are; the writer must be on a byte boundary.
    void append(std::span<const uchar> bytes)
    {
        std::memcpy(sink_.next, bytes.data(), bytes.size());
        sink_.next += bytes.size();
    }

    // Ends the last byte and trims the room left.
    void finish()
    {
        alignToByte();
        out_.resize(size_t(sink_.next - out_.data()));
    }

private:
    std::vector<uchar>& out_;
    BitSink sink_;
};

static_assert(std::endian::native == std::endian::little, "BitWriter stores its buffer as it lies in memory");

// One symbol of the code-length alphabet, with its extra bits.
struct CodeLengthSymbol {
    uint8_t symbol;
    uint8_t extra;
};

int extraBitsOf(uint8_t codeLengthSymbol)
{
    switch (codeLengthSymbol) {
    case kRepeatPrevious:
        return 2;
    case kRepeatZeroShort:
        return 3;
    case kRepeatZeroLong:
        return 7;
    default:
        return 0;
    }
}

// The code lengths of both alphabets with their runs shortened: zeros by 17
// (3 to 10) and 18 (11 to 138), other lengths by 16 (3 to 6 more).
std::vector<CodeLengthSymbol> runLengthCoded(const std::vector<uint8_t>& lengths)
{
    std::vector<CodeLengthSymbol> coded;
    for (size_t i = 0; i < lengths.size();) {
        const uint8_t length = lengths[i];
        size_t run = 1;
        while (i + run < lengths.size() && lengths[i + run] == length)
            ++run;
        i += run;
        if (length == 0) {
            for (size_t n; run >= 11; run -= n) {
                n = std::min<size_t>(run, 138);
                coded.push_back({kRepeatZeroLong, uint8_t(n - 11)});
            }
            for (size_t n; run >= 3; run -= n) {
                n = std::min<size_t>(run, 10);
                coded.push_back({kRepeatZeroShort, uint8_t(n - 3)});
            }
        } else {
            coded.push_back({length, 0});
            --run;
            for (size_t n; run >= 3; run -= n) {
                n = std::min<size_t>(run, 6);
                coded.push_back({kRepeatPrevious, uint8_t(n - 3)});
            }
        }
        for (; run > 0; --run)
            coded.push_back({length, 0});
    }
    return coded;
}

// The header of a block with dynamic Huffman codes: the code lengths of both
// alphabets, themselves Huffman coded.
class DynamicHeader {
public:
    explicit DynamicHeader(const Lengths& lengths)
    {
        while (lengthCount_ > kMinLengthCount && lengths[size_t(lengthCount_) - 1] == 0)
            --lengthCount_;
        std::vector<uint8_t> both(lengths.begin(), lengths.begin() + lengthCount_);
        both.insert(both.end(), kDistanceLengths.begin(), kDistanceLengths.end());
        coded_ = runLengthCoded(both);
        std::array<uint32_t, kCodeLengthSymbols> frequencies{};
        for (const CodeLengthSymbol& c : coded_)
            ++frequencies[c.symbol];
        lengths_ = codeLengths(frequencies, kMaxCodeLengthBits);
        codes_ = canonicalCodes(lengths_);
        while (codeLengthCount_ > kMinCodeLengthCount && lengths_[kCodeLengthOrder[size_t(codeLengthCount_) - 1]] == 0)
            --codeLengthCount_;
    }

    // Counting the block type bits.
    size_t bits() const
    {
        size_t bits = kBlockTypeBits + kLengthCountBits + kDistanceCountBits + kCodeLengthCountBits
                    + kCodeLengthLengthBits * size_t(codeLengthCount_);
        for (const CodeLengthSymbol& c : coded_)
            bits += lengths_[c.symbol] + size_t(extraBitsOf(c.symbol));
        return bits;
    }

    void write(BitWriter& writer, bool final) const
    {
        writer.put(final ? 1 : 0, 1);
        writer.put(kDynamicType, 2);
        writer.put(uint32_t(lengthCount_ - kMinLengthCount), kLengthCountBits);
        writer.put(uint32_t(kDistanceLengths.size() - 1), kDistanceCountBits);
        writer.put(uint32_t(codeLengthCount_ - kMinCodeLengthCount), kCodeLengthCountBits);
        for (int i = 0; i < codeLengthCount_; ++i)
            writer.put(lengths_[kCodeLengthOrder[size_t(i)]], kCodeLengthLengthBits);
        for (const CodeLengthSymbol& c : coded_) {
            writer.put(codes_[c.symbol], lengths_[c.symbol]);
            writer.put(c.extra, unsigned(extraBitsOf(c.symbol)));
        }
    }

private:
    int lengthCount_ = kLengthSymbols;
    int codeLengthCount_ = kCodeLengthSymbols;
    std::vector<CodeLengthSymbol> coded_;
    std::array<uint8_t, kCodeLengthSymbols> lengths_{};
    std::array<uint16_t, kCodeLengthSymbols> codes_{};
};

// The fixed codes of deflate's static blocks, made over all 288 symbols of
// which the last two are never sent.
constexpr size_t kFixedSymbols = 288;

constexpr std::array<uint8_t, kFixedSymbols> makeFixedLengths()
{
    std::array<uint8_t, kFixedSymbols> lengths{};
    for (size_t s = 0; s < lengths.size(); ++s)
        lengths[s] = s < 144 ? 8 : s < 256 ? 9 : s < 280 ? 7 : 8;
    return lengths;
}

constexpr std::array<uint8_t, kFixedSymbols> kAllFixedLengths = makeFixedLengths();
constexpr unsigned kFixedDistanceBits = 5;

const Lengths& fixedLengths()
{
    static const Lengths lengths = [] {
        Lengths sent{};
        std::copy_n(kAllFixedLengths.begin(), sent.size(), sent.begin());
        return sent;
    }();
    return lengths;
}

const Codes& fixedCodes()
{
    static const Codes codes = [] {
        const auto all = canonicalCodes(kAllFixedLengths);
        Codes sent{};
        std::copy_n(all.begin(), sent.size(), sent.begin());
        return sent;
    }();
    return codes;
}

// A symbol's bits as they are sent: for a run, its length symbol, the
// length's extra bits and the code of distance 1.
struct SymbolCode {
    uint32_t bits = 0;
    unsigned count = 0;
};

using SymbolTable = std::array<SymbolCode, kSymbolValues>;

SymbolTable symbolTable(const Lengths& lengths, const Codes& codes, unsigned distanceBits)
{
    SymbolTable table{};
    for (size_t byte = 0; byte < kEndOfBlock; ++byte)
        table[byte] = {codes[byte], lengths[byte]};
    for (size_t run = kMinRun; run <= kMaxRun; ++run) {
        const LengthCode& length = kLengthCodes[run];
        const unsigned symbolBits = lengths[length.symbol];
        const unsigned extraEnd = symbolBits + length.extraBits;
        table[kRunBase + run] = {uint32_t(codes[length.symbol]) | uint32_t(length.extraValue) << symbolBits
                                     | kDistanceOneCode << extraEnd,
                                 extraEnd + distanceBits};
    }
    table[kEndOfBlock] = {codes[kEndOfBlock], lengths[kEndOfBlock]};
    return table;
}

void writeSymbols(BitWriter& writer, const std::vector<uint16_t>& symbols, const SymbolTable& table)
{
    // Two symbols at a time (at most 2 x 21 bits and the 7 left of a byte)
    // halve the chain of shifts.
    BitSink sink = writer.sink();
    const size_t pairs = symbols.size() / 2;
    for (size_t i = 0; i < pairs; ++i) {
        const SymbolCode& first = table[symbols[2 * i]];
        const SymbolCode& second = table[symbols[2 * i + 1]];
        put(sink, first.bits | uint64_t(second.bits) << first.count, first.count + second.count);
    }
    if (symbols.size() % 2 != 0)
        put(sink, table[symbols.back()].bits, table[symbols.back()].count);
    put(sink, table[kEndOfBlock].bits, table[kEndOfBlock].count);
    writer.sink() = sink;
}

// The bits of a block's symbols under these code lengths.
size_t symbolBits(const Frequencies& frequencies, const Lengths& lengths, unsigned distanceBits)
{
    size_t bits = 0;
    for (size_t s = 0; s < frequencies.size(); ++s)
        bits += size_t(frequencies[s]) * lengths[s];
    for (size_t s = kEndOfBlock + 1; s < frequencies.size(); ++s)
        bits += size_t(frequencies[s]) * (kLengthExtraBits[s - kEndOfBlock - 1] + distanceBits);
    return bits;
}

// Writes the block of `symbols`, read from input[begin, end), in whichever
// form is smallest: dynamic codes, the fixed codes (small blocks) or stored
// (bytes that do not compress), as zlib chooses.
void writeBlock(BitWriter& writer, std::span<const uchar> input, size_t begin, size_t end,
                const std::vector<uint16_t>& symbols, const Frequencies& frequencies, bool final)
{
    const Lengths lengths = codeLengths(frequencies, kMaxCodeBits);
    const DynamicHeader header(lengths);
    const size_t dynamicBits = header.bits() + symbolBits(frequencies, lengths, kDistanceLengths[0]);
    const size_t fixedBits = kBlockTypeBits + symbolBits(frequencies, fixedLengths(), kFixedDistanceBits);
    const size_t bytes = end - begin;
    // The type bits, padding of up to 7 bits, LEN and NLEN, the bytes.
    const size_t storedBits = bytes <= kMaxStoredBytes ? kBlockTypeBits + 7 + 32 + 8 * bytes : SIZE_MAX;
    writer.reserve(symbols.size() * kMaxSymbolBytes + bytes + kBlockHeaderBytes);
    if (storedBits < std::min(dynamicBits, fixedBits)) {
        writer.put(final ? 1 : 0, 1);
        writer.put(kStoredType, 2);
        writer.alignToByte();
        writer.put(uint32_t(bytes) | uint32_t(~bytes & 0xffff) << 16, 32);
        writer.append(input.subspan(begin, bytes));
    } else if (fixedBits <= dynamicBits) {
        writer.put(final ? 1 : 0, 1);
        writer.put(kFixedType, 2);
        writeSymbols(writer, symbols, symbolTable(fixedLengths(), fixedCodes(), kFixedDistanceBits));
    } else {
        header.write(writer, final);
        writeSymbols(writer, symbols, symbolTable(lengths, canonicalCodes(lengths), kDistanceLengths[0]));
    }
}

} // namespace

void deflateRuns(std::span<const uchar> input, bool last, std::vector<uchar>& out)
{
    out.clear();
    BitWriter writer(out);
    std::vector<uint16_t> symbols;
    Frequencies frequencies{};
    size_t begin = 0;
    do {
        const size_t end = readBlock(input.data(), begin, input.size(), symbols, frequencies);
        writeBlock(writer, input, begin, end, symbols, frequencies, last && end == input.size());
        begin = end;
    } while (begin < input.size());
    if (!last) {
        writer.reserve(kBlockHeaderBytes);
        writer.put(0, kStoredHeaderBits);
        writer.alignToByte();
        writer.append(kEmptyStoredLengths);
    }
    writer.finish();
}

} // namespace vuredare::detail
