// The raster picture: pixels in one of the BMP depths, span painting with its colour reduction,
// and the picture size limit.
#include "picture.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <limits>
#include <new>
#include <optional>
#include <stdexcept>
#include <utility>

#include "error.h"
#include "little_endian.h"
#include "system_memory.h"

namespace vospera {

namespace {

// A quarter of the memory the process may use (the machine's, or its cgroup's limit where that is
// smaller): the program holds up to three pictures at once. Where neither can be learnt, 1 GiB.
std::size_t default_picture_byte_limit()
{
    const std::optional<std::uint64_t> bytes = usable_memory_bytes();
    // A missing or zero reading falls back to 1 GiB. A limit of 0 would also read as "not yet set"
    // in g_picture_byte_limit, so the default would be worked out again on every read.
    if (!bytes || *bytes == 0) {
        return std::size_t{1} << 30;
    }
    // The quarter is clamped to size_t's range, which only matters where size_t is 32 bits wide.
    // For example, 16 GiB of usable memory gives a limit of 4 GiB.
    return static_cast<std::size_t>(std::min<std::uint64_t>(*bytes / 4, std::numeric_limits<std::size_t>::max()));
}

// 0 until first read or set: constant-initialised, so a limit set during another file's static
// initialisation (the fuzz targets set theirs so) is never overwritten by this one's.
std::atomic<std::size_t> g_picture_byte_limit{0};

// A 24-bit pixel is stored blue, green, red: swapping the outer bytes turns it into a colour word.
constexpr std::uint32_t swap_red_blue(std::uint32_t v)
{
    // The function is its own inverse, so decode and encode both use it, and the top byte of v is
    // dropped. For example, stored bytes 33 22 11, read as 0x112233, become the colour word
    // 0x332211: red 0x11, green 0x22, blue 0x33.
    return ((v & 0xFFu) << 16) | (v & 0xFF00u) | ((v >> 16) & 0xFFu);
}

// Clips [a, b) to [0, limit).
bool clip(std::int64_t& a, std::int64_t& b, std::int64_t limit)
{
    // Example with limit 8: [−5, 10) becomes [0, 8) and gives true; [9, 12) becomes [9, 8) and
    // gives false, so the caller paints nothing.
    a = std::max<std::int64_t>(a, 0);
    b = std::min<std::int64_t>(b, limit);
    return a < b;
}

}  // namespace

std::size_t row_stride(std::int64_t width, int bits)
{
    // Bad arguments are rejected with std::invalid_argument, not with the memory error, so callers
    // can tell a malformed request from one that is merely too large.
    if (width < 0 || bits <= 0 || bits > 32) {
        throw std::invalid_argument("row_stride: bad width or depth");
    }
    // width < 2^31 and bits <= 32, so the product stays below 2^37.
    const std::int64_t row_bits = width * bits;
    // Rounds the row up to whole 32-bit words. Width 3 at 24 bits is 72 bits, so (72+31)/32 = 3
    // words = 12 bytes; width 5 at 1 bit is a single word, 4 bytes.
    const std::int64_t bytes = (row_bits + 31) / 32 * 4;
    // This can only fail where size_t is narrower than 64 bits.
    if (static_cast<std::uint64_t>(bytes) > std::numeric_limits<std::size_t>::max()) {
        throw_memory_error();
    }
    return static_cast<std::size_t>(bytes);
}

std::size_t picture_storage_bytes(std::int64_t width, std::int64_t height, int bits)
{
    const std::size_t stride = row_stride(width, bits);
    // A negative height counts as no rows and gives 0 bytes, unlike a negative width, which
    // row_stride rejects.
    const auto rows = static_cast<std::uint64_t>(std::max<std::int64_t>(height, 0));
    // The check divides instead of multiplying, so the product can never wrap. For example, a
    // 12-byte stride with 5 rows gives 60 bytes.
    if (rows != 0 && stride > std::numeric_limits<std::size_t>::max() / rows) {
        throw_memory_error();
    }
    return stride * static_cast<std::size_t>(rows);
}

std::size_t picture_byte_limit()
{
    std::size_t limit = g_picture_byte_limit.load();
    // The limit is computed lazily on first read, so nothing depends on the order of static
    // initialisation across files.
    if (limit == 0) {
        const std::size_t fallback = default_picture_byte_limit();
        // If another thread or set_picture_byte_limit stored a value between the load and here,
        // the exchange fails, leaves that value in `limit`, and that value is returned instead of
        // the fallback.
        return g_picture_byte_limit.compare_exchange_strong(limit, fallback) ? fallback : limit;
    }
    return limit;
}
// Storing 0 makes the next picture_byte_limit call compute the default again.
void set_picture_byte_limit(std::size_t bytes) { g_picture_byte_limit.store(bytes); }

Picture::Picture(std::int32_t width, std::int32_t height, int bits, std::vector<TColor> palette,
                 const BitFields* masks)
    : Picture(Fill::zeros, width, height, bits, std::move(palette), masks)
{
}

Picture Picture::for_overwrite(std::int32_t width, std::int32_t height, int bits, std::vector<TColor> palette,
                               const BitFields* masks)
{
    // Fill::none skips zeroing the storage; the constructor's checks are otherwise the same as
    // those of the public constructor.
    return Picture(Fill::none, width, height, bits, std::move(palette), masks);
}

Picture::Picture(Fill fill, std::int32_t width, std::int32_t height, int bits, std::vector<TColor> palette,
                 const BitFields* masks)
    : width_(width), height_(height), bits_(bits), palette_(std::move(palette))
{
    // Height is checked here because row_stride checks only the width and depth.
    if (width < 0 || height < 0) {
        throw std::invalid_argument("Picture: negative size");
    }
    if (bits != 1 && bits != 4 && bits != 8 && bits != 16 && bits != 24 && bits != 32) {
        throw std::invalid_argument("Picture: unsupported depth");
    }
    stride_ = row_stride(width, bits);
    const std::size_t rows = static_cast<std::size_t>(height);
    // The check compares the stride against limit / rows, so it cannot overflow. With a 1 GiB
    // limit and a 12-byte stride, 89,478,485 rows pass and one more row fails. A picture with no
    // rows skips the check.
    if (rows != 0 && stride_ > picture_byte_limit() / rows) {
        throw_memory_error();
    }
    // Masks passed with any other depth are ignored, and has_masks_ stays false. Without masks, 16
    // bits default to 5-5-5 and 32 bits to 8-8-8.
    if (masks != nullptr && (bits == 16 || bits == 32)) {
        has_masks_ = true;
        masks_ = *masks;
    } else if (bits == 16) {
        masks_ = BitFields{0x7C00u, 0x03E0u, 0x001Fu, 0};
    } else if (bits == 32) {
        masks_ = BitFields{0xFF0000u, 0xFF00u, 0xFFu, 0};
    }
    // This must run after masks_ is final, because encode and decode read only channels_.
    prepare_channels();
    // The size was checked against the picture limit above, so it cannot wrap.
    const std::size_t bytes = stride_ * rows;
    // A picture with zero width or zero height leaves pixels_ null. pixel_bytes, unshare and
    // shares_pixels_with all test for this.
    if (bytes != 0) {
        pixels_ = fill == Fill::zeros ? PixelStorage::zeroed(bytes) : PixelStorage::for_overwrite(bytes);
    }
}

// Pictures are painted on one thread at a time, but a copy may be released on another. The
// count's decrement on release is a release operation; the fence after reading a count of 1
// makes the releasing thread's last reads of the pixels happen before this thread's writes.
bool Picture::sole_owner() const noexcept
{
    if (pixels_.use_count() != 1) {
        return false;
    }
    std::atomic_thread_fence(std::memory_order_acquire);
    return true;
}

void Picture::copy_pixels()
{
    // The copy includes every byte, padding too. Only this picture's hold moves to the new
    // storage; the other holders keep the old one.
    std::shared_ptr<PixelStorage> own = PixelStorage::for_overwrite(pixels_->size());
    std::memcpy(own->data(), pixels_->data(), pixels_->size());
    pixels_ = std::move(own);
}

void Picture::replace_pixels_for_overwrite()
{
    std::shared_ptr<PixelStorage> own = PixelStorage::for_overwrite(pixels_->size());
    // Painting writes whole pixels: the byte holding a row's last pixels in part, and the padding
    // after it, are copied, so the picture ends exactly as a full copy painted over would.
    const std::size_t whole = static_cast<std::size_t>(width_) * static_cast<std::size_t>(bits_) / 8;
    if (whole < stride_) {
        // Starting at `whole` in row 0 and stepping by the stride visits the same tail in every
        // row.
        for (std::size_t offset = whole; offset < pixels_->size(); offset += stride_) {
            std::memcpy(own->data() + offset, pixels_->data() + offset, stride_ - whole);
        }
    }
    pixels_ = std::move(own);
}

// Sharing the pixels and the file bytes costs nothing; the first write to either picture's pixels
// gives that picture its own (see unshare).
Picture::Picture(const Picture& other)
    : width_(other.width_),
      height_(other.height_),
      bits_(other.bits_),
      stride_(other.stride_),
      pixels_(other.pixels_),
      palette_(other.palette_),
      has_masks_(other.has_masks_),
      masks_(other.masks_),
      channels_(other.channels_),
      fields_(other.fields_),
      painted_(other.painted_),
      original_file_(other.original_file_)
{
}

const std::vector<std::uint8_t>& Picture::original_file() const noexcept
{
    static const std::vector<std::uint8_t> kNone;
    // A function-local static means the returned reference stays valid for callers even when no
    // file was set.
    return original_file_ != nullptr ? *original_file_ : kNone;
}

void Picture::set_original_file(std::vector<std::uint8_t> bytes)
{
    original_file_ = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
}

ByteView Picture::pixel_bytes() const noexcept
{
    return pixels_ != nullptr ? ByteView(pixels_->data(), pixels_->size()) : ByteView();
}

// Views of different lengths are unequal, and two empty views are equal.
bool operator==(ByteView a, ByteView b) { return std::ranges::equal(a, b); }

// The members start from their defaults and are then moved in, so the moved-from picture gets a
// new picture's values, including 24 bits.
Picture::Picture(Picture&& other) noexcept { *this = std::move(other); }

Picture& Picture::operator=(Picture&& other) noexcept
{
    if (this != &other) {
        width_ = std::exchange(other.width_, 0);
        height_ = std::exchange(other.height_, 0);
        bits_ = std::exchange(other.bits_, 24);
        stride_ = std::exchange(other.stride_, 0);
        pixels_ = std::move(other.pixels_);
        palette_ = std::exchange(other.palette_, {});
        has_masks_ = std::exchange(other.has_masks_, false);
        masks_ = std::exchange(other.masks_, {});
        channels_ = std::exchange(other.channels_, {});
        fields_ = std::exchange(other.fields_, {});
        painted_ = std::exchange(other.painted_, false);
        original_file_ = std::move(other.original_file_);
        // The cached index belongs to the palette, so it moves along with the palette. The
        // moved-from picture gets the no-match value.
        palette_cache_.store(other.palette_cache_.exchange(kNoCachedColour, std::memory_order_relaxed),
                             std::memory_order_relaxed);
    }
    return *this;
}

Picture& Picture::operator=(const Picture& other)
{
    if (this != &other) {
        // The copy is built first, so a throwing copy leaves *this unchanged. The copy constructor
        // leaves palette_cache_ at its initial value, so a fresh copy never hits the cache.
        Picture copy(other);
        *this = std::move(copy);
    }
    return *this;
}

void Picture::prepare_channels()
{
    const std::uint32_t masks[3] = {masks_.red, masks_.green, masks_.blue};
    for (std::size_t i = 0; i < 3; ++i) {
        Channel c;
        if (masks[i] != 0) {
            // Example: mask 0x7C00 gives shift 10, width 5 and max 31. Mask 0x0F0F gives width 4,
            // because its upper run is ignored. A zero mask leaves width 0, and that channel reads
            // and paints as nothing.
            c.shift = static_cast<std::uint32_t>(std::countr_zero(masks[i]));
            // Only the lowest contiguous run of the mask counts.
            c.width = static_cast<std::uint32_t>(std::countr_one(masks[i] >> c.shift));
            // A full 32-bit run is treated separately, because shifting 1u by 32 is undefined.
            c.max = c.width >= 32 ? 0xFFFFFFFFu : (1u << c.width) - 1u;
        }
        channels_[i] = c;
    }
}

TColor Picture::decode(std::uint32_t stored) const noexcept
{
    if (bits_ <= 8) {
        // An index past the colour table reads as black.
        return stored < palette_.size() ? (palette_[stored] & 0xFFFFFFu) : 0u;
    }
    if (bits_ == 24) {
        return swap_red_blue(stored);
    }
    std::uint32_t out[3];
    for (std::size_t i = 0; i < 3; ++i) {
        const Channel& c = channels_[i];
        if (c.width == 0) {
            out[i] = 0;
        } else if (c.width == 8) {
            out[i] = (stored >> c.shift) & 0xFFu;
        } else {
            const std::uint64_t v = (static_cast<std::uint64_t>(stored) >> c.shift) & c.max;
            // Scales the channel to 0…255, rounding to nearest. At 5 bits, 31 becomes (7905+15)/31
            // = 255, and 16 becomes (4080+15)/31 = 132.
            out[i] = static_cast<std::uint32_t>((v * 255u + c.max / 2u) / c.max);
        }
    }
    // A channel with no mask bits reads as 0.
    return rgb(out[0], out[1], out[2]);
}

std::uint32_t Picture::encode(TColor color) const
{
    const TColor c = color & 0xFFFFFFu;
    if (bits_ <= 8) {
        return nearest_palette_index(c);
    }
    if (bits_ == 24) {
        return swap_red_blue(c);
    }
    const std::uint32_t in[3] = {red_of(c), green_of(c), blue_of(c)};
    std::uint32_t stored = 0;
    for (std::size_t i = 0; i < 3; ++i) {
        const Channel& ch = channels_[i];
        if (ch.width == 0) {
            continue;
        }
        // The inverse scaling, also rounded to nearest: at 5 bits, 132 becomes (4092+127)/255 =
        // 16, so 16 survives a decode followed by an encode. Alpha bits are never set, so they are
        // stored as 0.
        const std::uint64_t v = ch.width == 8 ? in[i] : (std::uint64_t{in[i]} * ch.max + 127u) / 255u;
        stored |= static_cast<std::uint32_t>(v << ch.shift);
    }
    return stored;
}

std::uint32_t Picture::nearest_palette_index(TColor color) const
{
    const std::uint64_t cached = palette_cache_.load(std::memory_order_relaxed);
    // Only encode calls this, with the top byte already cleared, so the initial value's high half
    // of 0xFFFFFFFF never matches.
    if ((cached >> 32) == color) {
        return static_cast<std::uint32_t>(cached);
    }
    // Indices the depth cannot store are not searched; a 1-bit picture with a 256-entry table
    // considers only entries 0 and 1. With an empty table the loop does not run, and index 0 is
    // returned.
    const std::size_t addressable = std::min<std::size_t>(palette_.size(), std::size_t{1} << bits_);
    std::uint32_t best = 0;
    std::int64_t best_distance = std::numeric_limits<std::int64_t>::max();
    for (std::size_t i = 0; i < addressable; ++i) {
        const std::int64_t dr = std::int64_t{red_of(palette_[i])} - red_of(color);
        const std::int64_t dg = std::int64_t{green_of(palette_[i])} - green_of(color);
        const std::int64_t db = std::int64_t{blue_of(palette_[i])} - blue_of(color);
        const std::int64_t d = dr * dr + dg * dg + db * db;
        // Distance is squared RGB distance. The strict comparison keeps the first of several
        // equally near entries.
        if (d < best_distance) {
            best_distance = d;
            best = static_cast<std::uint32_t>(i);
        }
    }
    // Relaxed ordering is enough because colour and index travel in one word. Threads that race
    // only overwrite each other's entry, which costs another search.
    palette_cache_.store((std::uint64_t{color} << 32) | best, std::memory_order_relaxed);
    return best;
}

TColor Picture::pixel(std::int64_t x, std::int64_t y) const noexcept
{
    // Bounds are compared in 64 bits before the cast, so large coordinates cannot wrap into the
    // picture. An empty picture treats every point as outside, so null pixels_ is never read.
    if (x < 0 || y < 0 || x >= width_ || y >= height_) {
        return kOutsideColor;
    }
    return decode(get_stored(row(static_cast<std::int32_t>(y)), x));
}

std::uint32_t Picture::get_stored(const std::uint8_t* r, std::int64_t x) const noexcept
{
    const auto ux = static_cast<std::size_t>(x);
    switch (bits_) {
    // The leftmost pixel is in the highest bit: x = 10 is bit 5 of byte 1. At 4 bits, even x is
    // the high nibble.
    case 1: return (r[ux >> 3] >> (7 - (ux & 7))) & 1u;
    case 4: return (r[ux >> 1] >> ((ux & 1) != 0 ? 0 : 4)) & 0xFu;
    case 8: return r[ux];
    case 16: return get_u16(r + 2 * ux);
    case 24: return get_u24(r + 3 * ux);
    default: return get_u32(r + 4 * ux);
    }
}

void Picture::decode_row(std::int32_t y, std::int32_t x0, std::int32_t x1, TColor* out) const noexcept
{
    const std::uint8_t* r = row(y);
    // Fast path: bytes blue, green, red are reassembled straight into the colour word, matching
    // swap_red_blue applied to get_u24.
    if (bits_ == 24) {
        const std::uint8_t* p = r + 3 * static_cast<std::size_t>(x0);
        for (std::int32_t x = x0; x < x1; ++x, p += 3) {
            *out++ = std::uint32_t{p[2]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16);
        }
        return;
    }
    // The default 32-bit masks put blue in byte 0, green in byte 1 and red in byte 2, so byte 3 is
    // ignored. Masked and other depths go through pixel(), which bounds-checks every pixel.
    if (bits_ == 32 && !has_masks_) {
        const std::uint8_t* p = r + 4 * static_cast<std::size_t>(x0);
        for (std::int32_t x = x0; x < x1; ++x, p += 4) {
            *out++ = std::uint32_t{p[2]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[0]} << 16);
        }
        return;
    }
    for (std::int32_t x = x0; x < x1; ++x) {
        *out++ = pixel(x, y);
    }
}

