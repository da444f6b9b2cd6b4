// Reads BMP files of every header version, depth and compression into a Picture, bounded by
// the picture limit and by the bytes a hostile file can make us read.
#include "bmp_reader.h"

#include <limits.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

#include "error.h"
#include "input_file.h"
#include "little_endian.h"
#include "memory_budget.h"

namespace vospera {

namespace {

constexpr std::size_t kFileHeaderSize = 14;
constexpr std::uint32_t kCoreHeaderSize = 12;
constexpr std::uint32_t kInfoHeaderSize = 40;
// The part of a longer info header this reader uses: the 40-byte fields, then the red, green,
// blue and alpha masks of the V2 (52), V3 (56), V4 (108) and V5 (124) headers.
constexpr std::uint32_t kV2HeaderSize = 52;  // the first with the red, green and blue masks
constexpr std::uint32_t kV3HeaderSize = 56;  // the first with the alpha mask too
constexpr std::uint32_t kUsedHeaderSize = kV3HeaderSize;

constexpr std::uint32_t kCompressionRgb = 0;
constexpr std::uint32_t kCompressionRle8 = 1;
constexpr std::uint32_t kCompressionRle4 = 2;
constexpr std::uint32_t kCompressionBitFields = 3;

[[noreturn]] void throw_invalid() { throw Error(Error::Kind::invalid_bitmap, Message{MessageId::invalid_bitmap}); }

// The most bytes of a compressed file kept to write it back unchanged while it is unpainted:
// headers, colour table and the compressed data up to where decoding stopped. A larger file is
// held only decoded, so memory stays within the picture plus this much.
constexpr std::size_t kWriteBackLimit = std::size_t{32} << 20;

// The bytes of a BMP file, read front to back. The bytes read are kept (up to kWriteBackLimit)
// until the reader says the pixel data follows, so that a compressed file can be written back as
// it was read without reading it twice.
class Source {
public:
    virtual ~Source() = default;
    // Reads up to n bytes; fewer only when the data ends.
    virtual std::size_t read(std::uint8_t* out, std::size_t n) = 0;
    // Every byte consumed so far, from the file's first; nothing when they exceeded
    // kWriteBackLimit. Ends the keeping.
    virtual std::optional<std::vector<std::uint8_t>> take_consumed() = 0;
    // Stops keeping the bytes read: only pixel data follows, and it is not written back.
    virtual void stop_keeping() {}
    // Bytes left, when known (a regular file, memory); else the largest value.
    virtual std::uint64_t remaining() const = 0;
    // Reads into the parts in order, filling each before the next; fewer bytes in all only when
    // the data ends. Returns the bytes read. The parts may be changed.
    virtual std::size_t read_parts(std::vector<iovec>& parts)
    {
        std::size_t total = 0;
        for (const iovec& part : parts) {
            const std::size_t got = read(static_cast<std::uint8_t*>(part.iov_base), part.iov_len);
            total += got;
            if (got < part.iov_len) {
                break;
            }
        }
        return total;
    }

    void read_exactly(std::uint8_t* out, std::size_t n)
    {
        if (read(out, n) != n) {
            throw_read_error();
        }
    }
    // Refuses at once a header or table that the rest of the file cannot hold, so no length taken
    // from the file is ever read through.
    void expect(std::uint64_t n) const
    {
        if (n > remaining()) {
            throw_read_error();
        }
    }
    void skip_exactly(std::uint64_t n)
    {
        expect(n);
        std::uint8_t scratch[4096];
        while (n > 0) {
            const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(n, sizeof scratch));
            read_exactly(scratch, chunk);
            n -= chunk;
        }
    }
};

class MemorySource final : public Source {
public:
    MemorySource(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

    std::size_t read(std::uint8_t* out, std::size_t n) override
    {
        const std::size_t count = std::min(n, size_ - pos_);
        if (count > 0) {
            std::memcpy(out, data_ + pos_, count);
        }
        pos_ += count;
        return count;
    }
    std::optional<std::vector<std::uint8_t>> take_consumed() override
    {
        if (pos_ > kWriteBackLimit) {
            return std::nullopt;
        }
        return std::vector<std::uint8_t>(data_, data_ + pos_);
    }
    std::uint64_t remaining() const override { return size_ - pos_; }

private:
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t pos_ = 0;
};

// Reads a stream front to back: a file descriptor with plain read() calls, or an input stream
// (standard input), after the bytes the caller already took from its start. The pixel rows go
// straight into the picture and the stream is never held whole.
class StreamSource final : public Source {
public:
    // Reads up to n bytes, fewer only at the end; throws the read error.
    using Pull = std::function<std::size_t(std::uint8_t*, std::size_t)>;

