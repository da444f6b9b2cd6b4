// Reads PNG files of every colour type and depth through libspng, and writes 24-bit PNG.
#include "png_codec.h"

#include <spng.h>

#include <cstring>
#include <exception>
#include <memory>
#include <string>
#include <vector>

#include "error.h"

namespace vospera {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

// Ancillary chunks are not used; they may not make a small file take much memory.
constexpr std::size_t kChunkLimit = std::size_t{64} << 20;

struct ContextFree {
    void operator()(spng_ctx* ctx) const noexcept { spng_ctx_free(ctx); }
};
using Context = std::unique_ptr<spng_ctx, ContextFree>;

[[noreturn]] void throw_invalid(int code)
{
    throw Error(Error::Kind::invalid_bitmap, std::string(kInvalidPngMessage) + spng_strerror(code));
}

void check(int code)
{
    if (code != 0) {
        throw_invalid(code);
    }
}

Context new_context(int flags)
{
    Context ctx(spng_ctx_new(flags));
    if (!ctx) {
        throw_memory_error();
    }
    return ctx;
}

// round(v × 255 / 65535) = round(v / 257); 257 is odd, so no value lies halfway.
std::uint8_t round_16_to_8(std::uint16_t v) { return static_cast<std::uint8_t>((v + 128u) / 257u); }

// A decoded row into the picture's blue, green, red byte order.
void store_rgb8(const std::uint8_t* rgb, std::int32_t width, std::uint8_t* out)
{
    for (std::int32_t x = 0; x < width; ++x, rgb += 3, out += 3) {
        out[0] = rgb[2];
        out[1] = rgb[1];
        out[2] = rgb[0];
    }
}

void store_rgba16(const std::uint16_t* rgba, std::int32_t width, std::uint8_t* out)
{
    for (std::int32_t x = 0; x < width; ++x, rgba += 4, out += 3) {
        out[0] = round_16_to_8(rgba[2]);
        out[1] = round_16_to_8(rgba[1]);
        out[2] = round_16_to_8(rgba[0]);
    }
}

// The encoder's output, handed on to the sink. An exception may not cross the library, so it is
// kept here and thrown again once the library has returned.
struct StreamState {
    const ByteSink* sink;
    std::exception_ptr failure;
};

int write_to_sink(spng_ctx*, void* user, void* data, std::size_t length)
{
    auto* state = static_cast<StreamState*>(user);
    try {
        (*state->sink)(static_cast<const std::uint8_t*>(data), length);
    } catch (...) {
        state->failure = std::current_exception();
        return SPNG_IO_ERROR;
    }
    return 0;
}

}  // namespace

bool is_png(const std::uint8_t* data, std::size_t size)
{
    return size >= sizeof kSignature && std::memcmp(data, kSignature, sizeof kSignature) == 0;
}