void Picture::put_stored(std::uint8_t* r, std::int64_t x, std::uint32_t stored) const noexcept
{
    const auto ux = static_cast<std::size_t>(x);
    switch (bits_) {
    case 1: {
        const auto bit = static_cast<std::uint8_t>(0x80u >> (ux & 7));
        // For 1 and 4 bits, a read-modify-write keeps the neighbouring pixels in the same byte;
        // the value is cut to the depth.
        r[ux >> 3] = static_cast<std::uint8_t>((stored & 1u) != 0 ? (r[ux >> 3] | bit) : (r[ux >> 3] & ~bit));
        break;
    }
    case 4: {
        std::uint8_t& b = r[ux >> 1];
        b = (ux & 1) != 0 ? static_cast<std::uint8_t>((b & 0xF0u) | (stored & 0xFu))
                          : static_cast<std::uint8_t>((b & 0x0Fu) | ((stored & 0xFu) << 4));
        break;
    }
    case 8: r[ux] = static_cast<std::uint8_t>(stored); break;
    case 16:
        // Wider values are written low byte first.
        r[2 * ux] = static_cast<std::uint8_t>(stored);
        r[2 * ux + 1] = static_cast<std::uint8_t>(stored >> 8);
        break;
    case 24:
        r[3 * ux] = static_cast<std::uint8_t>(stored);
        r[3 * ux + 1] = static_cast<std::uint8_t>(stored >> 8);
        r[3 * ux + 2] = static_cast<std::uint8_t>(stored >> 16);
        break;
    default:
        r[4 * ux] = static_cast<std::uint8_t>(stored);
        r[4 * ux + 1] = static_cast<std::uint8_t>(stored >> 8);
        r[4 * ux + 2] = static_cast<std::uint8_t>(stored >> 16);
        r[4 * ux + 3] = static_cast<std::uint8_t>(stored >> 24);
        break;
    }
}