    // `size` is the stream's length when it is a regular file, else the largest value. `fd`, where
    // the stream is a file descriptor, lets many rows be read with one call.
    StreamSource(Pull pull, std::uint64_t size, std::vector<std::uint8_t> prefix = {}, int fd = -1)
        : pull_(std::move(pull)), size_(size), prefix_(std::move(prefix)), fd_(fd)
    {
    }

    std::size_t read_parts(std::vector<iovec>& parts) override
    {
        if (fd_ < 0 || keeping_) {
            return Source::read_parts(parts);
        }
        std::size_t total = 0;
        std::size_t next = 0;  // the first part not yet full
        // What the caller took from the stream's start comes first (the rows of a small picture
        // may begin inside it).
        while (next < parts.size() && prefix_used_ < prefix_.size()) {
            const std::size_t n = std::min(parts[next].iov_len, prefix_.size() - prefix_used_);
            std::memcpy(parts[next].iov_base, prefix_.data() + prefix_used_, n);
            prefix_used_ += n;
            total += n;
            parts[next].iov_base = static_cast<std::uint8_t*>(parts[next].iov_base) + n;
            parts[next].iov_len -= n;
            if (parts[next].iov_len == 0) {
                ++next;
            }
        }
        while (next < parts.size() && !at_end_) {
            const int count = static_cast<int>(std::min<std::size_t>(parts.size() - next, IOV_MAX));
            const ssize_t got = ::readv(fd_, parts.data() + next, count);
            if (got < 0) {
                if (errno == EINTR) {
                    continue;
                }
                throw_read_error();
            }
            if (got == 0) {
                at_end_ = true;
                break;
            }
            auto left = static_cast<std::size_t>(got);
            total += left;
            while (next < parts.size() && left >= parts[next].iov_len) {
                left -= parts[next].iov_len;
                ++next;
            }
            if (left > 0) {
                parts[next].iov_base = static_cast<std::uint8_t*>(parts[next].iov_base) + left;
                parts[next].iov_len -= left;
            }
        }
        pos_ += total;
        return total;
    }

