// Deflate of filtered rows in joinable segments: runs of repeated rows coded directly, the rest by
// zlib.
#include "segment_deflater.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <memory>
#include <utility>

#include "error.h"

namespace vospera {

namespace {

// deflate's window, hash chains and buffers at window bits 15 and memory level 8 (about 260 KiB).
constexpr std::size_t kZlibState = std::size_t{512} << 10;
constexpr unsigned kLongestMatch = 258;
constexpr unsigned kEndOfBlock = 256;
constexpr unsigned kLitLenSymbols = 286;
constexpr unsigned kCodeLengthSymbols = 19;
constexpr unsigned kLongestCode = 15;
constexpr unsigned kLongestCodeLengthCode = 7;
// The order in which a dynamic block's header gives the code-length code's lengths.
constexpr std::array<unsigned, kCodeLengthSymbols> kCodeLengthOrder = {16, 17, 18, 0, 8,  7, 9,  6, 10, 5,
                                                                       11, 4,  12, 3, 13, 2, 14, 1, 15};
// A run of repeated rows is written as a block of its own when it is at least as long as deflate's
// window: then zlib, which starts afresh after it, loses nothing it could have reached.
constexpr std::size_t kShortestOwnBlock = std::size_t{32} << 10;
// zlib takes its input and output counts as unsigned int.
constexpr std::size_t kLargestZlibPiece = std::size_t{1} << 30;

struct LengthCode {
    unsigned symbol;
    unsigned extra_bits;
    unsigned extra;
};

// The deflate symbol of a match length of 3 … 258, with its extra bits.
LengthCode length_code(unsigned length)
{
    static constexpr std::array<unsigned, 29> kBase = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                                       31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
    static constexpr std::array<unsigned, 29> kExtra = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                                        2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
    unsigned k = 28;
    while (kBase[k] > length) {
        --k;
    }
    return {257 + k, kExtra[k], length - kBase[k]};
}

// Huffman code lengths for the frequencies, none longer than `limit`; symbols of frequency 0 get
// none. A single symbol used gets a partner (the next symbol), so that the code stays complete, as
// every decoder accepts. Meant for small alphabets: it merges the two rarest nodes one pair at a
// time, and halves the frequencies until the code fits the limit.
std::vector<unsigned> huffman_lengths(std::vector<std::uint64_t> frequency, unsigned limit)
{
    const std::size_t n = frequency.size();
    std::vector<unsigned> lengths(n, 0);
    std::vector<std::size_t> used;
    for (std::size_t s = 0; s < n; ++s) {
        if (frequency[s] > 0) {
            used.push_back(s);
        }
    }
    if (used.size() == 1) {
        const std::size_t partner = used[0] + 1 < n ? used[0] + 1 : used[0] - 1;
        frequency[partner] = 1;
        used.push_back(partner);
        std::sort(used.begin(), used.end());
    }
    if (used.empty()) {
        return lengths;
    }
    for (;;) {
        // Nodes: the leaves first, then each merge; a node's parent is where its weight went.
        std::vector<std::uint64_t> weight;
        std::vector<std::size_t> parent;
        std::vector<std::size_t> open;
        for (const std::size_t s : used) {
            open.push_back(weight.size());
            weight.push_back(frequency[s]);
            parent.push_back(SIZE_MAX);
        }
        while (open.size() > 1) {
            std::sort(open.begin(), open.end(), [&](std::size_t a, std::size_t b) {
                return weight[a] != weight[b] ? weight[a] > weight[b] : a > b;
            });
            const std::size_t a = open.back();
            open.pop_back();
            const std::size_t b = open.back();
            open.pop_back();
            parent[a] = parent[b] = weight.size();
            open.push_back(weight.size());
            weight.push_back(weight[a] + weight[b]);
            parent.push_back(SIZE_MAX);
        }
        unsigned longest = 0;
        for (std::size_t leaf = 0; leaf < used.size(); ++leaf) {
            unsigned depth = 0;
            for (std::size_t node = leaf; parent[node] != SIZE_MAX; node = parent[node]) {
                ++depth;
            }
            lengths[used[leaf]] = depth;
            longest = std::max(longest, depth);
        }
        if (longest <= limit) {
            return lengths;
        }
        for (const std::size_t s : used) {
            frequency[s] = (frequency[s] + 1) / 2;
        }
    }
}

// The canonical codes of the lengths (RFC 1951, 3.2.2), bit-reversed, since deflate writes a
// code's first bit lowest.
std::vector<std::uint32_t> canonical_codes(const std::vector<unsigned>& lengths)
{
    std::array<unsigned, kLongestCode + 2> count{};
    for (const unsigned length : lengths) {
        ++count[length];
    }
    count[0] = 0;
    std::array<std::uint32_t, kLongestCode + 2> next{};
    std::uint32_t code = 0;
    for (unsigned bits = 1; bits <= kLongestCode + 1; ++bits) {
        code = (code + count[bits - 1]) << 1;
        next[bits] = code;
    }
    std::vector<std::uint32_t> codes(lengths.size(), 0);
    for (std::size_t s = 0; s < lengths.size(); ++s) {
        const unsigned length = lengths[s];
        if (length == 0) {
            continue;
        }
        const std::uint32_t value = next[length]++;
        std::uint32_t reversed = 0;
        for (unsigned bit = 0; bit < length; ++bit) {
            reversed |= ((value >> bit) & 1u) << (length - 1 - bit);
        }
        codes[s] = reversed;
    }
    return codes;
}

}  // namespace

SegmentDeflater::SegmentDeflater(std::size_t row_bytes, std::size_t max_rows, DeflateSettings settings)
    : row_bytes_(row_bytes), settings_(settings)
{
    if (deflateInit2(&zlib_, settings_.level, Z_DEFLATED, -15, 8, settings_.strategy) != Z_OK) {
        throw_memory_error();
    }
    try {
        // Not cleared: only what is written is read, and the pages a small output never touches
        // are never made.
        capacity_ = memory_bound(row_bytes, max_rows) - kZlibState - row_bytes;
        out_ = std::make_unique_for_overwrite<std::uint8_t[]>(capacity_);
        zero_row_.assign(row_bytes, 0);
        zero_row_[0] = 2;  // Up
        plan_repeated_rows();
    } catch (...) {
        deflateEnd(&zlib_);
        throw;
    }
}

SegmentDeflater::~SegmentDeflater() { deflateEnd(&zlib_); }

std::size_t SegmentDeflater::memory_bound(std::size_t row_bytes, std::size_t max_rows)
{
    // A row through zlib takes at most its bytes and zlib's stored-block overhead (5 bytes for each
    // 16 KiB at worst), a repeated row far less; each row may end a part (a block's end, an empty
    // stored block); then the chunk's front and tail; and a repeated row to give zlib. The
    // callers' segments keep rows × row_bytes within the picture's size, which is representable.
    const std::size_t raw = row_bytes * max_rows;
    return kZlibState + raw + raw / 1024 + 64 * max_rows + 4096 + row_bytes;
}

void SegmentDeflater::ensure_room(std::size_t n)
{
    // The output is sized for the worst case once; growing is only a safety net.
    if (n > capacity_ - size_) {
        const std::size_t grown = std::max(capacity_ * 2, size_ + n);
        std::unique_ptr<std::uint8_t[]> bigger = std::make_unique_for_overwrite<std::uint8_t[]>(grown);
        std::memcpy(bigger.get(), out_.get(), size_);
        out_ = std::move(bigger);
        capacity_ = grown;
    }
}

void SegmentDeflater::begin(std::size_t front)
{
    size_ = front;
    bit_buffer_ = 0;
    bit_count_ = 0;
    in_region_ = false;
    pending_repeats_ = 0;
    adler_ = 1;
    raw_bytes_ = 0;
}

void SegmentDeflater::put(std::uint32_t bits, unsigned count)
{
    bit_buffer_ |= std::uint64_t{bits} << bit_count_;
    bit_count_ += count;
    if (bit_count_ >= 32) {
        flush_whole_bytes();
    }
}

void SegmentDeflater::flush_whole_bytes()
{
    while (bit_count_ >= 8) {
        out_[size_++] = static_cast<std::uint8_t>(bit_buffer_);
        bit_buffer_ >>= 8;
        bit_count_ -= 8;
    }
}

void SegmentDeflater::append(const std::uint8_t* bytes, std::size_t n)
{
    ensure_room(n);
    std::memcpy(out_.get() + size_, bytes, n);
    size_ += n;
}

void SegmentDeflater::plan_repeated_rows()
{
    // A repeated row: the Up filter byte (2), one zero as a literal, then the other zeros as copies
    // of the byte before (distance 1), 258 at a time. A remainder of 1 or 2, too short for a copy,
    // is folded into the last full copy as two of at least 129.
    std::vector<unsigned> copies;
    unsigned literal_zeros = 0;
    const std::size_t zeros = row_bytes_ - 1;
    if (zeros > 0) {
        literal_zeros = 1;
        const std::size_t rest = zeros - 1;
        std::size_t full = rest / kLongestMatch;
        const auto remainder = static_cast<unsigned>(rest % kLongestMatch);
        if (remainder >= 3 || remainder == 0) {
            copies.assign(full, kLongestMatch);
            if (remainder > 0) {
                copies.push_back(remainder);
            }
        } else if (full > 0) {
            copies.assign(full - 1, kLongestMatch);
            copies.push_back((kLongestMatch + remainder) / 2);
            copies.push_back(kLongestMatch + remainder - (kLongestMatch + remainder) / 2);
        } else {
            literal_zeros += remainder;
        }
    }

    // One row's symbol counts give the code (the block's end counts once, as in a one-row block).
    std::vector<std::uint64_t> frequency(kLitLenSymbols, 0);
    frequency[2] = 1;
    frequency[0] = literal_zeros;
    frequency[kEndOfBlock] = 1;
    for (const unsigned copy : copies) {
        ++frequency[length_code(copy).symbol];
    }
    const std::vector<unsigned> lengths = huffman_lengths(frequency, kLongestCode);
    const std::vector<std::uint32_t> codes = canonical_codes(lengths);
    // Two distance codes of one bit, a complete code, of which only distance 1 (code 0) is used.
    const std::vector<unsigned> distance_lengths = {1, 1};
    constexpr std::uint32_t kDistanceOne = 0;
    constexpr unsigned kDistanceOneBits = 1;

    std::size_t literals = kLitLenSymbols;
    while (literals > 257 && lengths[literals - 1] == 0) {
        --literals;
    }
    // The header's code lengths, run-length coded: 16 repeats the previous length 3 … 6 times, 17
    // and 18 give 3 … 10 and 11 … 138 zeros.
    std::vector<unsigned> sequence(lengths.begin(), lengths.begin() + static_cast<std::ptrdiff_t>(literals));
    sequence.insert(sequence.end(), distance_lengths.begin(), distance_lengths.end());
    struct Item {
        unsigned symbol;
        unsigned extra_bits;
        unsigned extra;
    };
    std::vector<Item> items;
    for (std::size_t i = 0; i < sequence.size();) {
        std::size_t run = 1;
        while (i + run < sequence.size() && sequence[i + run] == sequence[i]) {
            ++run;
        }
        if (sequence[i] == 0 && run >= 3) {
            const auto taken = static_cast<unsigned>(std::min<std::size_t>(run, 138));
            items.push_back(taken >= 11 ? Item{18, 7, taken - 11} : Item{17, 3, taken - 3});
            i += taken;
            continue;
        }
        items.push_back({sequence[i], 0, 0});
        ++i;
        --run;
        while (sequence[i - 1] != 0 && run >= 3) {
            const auto taken = static_cast<unsigned>(std::min<std::size_t>(run, 6));
            items.push_back({16, 2, taken - 3});
            i += taken;
            run -= taken;
        }
    }
    std::vector<std::uint64_t> item_frequency(kCodeLengthSymbols, 0);
    for (const Item& item : items) {
        ++item_frequency[item.symbol];
    }
    const std::vector<unsigned> item_lengths = huffman_lengths(item_frequency, kLongestCodeLengthCode);
    const std::vector<std::uint32_t> item_codes = canonical_codes(item_lengths);
    std::size_t header_lengths = kCodeLengthSymbols;
    while (header_lengths > 4 && item_lengths[kCodeLengthOrder[header_lengths - 1]] == 0) {
        --header_lengths;
    }

    repeat_header_.clear();
    repeat_header_.push_back({2, 2});  // dynamic Huffman codes
    repeat_header_.push_back({static_cast<std::uint32_t>(literals - 257), 5});
    repeat_header_.push_back({static_cast<std::uint32_t>(distance_lengths.size() - 1), 5});
    repeat_header_.push_back({static_cast<std::uint32_t>(header_lengths - 4), 4});
    for (std::size_t k = 0; k < header_lengths; ++k) {
        repeat_header_.push_back({item_lengths[kCodeLengthOrder[k]], 3});
    }
    for (const Item& item : items) {
        repeat_header_.push_back({item_codes[item.symbol], item_lengths[item.symbol]});
        if (item.extra_bits > 0) {
            repeat_header_.push_back({item.extra, item.extra_bits});
        }
    }

    repeat_row_.clear();
    repeat_row_.push_back({codes[2], lengths[2]});
    for (unsigned k = 0; k < literal_zeros; ++k) {
        repeat_row_.push_back({codes[0], lengths[0]});
    }
    for (const unsigned copy : copies) {
        // Length code, its extra bits and the distance code: at most 15 + 5 + 1 bits.
        const LengthCode length = length_code(copy);
        Code code{codes[length.symbol], lengths[length.symbol]};
        code.bits |= length.extra << code.count;
        code.count += length.extra_bits;
        code.bits |= kDistanceOne << code.count;
        code.count += kDistanceOneBits;
        repeat_row_.push_back(code);
    }
    repeat_end_ = {codes[kEndOfBlock], lengths[kEndOfBlock]};
}

void SegmentDeflater::write_repeated_rows(bool final)
{
    // At most 32 bits a code, so 4 bytes each, and a few for the partial byte.
    ensure_room(4 * (repeat_header_.size() + pending_repeats_ * repeat_row_.size() + 2) + 16);
    put(final ? 1 : 0, 1);
    for (const Code& code : repeat_header_) {
        put(code);
    }
    for (std::size_t row = 0; row < pending_repeats_; ++row) {
        for (const Code& code : repeat_row_) {
            put(code);
        }
    }
    put(repeat_end_);
    flush_whole_bytes();
    pending_repeats_ = 0;
}

void SegmentDeflater::align_with_empty_stored_block()
{
    // A stored block's header (not final, type 0) skips to the next byte, where a length of 0 and
    // its complement follow.
    ensure_room(8);
    put(0, 3);
    put(0, (8 - bit_count_ % 8) % 8);
    flush_whole_bytes();
    static constexpr std::uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
    std::memcpy(out_.get() + size_, kEmpty, sizeof kEmpty);
    size_ += sizeof kEmpty;
}

void SegmentDeflater::deflate_region(int flush)
{
    for (;;) {
        // zlib takes whatever room there is and asks again when it is full.
        ensure_room(1);
        const std::size_t room = std::min(capacity_ - size_, kLargestZlibPiece);
        zlib_.next_out = out_.get() + size_;
        zlib_.avail_out = static_cast<uInt>(room);
        const int result = deflate(&zlib_, flush);
        size_ = static_cast<std::size_t>(zlib_.next_out - out_.get());
        if (result != Z_OK && result != Z_BUF_ERROR && result != Z_STREAM_END) {
            throw Error(Error::Kind::write,
                        Message{MessageId::write_error_because, {zlib_.msg != nullptr ? zlib_.msg : "deflate"}});
        }
        // Room left over means zlib took all its input and gave all it had; a finish goes on
        // until the stream's end.
        if (result == Z_STREAM_END || (flush != Z_FINISH && zlib_.avail_out != 0)) {
            return;
        }
    }
}

void SegmentDeflater::add_row(const std::uint8_t* filtered)
{
    start_region();
    deflate_bytes(filtered, row_bytes_);
    adler_ = static_cast<std::uint32_t>(adler32_z(adler_, filtered, row_bytes_));
    raw_bytes_ += row_bytes_;
}

void SegmentDeflater::start_region()
{
    if (pending_repeats_ > 0) {
        write_repeated_rows(false);
    }
    if (in_region_) {
        return;
    }
    // zlib starts afresh, after the bits of the block before that do not fill a byte: the bytes
    // before were a run longer than its window, or another segment's.
    deflateReset(&zlib_);
    flush_whole_bytes();
    if (bit_count_ > 0) {
        deflatePrime(&zlib_, static_cast<int>(bit_count_), static_cast<int>(bit_buffer_));
        bit_buffer_ = 0;
        bit_count_ = 0;
    }
    in_region_ = true;
}

void SegmentDeflater::deflate_bytes(const std::uint8_t* bytes, std::size_t n)
{
    for (std::size_t done = 0; done < n;) {
        const std::size_t piece = std::min(n - done, kLargestZlibPiece);
        zlib_.next_in = const_cast<Bytef*>(bytes + done);  // zlib only reads its input
        zlib_.avail_in = static_cast<uInt>(piece);
        deflate_region(Z_NO_FLUSH);
        done += piece;
    }
}

void SegmentDeflater::add_repeated_rows(std::size_t count)
{
    if (count == 0) {
        return;
    }
    if (count * row_bytes_ < kShortestOwnBlock) {
        // Short runs go through zlib, whose matches reach the rows before and after them.
        start_region();
        for (std::size_t row = 0; row < count; ++row) {
            deflate_bytes(zero_row_.data(), row_bytes_);
        }
    } else {
        if (in_region_) {
            end_region(false);
        }
        pending_repeats_ += count;
    }
    // Adler-32 over each row's 2 and its zeros: a zero adds nothing to the first sum and the first
    // sum to the second.
    constexpr std::uint64_t kModulus = 65521;
    std::uint64_t a = adler_ & 0xFFFFu;
    std::uint64_t b = adler_ >> 16;
    const std::uint64_t zeros = (row_bytes_ - 1) % kModulus;
    for (std::size_t row = 0; row < count; ++row) {
        a = (a + 2) % kModulus;
        b = (b + a + zeros * a) % kModulus;
    }
    adler_ = static_cast<std::uint32_t>(b << 16 | a);
    raw_bytes_ += count * row_bytes_;
}

void SegmentDeflater::end_region(bool final)
{
    zlib_.avail_in = 0;
    deflate_region(final ? Z_FINISH : Z_SYNC_FLUSH);
    in_region_ = false;
}

void SegmentDeflater::finish(bool last)
{
    if (pending_repeats_ > 0) {
        write_repeated_rows(last);
        if (last) {
            put(0, (8 - bit_count_ % 8) % 8);
            flush_whole_bytes();
        } else {
            align_with_empty_stored_block();
        }
    } else if (in_region_) {
        end_region(last);
    } else if (last) {
        // No rows: an empty final stored block.
        ensure_room(8);
        put(1, 3);
        put(0, (8 - bit_count_ % 8) % 8);
        flush_whole_bytes();
        static constexpr std::uint8_t kEmpty[4] = {0x00, 0x00, 0xFF, 0xFF};
        append(kEmpty, sizeof kEmpty);
    }
}

}  // namespace vospera