void Picture::fill_span(std::int64_t y, std::int64_t x0, std::int64_t x1, std::uint32_t stored)
{
    // The picture counts as painted even when the span is clipped away entirely, though no storage
    // is copied then.
    painted_ = true;
    if (y < 0 || y >= height_ || !clip(x0, x1, width_)) {
        return;
    }
    // The non-const row() unshares the storage, and this happens only after clipping, so a span
    // wholly outside never copies the pixels.
    std::uint8_t* r = row(static_cast<std::int32_t>(y));
    const auto a = static_cast<std::size_t>(x0);
    const auto b = static_cast<std::size_t>(x1);
    switch (bits_) {
    case 8: std::memset(r + a, static_cast<int>(stored & 0xFFu), b - a); return;
    case 24: {
        // One pixel, then the filled part doubled until the span is full: memcpy speed.
        std::uint8_t* p = r + 3 * a;
        const std::size_t bytes = 3 * (b - a);
        p[0] = static_cast<std::uint8_t>(stored);
        p[1] = static_cast<std::uint8_t>(stored >> 8);
        p[2] = static_cast<std::uint8_t>(stored >> 16);
        // Example for 5 pixels, 15 bytes: 3 bytes are written first, then copies of 3, 6 and
        // finally 3 bytes. The source and destination of each memcpy never overlap.
        for (std::size_t done = 3; done < bytes;) {
            const std::size_t chunk = std::min(done, bytes - done);
            std::memcpy(p + done, p, chunk);
            done += chunk;
        }
        return;
    }
    case 32: {
        std::uint8_t* p = r + 4 * a;
        for (std::size_t x = a; x < b; ++x, p += 4) {
            std::memcpy(p, &stored, 4);  // little-endian hosts only: the codec reads the same way
        }
        return;
    }
    default:
        for (std::size_t x = a; x < b; ++x) {
            put_stored(r, static_cast<std::int64_t>(x), stored);
        }
        return;
    }
}