    std::size_t read(std::uint8_t* out, std::size_t n) override
    {
        std::size_t done = 0;
        if (prefix_used_ < prefix_.size()) {
            done = std::min(n, prefix_.size() - prefix_used_);
            std::memcpy(out, prefix_.data() + prefix_used_, done);
            prefix_used_ += done;
        }
        while (done < n && !at_end_) {
            const std::size_t got = pull_(out + done, n - done);
            if (got == 0) {
                at_end_ = true;
            }
            done += got;
        }
        if (keeping_) {
            if (kept_.size() + done > kWriteBackLimit) {
                stop_keeping();
                overflowed_ = true;
            } else {
                kept_.insert(kept_.end(), out, out + done);
            }
        }
        pos_ += done;
        return done;
    }
    void stop_keeping() override
    {
        keeping_ = false;
        kept_.clear();
        kept_.shrink_to_fit();
    }
    std::optional<std::vector<std::uint8_t>> take_consumed() override
    {
        if (overflowed_) {
            return std::nullopt;
        }
        keeping_ = false;
        return std::move(kept_);
    }
    std::uint64_t remaining() const override { return pos_ < size_ ? size_ - pos_ : 0; }

private:
    Pull pull_;
    std::uint64_t size_;
    std::vector<std::uint8_t> prefix_;
    int fd_;
    std::size_t prefix_used_ = 0;
    bool at_end_ = false;
    bool keeping_ = true;
    bool overflowed_ = false;
    std::vector<std::uint8_t> kept_;
    std::uint64_t pos_ = 0;
};

struct Header {
    bool core = false;
    std::uint32_t size = 0;
    std::int64_t width = 0;
    std::int64_t height = 0;  // negative: rows stored top row first
    std::uint32_t planes = 0;
    std::uint32_t bits = 0;
    std::uint32_t compression = 0;
    std::uint32_t image_size = 0;
    std::int32_t x_pels_per_meter = 0;
    std::int32_t y_pels_per_meter = 0;
    std::uint32_t colours_used = 0;
    std::uint32_t colours_important = 0;
    bool has_masks = false;
    BitFields masks;
};

// Header size and fields. The choices this reader makes where the format leaves one:
//  - a file that ends inside the info header (also one whose header size is larger than the rest
//    of the file) is refused with the read error, as a file ending inside any other header is;
//  - a header size below 40 other than 12 (such as the 16-byte cut-down OS/2 2.x header) is
//    refused as an invalid bitmap;
//  - any size of 40 or more is read whole as a Windows info header, so the 64-byte OS/2 2.x header
//    and sizes no version uses (66) load by their first 40 bytes;
//  - bit fields need the masks: after a 40-byte header, inside one of 52 bytes or more; a header of
//    41 … 51 bytes with bit fields is an invalid bitmap.
Header read_header(Source& in)
{
    std::uint8_t size_bytes[4];
    in.read_exactly(size_bytes, sizeof size_bytes);
    Header h;
    h.size = get_u32(size_bytes);
    if (h.size == kCoreHeaderSize) {
        std::uint8_t b[8];
        in.read_exactly(b, sizeof b);
        h.core = true;
        h.width = get_u16(b);
        h.height = get_u16(b + 2);
        h.planes = get_u16(b + 4);
        h.bits = get_u16(b + 6);
        return h;
    }
    if (h.size < kInfoHeaderSize) {
        throw_invalid();
    }
    std::uint8_t b[kUsedHeaderSize] = {};
    const std::uint32_t used = std::min(h.size, kUsedHeaderSize);
    in.read_exactly(b + 4, used - 4);
    in.skip_exactly(h.size - used);
    h.width = get_i32(b + 4);
    h.height = get_i32(b + 8);
    h.planes = get_u16(b + 12);
    h.bits = get_u16(b + 14);
    h.compression = get_u32(b + 16);
    h.image_size = get_u32(b + 20);
    h.x_pels_per_meter = get_i32(b + 24);
    h.y_pels_per_meter = get_i32(b + 28);
    h.colours_used = get_u32(b + 32);
    h.colours_important = get_u32(b + 36);
    if (h.size >= kV2HeaderSize) {
        h.masks = BitFields{get_u32(b + 40), get_u32(b + 44), get_u32(b + 48),
                            h.size >= kV3HeaderSize ? get_u32(b + 52) : 0};
    }
    return h;
}

// What the picture can be built from; everything else is an invalid bitmap. Depths other than
// 1, 4, 8, 16, 24 and 32 (2, 64, the 0 of embedded JPEG and PNG) and compressions 4, 5 and 6
// (JPEG, PNG, alpha bit fields, and their OS/2 meanings) are refused. A compressed file stored
// top row first is refused too: RLE rows run bottom-up only.
void check_header(const Header& h)
{
    if (h.planes != 1) {
        throw_invalid();
    }
    const std::uint32_t b = h.bits;
    if (b != 1 && b != 4 && b != 8 && b != 16 && b != 24 && b != 32) {
        throw_invalid();
    }
    if (h.width < 0 || h.height == std::numeric_limits<std::int32_t>::min()) {
        throw_invalid();
    }
    switch (h.compression) {
    case kCompressionRgb: break;
    case kCompressionRle8:
        if (b != 8 || h.height < 0) {
            throw_invalid();
        }
        break;
    case kCompressionRle4:
        if (b != 4 || h.height < 0) {
            throw_invalid();
        }
        break;
    case kCompressionBitFields:
        if ((b != 16 && b != 32) || (h.size > kInfoHeaderSize && h.size < kV2HeaderSize)) {
            throw_invalid();
        }
        break;
    default: throw_invalid();
    }
}

// Entries of the colour table: the colours-used count, or the full table of the depth.
std::uint64_t colour_table_entries(const Header& h)
{
    if (!h.core && h.colours_used != 0) {
        return h.colours_used;
    }
    return h.bits <= 8 ? (std::uint64_t{1} << h.bits) : 0;
}

// Reads the colour table. Entries are blue, green, red (and a reserved byte in 4-byte entries,
// kept in the word's top byte so that the table is written back as it was read). A table on a
// picture of more than 8 bits plays no part in its colours but is kept, so that an unpainted
// picture is written back with the table its colours-used field counts.
std::vector<TColor> read_colour_table(Source& in, const Header& h)
{
    const std::uint64_t entries = colour_table_entries(h);
    const std::uint64_t entry_size = h.core ? 3 : 4;
    // A table longer than the rest of the file is a read error; one beyond the picture limit (from
    // a source of unknown length) is refused before the reading starts.
    in.expect(entries * entry_size);
    if (entries > picture_byte_limit() / sizeof(TColor)) {
        throw_memory_error();
    }
    std::vector<TColor> table;
    std::uint8_t chunk[4 * 1024];
    std::uint64_t left = entries;
    while (left > 0) {
        const std::size_t count = static_cast<std::size_t>(std::min<std::uint64_t>(left, sizeof chunk / 4));
        const std::size_t bytes = count * static_cast<std::size_t>(entry_size);
        in.read_exactly(chunk, bytes);
        for (std::size_t i = 0; i < count; ++i) {
            const std::uint8_t* e = chunk + i * static_cast<std::size_t>(entry_size);
            const std::uint32_t reserved = h.core ? 0u : std::uint32_t{e[3]};
            table.push_back(std::uint32_t{e[2]} | (std::uint32_t{e[1]} << 8) | (std::uint32_t{e[0]} << 16) |
                            (reserved << 24));
        }
        left -= count;
    }
    return table;
}

// Bytes of pixel data the header announces: the image size for a compressed file that gives one,
// else the rows of the uncompressed picture. 64-bit: width × bits × rows fits without wrapping.
std::uint64_t expected_data_size(const Header& h)
{
    if (h.compression != kCompressionRgb && h.image_size != 0) {
        return h.image_size;
    }
    const auto row = static_cast<std::uint64_t>((h.width * h.bits + 31) / 32 * 4);
    const auto rows = static_cast<std::uint64_t>(h.height < 0 ? -h.height : h.height);
    return row * rows;
}

// Reads the rows straight into the picture's storage, at most `limit` bytes; the storage was not
// zeroed, so every byte is written here once. A file that ends early leaves the remaining pixels
// 0. Padding bytes are cleared, so the picture holds zero padding however the file was padded.
// Returns the number of rows the file ended before completing (0 when it held them all, or when
// only `limit` cut them short).
std::int32_t read_rows(Source& in, Picture& picture, bool top_down, std::uint64_t limit)
{
    // Rows go straight into the picture, many with one read: the file's rows are the picture's
    // rows, bottom-up files in reverse order. A row cut short keeps what arrived; the rows after
    // it are black, and so is every row's padding.
    constexpr std::size_t kRowsPerRead = 1024;
    const std::size_t stride = picture.stride();
    const std::size_t used = (static_cast<std::size_t>(picture.width()) * static_cast<std::size_t>(picture.bits()) + 7) / 8;
    const std::int32_t rows = picture.height();
    const auto row_at = [&](std::int32_t i) { return picture.row(top_down ? i : rows - 1 - i); };
    std::vector<iovec> parts;
    std::vector<std::size_t> wanted;
    std::int32_t i = 0;
    bool ended = false;
    while (i < rows && limit > 0 && !ended) {
        parts.clear();
        wanted.clear();
        std::uint64_t asked = 0;
        for (std::int32_t j = i; j < rows && parts.size() < kRowsPerRead && asked < limit; ++j) {
            const std::size_t want = static_cast<std::size_t>(std::min<std::uint64_t>(stride, limit - asked));
            parts.push_back({row_at(j), want});
            wanted.push_back(want);
            asked += want;
        }
        const std::size_t got = in.read_parts(parts);
        std::size_t left = got;
        for (const std::size_t want : wanted) {
            const std::size_t here = std::min(left, want);
            std::uint8_t* row = row_at(i);
            std::fill(row + std::min(used, here), row + stride, std::uint8_t{0});
            left -= here;
            ++i;
            if (here < want) {
                ended = true;
                break;
            }
        }
        limit -= got;
    }
    const std::int32_t missing = ended ? rows - (i - 1) : 0;
    for (; i < rows; ++i) {
        std::uint8_t* row = row_at(i);
        std::fill(row, row + stride, std::uint8_t{0});
    }
    return missing;
}

// The compressed data, taken byte by byte through a small buffer: at most `limit` bytes are read,
// and only as far as the decoder goes, so a long tail after the picture's codes is never read.
// The bytes taken are copied to `keep` (the file's bytes before them already in it) while the
// copy stays within kWriteBackLimit; past that the copy is dropped.
class RleInput {
public:
    RleInput(Source& in, std::uint64_t limit, std::optional<std::vector<std::uint8_t>>& keep)
        : in_(in), left_(limit), keep_(keep)
    {
    }
    RleInput(const RleInput&) = delete;
    RleInput& operator=(const RleInput&) = delete;