Picture decode_png(const std::uint8_t* data, std::size_t size)
{
    Context ctx = new_context(0);
    check(spng_set_png_buffer(ctx.get(), data, size));
    check(spng_set_chunk_limits(ctx.get(), kChunkLimit, kChunkLimit));
    spng_ihdr ihdr{};
    check(spng_get_ihdr(ctx.get(), &ihdr));
    // The library accepts up to 2^31 − 1 either way, which fits the picture's 32-bit size; the
    // picture refuses more storage than it may have before anything is decoded.
    Picture picture(static_cast<std::int32_t>(ihdr.width), static_cast<std::int32_t>(ihdr.height), 24);

    // No SPNG_DECODE_TRNS and no alpha in the output format: transparency is ignored.
    const bool wide = ihdr.bit_depth == 16;
    const int format = wide ? SPNG_FMT_RGBA16 : SPNG_FMT_RGB8;
    const std::size_t row_bytes = std::size_t{ihdr.width} * (wide ? 8 : 3);
    std::vector<std::uint16_t> words(wide ? row_bytes / 2 : 0);
    const auto store = [&](const std::uint8_t* decoded, std::uint32_t y) {
        std::uint8_t* out = picture.row(static_cast<std::int32_t>(y));
        if (wide) {
            std::memcpy(words.data(), decoded, row_bytes);
            store_rgba16(words.data(), picture.width(), out);
        } else {
            store_rgb8(decoded, picture.width(), out);
        }
    };
    if (ihdr.interlace_method != SPNG_INTERLACE_NONE) {
        // The passes of an interlaced picture each fill part of every row, so the whole picture
        // is decoded first.
        std::size_t image_bytes = 0;
        check(spng_decoded_image_size(ctx.get(), format, &image_bytes));
        std::vector<std::uint8_t> image(image_bytes);
        check(spng_decode_image(ctx.get(), image.data(), image.size(), format, 0));
        for (std::uint32_t y = 0; y < ihdr.height; ++y) {
            store(image.data() + y * row_bytes, y);
        }
    } else {
        check(spng_decode_image(ctx.get(), nullptr, 0, format, SPNG_DECODE_PROGRESSIVE));
        std::vector<std::uint8_t> row(row_bytes);
        for (std::uint32_t y = 0; y < ihdr.height; ++y) {
            const int code = spng_decode_row(ctx.get(), row.data(), row.size());
            if (code != 0 && !(code == SPNG_EOI && y + 1 == ihdr.height)) {
                throw_invalid(code);
            }
            store(row.data(), y);
        }
    }

    // The chunks after the pixels, up to the end mark: a file cut after its last pixel is still
    // a cut file.
    check(spng_decode_chunks(ctx.get()));

    spng_phys phys{};
    if (spng_get_phys(ctx.get(), &phys) == 0 && phys.unit_specifier == 1) {
        picture.file_fields().x_pels_per_meter = static_cast<std::int32_t>(phys.ppu_x);
        picture.file_fields().y_pels_per_meter = static_cast<std::int32_t>(phys.ppu_y);
    }
    return picture;
}

void write_png(const Picture& picture, const ByteSink& sink, const PngOptions& options)
{
    if (picture.empty()) {
        throw Error(Error::Kind::write, kEmptyPngMessage);
    }
    Context ctx = new_context(SPNG_CTX_ENCODER);
    StreamState state{&sink, nullptr};
    const auto checked = [&state](int code) {
        if (state.failure) {
            std::rethrow_exception(state.failure);
        }
        if (code != 0 && code != SPNG_EOI) {
            throw Error(Error::Kind::write, std::string(kWriteErrorMessage) + ": " + spng_strerror(code));
        }
    };
    checked(spng_set_png_stream(ctx.get(), write_to_sink, &state));
    checked(spng_set_option(ctx.get(), SPNG_IMG_COMPRESSION_LEVEL, options.compression_level));
    checked(spng_set_option(ctx.get(), SPNG_FILTER_CHOICE,
                            options.adaptive_filters ? SPNG_FILTER_CHOICE_ALL : SPNG_FILTER_CHOICE_NONE));

    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(picture.width());
    ihdr.height = static_cast<std::uint32_t>(picture.height());
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    checked(spng_set_ihdr(ctx.get(), &ihdr));
    const FileFields& fields = picture.file_fields();
    if (fields.x_pels_per_meter > 0 && fields.y_pels_per_meter > 0) {
        spng_phys phys{static_cast<std::uint32_t>(fields.x_pels_per_meter),
                       static_cast<std::uint32_t>(fields.y_pels_per_meter), 1};
        checked(spng_set_phys(ctx.get(), &phys));
    }

    checked(spng_encode_image(ctx.get(), nullptr, 0, SPNG_FMT_PNG, SPNG_ENCODE_PROGRESSIVE | SPNG_ENCODE_FINALIZE));
    const std::size_t width = static_cast<std::size_t>(picture.width());
    std::vector<TColor> colours(width);
    std::vector<std::uint8_t> rgb(3 * width);
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        picture.decode_row(y, 0, picture.width(), colours.data());
        for (std::size_t x = 0; x < width; ++x) {
            rgb[3 * x] = static_cast<std::uint8_t>(red_of(colours[x]));
            rgb[3 * x + 1] = static_cast<std::uint8_t>(green_of(colours[x]));
            rgb[3 * x + 2] = static_cast<std::uint8_t>(blue_of(colours[x]));
        }
        checked(spng_encode_row(ctx.get(), rgb.data(), rgb.size()));
    }
}

}  // namespace vospera