void Picture::copy_span(const std::uint8_t* source_row, std::int32_t y, std::int32_t x0, std::int32_t x1)
{
    painted_ = true;
    // Only the destination is unshared; the row must lie inside the picture, as nothing here clips
    // it.
    std::uint8_t* r = row(y);
    if (bits_ >= 8) {
        const std::size_t bytes_per_pixel = static_cast<std::size_t>(bits_ / 8);
        std::memcpy(r + bytes_per_pixel * static_cast<std::size_t>(x0),
                    source_row + bytes_per_pixel * static_cast<std::size_t>(x0),
                    bytes_per_pixel * static_cast<std::size_t>(x1 - x0));
        return;
    }
    // per_byte is 8 at 1 bit and 2 at 4 bits.
    const std::int32_t per_byte = 8 / bits_;
    std::int32_t x = x0;
    for (; x < x1 && x % per_byte != 0; ++x) {
        put_stored(r, x, get_stored(source_row, x));
    }
    // Example at 1 bit with x0 = 3 and x1 = 21: pixels 3…7 are copied singly, then byte 1 (pixels
    // 8…15) in one memcpy, then pixels 16…20 singly. When x1 comes before the next byte boundary,
    // whole_end drops below x, and the leading loop alone copies the span.
    const std::int32_t whole_end = x1 - (x1 % per_byte);
    if (x < whole_end) {
        std::memcpy(r + x / per_byte, source_row + x / per_byte, static_cast<std::size_t>((whole_end - x) / per_byte));
        x = whole_end;
    }
    for (; x < x1; ++x) {
        put_stored(r, x, get_stored(source_row, x));
    }
}

}  // namespace vospera