    // The next byte, or -1 when the data has ended.
    int next()
    {
        if (pos_ == end_ && !refill()) {
            return -1;
        }
        return buffer_[pos_++];
    }
    // Adds the bytes taken from the last buffer to the copy.
    void finish() { keep_bytes(pos_); }

private:
    bool refill()
    {
        keep_bytes(end_);
        pos_ = 0;
        end_ = in_.read(buffer_, static_cast<std::size_t>(std::min<std::uint64_t>(left_, sizeof buffer_)));
        left_ -= end_;
        return end_ > 0;
    }
    void keep_bytes(std::size_t n)
    {
        if (keep_ && keep_->size() + n > kWriteBackLimit) {
            keep_.reset();
        }
        if (keep_) {
            keep_->insert(keep_->end(), buffer_, buffer_ + n);
        }
    }

    Source& in_;
    std::uint64_t left_;
    std::optional<std::vector<std::uint8_t>>& keep_;
    std::uint8_t buffer_[16384];
    std::size_t pos_ = 0;
    std::size_t end_ = 0;
};

// Where reading the compressed data stops, besides the header's size. Every code that paints
// moves the position right by what it paints, and the position never moves back, so the codes
// that paint or move take at most about 4 bytes per pixel and per row end: 4 × (width + 1) × height
// + 2 holds them all. Codes that neither paint nor move (a delta of (0, 0), a run or a literal at
// the row's end) may pad a file without end; paint codes after that much padding are not read, a
// deliberate bound so that a hostile file cannot make the reader walk gigabytes of codes.
std::uint64_t rle_byte_bound(std::int64_t width, std::int64_t height)
{
    return 4 * static_cast<std::uint64_t>(width + 1) * static_cast<std::uint64_t>(height) + 2;
}

// Decodes RLE8 or RLE4 data into a 32-bit picture (rows bottom-up). The choices for streams the
// format leaves undefined or that are damaged:
//  - pixels never written (skipped by a delta, or after an early end of line or of bitmap) stay
//    black;
//  - a run or literal that goes past the row end is cut at the row end; a delta that leaves the
//    row moves the position past its end, so the rest of that row is dropped until the next end
//    of line;
//  - reaching a row past the last one (by end of line or delta) ends the decoding;
//  - a stream that stops in the middle of a code keeps what was decoded before it;
//  - an index past the colour table paints black, as the indexed pictures read it.
// Returns the number of rows the stream ended before finishing (the one it stopped in included),
// 0 when it ended with its end-of-bitmap code or after the last row.
std::int64_t decode_rle(RleInput& in, bool rle4, const std::vector<TColor>& table, Picture& picture)
{
    const std::int64_t w = picture.width();
    const std::int64_t h = picture.height();
    std::int64_t x = 0;
    std::int64_t y = 0;
    std::uint8_t* row = h > 0 ? picture.row(static_cast<std::int32_t>(h - 1)) : nullptr;
    auto put = [&](std::int64_t at, std::uint32_t index) {
        const TColor c = index < table.size() ? (table[index] & 0xFFFFFFu) : 0u;
        std::uint8_t* p = row + 4 * static_cast<std::size_t>(at);
        p[0] = static_cast<std::uint8_t>(c >> 16);
        p[1] = static_cast<std::uint8_t>(c >> 8);
        p[2] = static_cast<std::uint8_t>(c);
        p[3] = 0;
    };
    auto move_to_row = [&](std::int64_t next) {
        y = next;
        if (y < h) {
            row = picture.row(static_cast<std::int32_t>(h - 1 - y));
        }
    };
    while (y < h) {
        const int count = in.next();
        const int value = count < 0 ? -1 : in.next();
        if (value < 0) {
            return h - y;
        }
        if (count > 0) {
            // An encoded run: RLE4 alternates the two indices of the byte, high nibble first.
            const auto v = static_cast<std::uint32_t>(value);
            const std::int64_t n = std::min<std::int64_t>(count, std::max<std::int64_t>(w - x, 0));
            for (std::int64_t k = 0; k < n; ++k) {
                put(x + k, rle4 ? ((k & 1) == 0 ? v >> 4 : v & 0xFu) : v);
            }
            x = std::min<std::int64_t>(x + count, w);
            continue;
        }
        switch (value) {
        case 0: x = 0; move_to_row(y + 1); break;
        case 1: return 0;
        case 2: {
            const int dx = in.next();
            const int dy = dx < 0 ? -1 : in.next();
            if (dy < 0) {
                return h - y;
            }
            x = std::min<std::int64_t>(x + dx, w);
            move_to_row(y + dy);
            break;
        }
        default: {
            // A literal run of `value` indices, padded to a 16-bit boundary.
            const int bytes = rle4 ? (value + 1) / 2 : value;
            std::int64_t k = 0;
            auto literal = [&](std::uint32_t index) {
                if (k < value && x + k < w) {
                    put(x + k, index);
                }
                ++k;
            };
            for (int i = 0; i < bytes; ++i) {
                const int b = in.next();
                if (b < 0) {
                    return h - y;
                }
                const auto u = static_cast<std::uint32_t>(b);
                literal(rle4 ? u >> 4 : u);
                if (rle4) {
                    literal(u & 0xFu);
                }
            }
            if ((bytes & 1) != 0 && in.next() < 0) {
                return h - y;
            }
            x = std::min<std::int64_t>(x + value, w);
            break;
        }
        }
    }
    return 0;
}

Picture decode(Source& in, ReadReport* report, const MemoryRequest& memory)
{
    std::uint8_t file_header[kFileHeaderSize];
    const std::size_t got = in.read(file_header, sizeof file_header);
    if (got == 0) {
        return Picture();
    }
    if (got < sizeof file_header) {
        throw_read_error();
    }
    // Only the signature counts: the file size, reserved words and pixel offset are never used.
    if (file_header[0] != 'B' || file_header[1] != 'M') {
        throw_invalid();
    }
    Header h = read_header(in);
    check_header(h);
    if (h.compression == kCompressionBitFields) {
        if (h.size == kInfoHeaderSize) {
            std::uint8_t m[12];
            in.read_exactly(m, sizeof m);
            h.masks = BitFields{get_u32(m), get_u32(m + 4), get_u32(m + 8), 0};
        }
        h.has_masks = true;
    }
    const bool rle = h.compression == kCompressionRle8 || h.compression == kCompressionRle4;
    if (!rle) {
        in.stop_keeping();
    }
    std::vector<TColor> table = read_colour_table(in, h);

    const bool top_down = h.height < 0;
    const auto width = static_cast<std::int32_t>(h.width);
    const auto height = static_cast<std::int32_t>(top_down ? -h.height : h.height);
    // No pixels: the empty picture, whatever the other side claims (a width of 0 with 500 million
    // rows would otherwise be walked row by row).
    if (width == 0 || height == 0) {
        return Picture();
    }
    const std::uint64_t expected = expected_data_size(h);

    // Asked for before the picture is allocated; the colour table, read with the header and at
    // most as long as the rest of the file (or the picture limit), is counted with it.
    if (memory) {
        memory(PictureNeed{width, height, rle ? 32 : static_cast<int>(h.bits), table.size() * sizeof(TColor), 1});
    }
    // The constructor refuses, with the memory error, storage beyond the picture limit before it
    // allocates anything. Odd masks (a zero channel, gaps, overlaps) are kept as given; the
    // picture reads the lowest contiguous run of each.
    // An RLE picture is held decoded; its table served the decoding.
    Picture picture = rle ? Picture(width, height, 32)
                          : Picture::for_overwrite(width, height, static_cast<int>(h.bits), table,
                                                   h.has_masks ? &h.masks : nullptr);
    FileFields& fields = picture.file_fields();
    fields.top_down = top_down;
    fields.compression = h.has_masks ? kCompressionBitFields : kCompressionRgb;
    fields.image_size = h.image_size;
    fields.x_pels_per_meter = h.x_pels_per_meter;
    fields.y_pels_per_meter = h.y_pels_per_meter;
    fields.colours_used = h.core ? 0 : h.colours_used;
    fields.colours_important = h.core ? 0 : h.colours_important;

    if (rle) {
        // Written back later, while unpainted, as the bytes read up to where decoding stopped; a
        // tail after them is not read at all.
        std::optional<std::vector<std::uint8_t>> kept = in.take_consumed();
        RleInput data(in, std::min(expected, rle_byte_bound(width, height)), kept);
        const std::int64_t missing = decode_rle(data, h.compression == kCompressionRle4, table, picture);
        data.finish();
        if (missing > 0 && report != nullptr) {
            report->warnings.push_back(
                {MessageId::rle_rows_missing, {std::to_string(missing), std::to_string(height)}});
        }
        if (kept) {
            picture.set_original_file(std::move(*kept));
        }
        return picture;
    }
    const std::int32_t missing = read_rows(in, picture, top_down, expected);
    if (missing > 0 && report != nullptr) {
        report->warnings.push_back({top_down ? MessageId::rows_missing_bottom : MessageId::rows_missing_top,
                                    {std::to_string(missing), std::to_string(height)}});
    }
    return picture;
}

}  // namespace

Picture load_bmp_file(const std::string& path, ReadReport* report, NonRegularFiles non_regular)
{
    const InputFile file = open_input_file(path, non_regular);
    return read_bmp_input(descriptor_input(file.fd.get()), {}, file.length, file.fd.get(), report);
}

Picture read_bmp_input(const ByteInput& input, std::vector<std::uint8_t> prefix, std::uint64_t length, int fd,
                       ReadReport* report, const MemoryRequest& memory)
{
    StreamSource source(input, length, std::move(prefix), fd);
    try {
        return decode(source, report, memory);
    } catch (const std::bad_alloc&) {
        throw_memory_error();
    }
}

Picture read_bmp_stream(std::istream& in, std::vector<std::uint8_t> prefix, ReadReport* report)
{
    return read_bmp_input(stream_input(in), std::move(prefix), kUnknownLength, -1, report);
}

Picture decode_bmp(const std::uint8_t* data, std::size_t size, ReadReport* report)
{
    MemorySource source(data, size);
    try {
        return decode(source, report, {});
    } catch (const std::bad_alloc&) {
        throw_memory_error();
    }
}

}  // namespace vospera
