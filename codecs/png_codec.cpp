// Reads PNG files of every colour type and depth through libspng.
#include "png_codec.h"

#include <spng.h>

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "error.h"
#include "exif_orientation.h"
#include "flatten.h"
#include "memory_budget.h"

namespace vospera {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// The working memory a decode may take besides the picture: the library's row buffers, inflate
// state and kept chunks, and the reader's own row. A picture whose rows need more (a row of
// hundreds of millions of pixels) is refused with the memory error before they are allocated.
constexpr std::size_t kWorkingMemoryLimit = kWorkingMemoryAllowance;
// Ancillary chunks passed to the library (see ChunkFilter), and all it keeps of them together.
constexpr std::uint32_t kKeptChunkLimit = std::uint32_t{8} << 20;
// An iCCP chunk: the profile's name (up to 79 bytes, a zero, the method byte) and the profile
// deflated, which for kLargestIccProfile bytes that do not compress is their stored blocks, 5
// bytes more for each 64 KiB, and zlib's 6.
constexpr std::uint32_t kProfileChunkLimit =
    static_cast<std::uint32_t>(kLargestIccProfile + kLargestIccProfile / 65535 * 5 + 4096);
// The library keeps the iCCP chunk and the inflated profile, and the other kept chunks beside them.
constexpr std::size_t kChunkCacheLimit = std::size_t{kProfileChunkLimit} + kLargestIccProfile + kKeptChunkLimit;

struct ContextFree {
    void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

[[noreturn]] void throw_invalid(int code)
{
    throw Error(Error::Kind::invalid_bitmap, Message{MessageId::invalid_png, {spng_strerror(code)}});
}

// round(v × 255 / 65535) = round(v / 257); 257 is odd, so no value lies halfway.
std::uint8_t round_16_to_8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

// A 16-bit sample as the library writes it, in the machine's byte order.
std::uint16_t native_u16(const std::uint8_t* p)
{
    std::uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// The working memory of one decode, counted as the library allocates and frees it. The library's
// allocation functions take no user pointer, so the decode running on a thread is found through a
// thread-local pointer, set for the decoder's whole life (MemoryScope).
struct WorkingMemory {
    std::size_t used = 0;
    bool refused = false;
    bool take(std::size_t bytes)
    {
        if (bytes > kWorkingMemoryLimit - used) {
            refused = true;
            return false;
        }
        used += bytes;
        return true;
    }
};
thread_local WorkingMemory* t_working_memory = nullptr;

struct MemoryScope {
    explicit MemoryScope(WorkingMemory& memory) : previous(std::exchange(t_working_memory, &memory)) {}
    ~MemoryScope() { t_working_memory = previous; }
    MemoryScope(const MemoryScope&) = delete;
    MemoryScope& operator=(const MemoryScope&) = delete;
    WorkingMemory* previous;
};

// Each block carries its size in front of it, so that a reallocation and a release can count it.
constexpr std::size_t kBlockHeader = alignof(std::max_align_t);

void* counted_malloc(std::size_t size)
{
    WorkingMemory* memory = t_working_memory;
    if (size > kWorkingMemoryLimit || (memory != nullptr && !memory->take(size))) {
        return nullptr;
    }
    void* raw = std::malloc(size + kBlockHeader);
    if (raw == nullptr) {
        if (memory != nullptr) {
            memory->used -= size;
        }
        return nullptr;
    }
    std::memcpy(raw, &size, sizeof size);
    return static_cast<std::uint8_t*>(raw) + kBlockHeader;
}

void counted_free(void* block)
{
    if (block == nullptr) {
        return;
    }
    void* raw = static_cast<std::uint8_t*>(block) - kBlockHeader;
    std::size_t size = 0;
    std::memcpy(&size, raw, sizeof size);
    if (WorkingMemory* memory = t_working_memory) {
        memory->used -= std::min(size, memory->used);
    }
    std::free(raw);
}

void* counted_calloc(std::size_t count, std::size_t size)
{
    if (size != 0 && count > kWorkingMemoryLimit / size) {
        if (t_working_memory != nullptr) {
            t_working_memory->refused = true;
        }
        return nullptr;
    }
    void* block = counted_malloc(count * size);
    if (block != nullptr) {
        std::memset(block, 0, count * size);
    }
    return block;
}

void* counted_realloc(void* block, std::size_t size)
{
    if (block == nullptr) {
        return counted_malloc(size);
    }
    void* grown = counted_malloc(size);
    if (grown == nullptr) {
        return nullptr;
    }
    std::size_t old = 0;
    std::memcpy(&old, static_cast<std::uint8_t*>(block) - kBlockHeader, sizeof old);
    std::memcpy(grown, block, std::min(old, size));
    counted_free(block);
    return grown;
}

// The PNG stream as the library is given it: the ancillary chunks the reader does not use (text,
// times, histograms, animation frames and any unknown ones) are left out as they come, read past
// in small pieces, so that any number and size of them takes neither memory nor a refusal; reading
// past them costs only the time to read the input. Kept are pHYs (the resolution), tRNS (the
// transparency), iCCP and eXIf (a photograph's colour profile and orientation) up to
// kKeptChunkLimit each (iCCP up to kProfileChunkLimit); a larger one is left out too. Critical
// chunks always pass, so that the library judges the stream as it is.
class ChunkFilter {
public:
    explicit ChunkFilter(ByteInput input) : input_(std::move(input)) {}

    // Fills exactly n bytes of the filtered stream; false when the input ends first.
    bool read(std::uint8_t* out, std::size_t n)
    {
        while (n > 0) {
            if (pending_used_ == pending_size_ && chunk_left_ == 0 && !next_chunk()) {
                return false;
            }
            std::size_t got = 0;
            if (pending_used_ < pending_size_) {
                got = std::min(n, pending_size_ - pending_used_);
                std::memcpy(out, pending_ + pending_used_, got);
                pending_used_ += got;
            } else {
                got = input_(out, static_cast<std::size_t>(std::min<std::uint64_t>(n, chunk_left_)));
                if (got == 0) {
                    return false;
                }
                chunk_left_ -= got;
            }
            out += got;
            n -= got;
        }
        return true;
    }

private:
    // Takes the next part to pass on: the signature first, then a chunk's header (its data and
    // CRC follow through chunk_left_), skipping the chunks left out. False at the input's end.
    bool next_chunk()
    {
        for (;;) {
            pending_used_ = 0;
            if (!signature_passed_) {
                signature_passed_ = true;
                pending_size_ = read_full(input_, pending_, 8);
                return pending_size_ > 0;
            }
            pending_size_ = read_full(input_, pending_, 8);
            if (pending_size_ < 8) {
                return pending_size_ > 0;
            }
            const std::uint32_t length = (std::uint32_t{pending_[0]} << 24) | (std::uint32_t{pending_[1]} << 16) |
                                         (std::uint32_t{pending_[2]} << 8) | std::uint32_t{pending_[3]};
            const std::uint8_t* type = pending_ + 4;
            const bool ancillary = (type[0] & 0x20u) != 0;
            const bool used = std::memcmp(type, "pHYs", 4) == 0 || std::memcmp(type, "iCCP", 4) == 0 ||
                              std::memcmp(type, "eXIf", 4) == 0 || std::memcmp(type, "tRNS", 4) == 0;
            const std::uint32_t limit = std::memcmp(type, "iCCP", 4) == 0 ? kProfileChunkLimit : kKeptChunkLimit;
            if (!ancillary || (used && length <= limit)) {
                chunk_left_ = std::uint64_t{length} + 4;
                return true;
            }
            // Left out: its data and CRC are read past.
            std::uint64_t skip = std::uint64_t{length} + 4;
            std::uint8_t scratch[16384];
            while (skip > 0) {
                const std::size_t got = input_(scratch, static_cast<std::size_t>(std::min<std::uint64_t>(skip, sizeof scratch)));
                if (got == 0) {
                    pending_size_ = 0;
                    return false;
                }
                skip -= got;
            }
        }
    }

    ByteInput input_;
    bool signature_passed_ = false;
    std::uint8_t pending_[8] = {};
    std::size_t pending_size_ = 0;
    std::size_t pending_used_ = 0;
    std::uint64_t chunk_left_ = 0;
};

// The decoder's input. An exception may not cross the library, so it is kept here and thrown
// again once the library has returned.
struct ReadState {
    ChunkFilter filter;
    std::exception_ptr failure;
};

int read_from_input(spng_ctx*, void* user, void* data, std::size_t length)
{
    auto* state = static_cast<ReadState*>(user);
    try {
        return state->filter.read(static_cast<std::uint8_t*>(data), length) ? 0 : SPNG_IO_EOF;
    } catch (...) {
        state->failure = std::current_exception();
        return SPNG_IO_ERROR;
    }
}

Context new_decoder()
{
    spng_alloc alloc{counted_malloc, counted_realloc, counted_calloc, counted_free};
    Context ctx(spng_ctx_new2(&alloc, 0));
    if (!ctx) {
        throw_memory_error();
    }
    return ctx;
}

}  // namespace

bool is_png(const std::uint8_t* data, std::size_t size)
{
    return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

Picture decode_png(const std::uint8_t* data, std::size_t size, ReadReport* report, TColor flatten)
{
    return decode_png(memory_input(data, size), report, flatten);
}

Picture decode_png(const ByteInput& input, ReadReport* report, TColor flatten, const MemoryRequest& memory_request)
{
    WorkingMemory memory;
    const MemoryScope scope(memory);
    Context ctx = new_decoder();
    ReadState state{ChunkFilter(input), nullptr};
    const auto checked = [&](int code) {
        if (state.failure) {
            std::rethrow_exception(state.failure);
        }
        if (code == SPNG_EMEM || memory.refused) {
            throw_memory_error();
        }
        if (code != 0) {
            throw_invalid(code);
        }
    };
    checked(spng_set_png_stream(ctx.get(), read_from_input, &state));
    checked(spng_set_chunk_limits(ctx.get(), kProfileChunkLimit, kChunkCacheLimit));
    spng_ihdr ihdr{};
    checked(spng_get_ihdr(ctx.get(), &ihdr));
    // The EXIF block and its orientation are taken from an eXIf chunk before the pixels (asking
    // for it reads the chunks up to the first IDAT), so that the memory to turn the picture
    // upright is asked for with the picture's, before any pixel is decoded.
    int orientation = 1;
    if (report != nullptr) {
        spng_exif exif{};
        const int code = spng_get_exif(ctx.get(), &exif);
        if (code == 0 && exif.data != nullptr) {
            const auto* block = reinterpret_cast<const std::uint8_t*>(exif.data);
            orientation = exif_orientation(block, exif.length);
            report->exif.assign(block, block + exif.length);
        }
        checked(code == SPNG_ECHUNKAVAIL ? 0 : code);
    }
    // The library accepts up to 2^31 − 1 either way, which fits the picture's 32-bit size.
    const auto width32 = static_cast<std::int32_t>(ihdr.width);
    const auto height32 = static_cast<std::int32_t>(ihdr.height);
    if (memory_request) {
        memory_request(PictureNeed{width32, height32, 24, 0, orientation});
    }

    // A picture with transparency (an alpha channel, or a tRNS chunk, which comes before the
    // pixels) is decoded with alpha and laid on the flatten colour; 16-bit channels are decoded
    // with their alpha at 16 bits and rounded once. The library makes its row buffers here,
    // counted against the working memory, before the picture is made.
    const bool wide = ihdr.bit_depth == 16;
    spng_trns trns{};
    const int trns_code = spng_get_trns(ctx.get(), &trns);
    if (trns_code != SPNG_ECHUNKAVAIL) {
        checked(trns_code);
    }
    const bool alpha = ihdr.color_type == SPNG_COLOR_TYPE_GRAYSCALE_ALPHA ||
                       ihdr.color_type == SPNG_COLOR_TYPE_TRUECOLOR_ALPHA || trns_code == 0;
    const int format = wide ? SPNG_FMT_RGBA16 : alpha ? SPNG_FMT_RGBA8 : SPNG_FMT_RGB8;
    checked(spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_PROGRESSIVE | (alpha ? SPNG_DECODE_TRNS : 0)));
    const std::size_t width = ihdr.width;
    const std::size_t row_bytes = width * (wide ? 8 : alpha ? 4 : 3);  // width < 2^31
    if (!memory.take(row_bytes)) {
        throw_memory_error();
    }
    std::vector<std::uint8_t> row(row_bytes);

    // The picture refuses more storage than it may have before anything is allocated.
    Picture picture(width32, height32, 24);

    // Each decoded row goes straight into the picture, its bytes turned from the library's red,
    // green, blue to the picture's blue, green, red on the way (libspng has no output format in
    // that order, and the picture keeps BMP's, which the transform and the BMP writer use as they
    // are). An interlaced picture comes in seven passes
    // (Adam7), each a subsampled picture: the library puts a pass's pixels at their places in the
    // full-width row, and only those columns are taken.
    constexpr std::size_t kPassFirstColumn[7] = {0, 4, 0, 2, 0, 1, 0};
    constexpr std::size_t kPassColumnStep[7] = {8, 8, 4, 4, 2, 2, 1};
    const bool interlaced = ihdr.interlace_method != SPNG_INTERLACE_NONE;
    for (;;) {
        spng_row_info info{};
        int code = spng_get_row_info(ctx.get(), &info);
        if (code == SPNG_EOI) {
            break;
        }
        checked(code);
        code = spng_decode_row(ctx.get(), row.data(), row.size());
        if (code != 0 && code != SPNG_EOI) {
            checked(code);
        }
        const auto pass = static_cast<std::size_t>(interlaced ? info.pass : 6);
        std::uint8_t* out = picture.row(static_cast<std::int32_t>(info.row_num));
        for (std::size_t x = kPassFirstColumn[pass]; x < width; x += kPassColumnStep[pass]) {
            std::uint8_t* pixel = out + 3 * x;
            if (wide) {
                const std::uint8_t* rgba = row.data() + 8 * x;
                const std::uint16_t a = native_u16(rgba + 6);
                if (a == 65535) {
                    pixel[0] = round_16_to_8(native_u16(rgba + 4));
                    pixel[1] = round_16_to_8(native_u16(rgba + 2));
                    pixel[2] = round_16_to_8(native_u16(rgba));
                } else {
                    pixel[0] = flatten16(native_u16(rgba + 4), a, blue_of(flatten));
                    pixel[1] = flatten16(native_u16(rgba + 2), a, green_of(flatten));
                    pixel[2] = flatten16(native_u16(rgba), a, red_of(flatten));
                }
            } else if (alpha) {
                flatten_rgba_row(row.data() + 4 * x, pixel, 1, flatten);
            } else {
                const std::uint8_t* rgb = row.data() + 3 * x;
                pixel[0] = rgb[2];
                pixel[1] = rgb[1];
                pixel[2] = rgb[0];
            }
        }
        if (code == SPNG_EOI) {
            break;
        }
    }

    // The chunks after the pixels, up to the end mark: a file cut after its last pixel is still
    // a cut file.
    checked(spng_decode_chunks(ctx.get()));

    spng_phys phys{};
    if (spng_get_phys(ctx.get(), &phys) == 0 && phys.unit_specifier == 1) {
        picture.file_fields().x_pels_per_meter = static_cast<std::int32_t>(phys.ppu_x);
        picture.file_fields().y_pels_per_meter = static_cast<std::int32_t>(phys.ppu_y);
    }
    if (report != nullptr) {
        // Both chunks are bounded by the chunk limits set above.
        report->orientation = orientation;
        spng_iccp iccp{};
        if (spng_get_iccp(ctx.get(), &iccp) == 0 && iccp.profile != nullptr) {
            const auto* profile = reinterpret_cast<const std::uint8_t*>(iccp.profile);
            report->icc_profile.assign(profile, profile + iccp.profile_len);
            report->icc_name.assign(iccp.profile_name, strnlen(iccp.profile_name, sizeof iccp.profile_name));
        }
    }
    return picture;
}

}  // namespace vospera
