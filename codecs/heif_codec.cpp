// Decodes HEIF files (HEIC, AVIF) through libheif into a 24-bit Picture.
#include "heif_codec.h"

#include <libheif/heif.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "error.h"
#include "memory_budget.h"
#include "nclx_profile.h"
#include "whole_input.h"

namespace vospera {

namespace {

// The brands of a still picture libheif reads: HEVC (heic, heix, and the generic image brand
// mif1 that HEIC and AVIF files also carry) and AV1 (avif).
constexpr const char* kStillBrands[] = {"heic", "heix", "heim", "heis", "mif1", "avif"};

bool is_still_brand(const std::uint8_t* brand)
{
    for (const char* still : kStillBrands) {
        if (std::memcmp(brand, still, 4) == 0) {
            return true;
        }
    }
    return false;
}

// The largest block a coder pads a picture's planes to (an AV1 superblock).
constexpr int kCodingBlock = 128;
// The largest tile a grid picture is expected to be made of (phones write 512 x 512 tiles).
constexpr int kLargestTile = 4096;

[[noreturn]] void throw_invalid(const std::string& reason)
{
    throw Error(Error::Kind::invalid_bitmap, Message{MessageId::invalid_heif, {reason}});
}

void check(heif_error error)
{
    if (error.code == heif_error_Ok) {
        return;
    }
    if (error.code == heif_error_Memory_allocation_error) {
        throw_memory_error();
    }
    throw_invalid(error.message != nullptr ? error.message : "error");
}

struct ContextFree {
    void operator()(heif_context* ctx) const noexcept { heif_context_free(ctx); }
};
struct HandleRelease {
    void operator()(heif_image_handle* handle) const noexcept { heif_image_handle_release(handle); }
};
struct ImageRelease {
    void operator()(heif_image* image) const noexcept { heif_image_release(image); }
};
struct NclxFree {
    void operator()(heif_color_profile_nclx* nclx) const noexcept { heif_nclx_color_profile_free(nclx); }
};
struct OptionsFree {
    void operator()(heif_decoding_options* options) const noexcept { heif_decoding_options_free(options); }
};

// libheif's codecs are registered once for the process, and never given back.
void initialise_library()
{
    static std::once_flag once;
    std::call_once(once, [] { heif_init(nullptr); });
}

}  // namespace

bool is_heif(const std::uint8_t* data, std::size_t size)
{
    if (size < 12 || std::memcmp(data + 4, "ftyp", 4) != 0) {
        return false;
    }
    // The major brand, then the compatible brands the bytes at hand hold.
    const std::size_t box_size = std::size_t{data[0]} << 24 | std::size_t{data[1]} << 16 |
                                 std::size_t{data[2]} << 8 | std::size_t{data[3]};
    if (is_still_brand(data + 8)) {
        return true;
    }
    for (std::size_t at = 16; at + 4 <= std::min(size, box_size); at += 4) {
        if (is_still_brand(data + at)) {
            return true;
        }
    }
    return false;
}

Picture decode_heif(const std::uint8_t* data, std::size_t size, ReadReport* report, TColor flatten)
{
    return decode_heif(memory_input(data, size), report, flatten);
}

Picture decode_heif(const ByteInput& input, ReadReport* report, TColor flatten, const MemoryRequest& memory)
{
    initialise_library();
    // The header: the whole file, and the boxes that describe its primary picture.
    std::vector<std::uint8_t> file;
    read_to_end(input, file, picture_byte_limit());
    const std::unique_ptr<heif_context, ContextFree> ctx(heif_context_alloc());
    if (!ctx) {
        throw_memory_error();
    }
    // The file's tiles are decoded one after another on the calling thread: the batch tool runs
    // files side by side, and threads of libheif's own would only compete with them.
    heif_context_set_max_decoding_threads(ctx.get(), 0);
    check(heif_context_read_from_memory_without_copy(ctx.get(), file.data(), file.size(), nullptr));
    heif_image_handle* raw_handle = nullptr;
    check(heif_context_get_primary_image_handle(ctx.get(), &raw_handle));
    const std::unique_ptr<heif_image_handle, HandleRelease> handle(raw_handle);
    const bool alpha = heif_image_handle_has_alpha_channel(handle.get()) != 0;
    // Coded size before cropping and turning: what the decoder's planes take.
    const int coded_width = heif_image_handle_get_ispe_width(handle.get());
    const int coded_height = heif_image_handle_get_ispe_height(handle.get());
    const std::int64_t coded_pixels = std::int64_t{coded_width} * coded_height;
    const std::int64_t width = heif_image_handle_get_width(handle.get());
    const std::int64_t height = heif_image_handle_get_height(handle.get());
    if (width <= 0 || height <= 0 || coded_pixels <= 0) {
        throw_invalid("the picture has no size");
    }
    const std::size_t sample_bytes = heif_image_handle_get_luma_bits_per_pixel(handle.get()) > 8 ? 2 : 1;
    // Besides the file and the picture: the decoded planes (three full ones at most, and alpha),
    // deeper samples in two bytes, and the interleaved 8-bit picture libheif converts them to.
    const std::size_t planes = static_cast<std::size_t>(coded_pixels) * sample_bytes * (alpha ? 4 : 3);
    const std::size_t interleaved = static_cast<std::size_t>(coded_pixels) * (alpha ? 4 : 3);
    // The file's own turn is applied by libheif as it decodes, so nothing is turned afterwards.
    if (memory) {
        memory(PictureNeed{static_cast<std::int32_t>(width), static_cast<std::int32_t>(height), 24,
                           file.size() + planes + interleaved, 1});
    }

    // Nothing the decode makes may be wider or taller than the larger side the file states, or a
    // grid tile's usual size where that is more (libheif holds each tile to the same limit, and a
    // small picture may be one part of a 512-pixel tile), plus the coder's padding (up to a
    // 128-pixel block). Otherwise a grid that declares a far larger picture than its stated size
    // would be made whole before its size could be checked, past the memory asked for above.
    heif_context_set_maximum_image_size_limit(ctx.get(),
                                              std::max({coded_width, coded_height, kLargestTile}) + kCodingBlock);

    // The decode.
    const std::unique_ptr<heif_decoding_options, OptionsFree> options(heif_decoding_options_alloc());
    if (!options) {
        throw_memory_error();
    }
    options->convert_hdr_to_8bit = 1;
    heif_image* raw_image = nullptr;
    const heif_error decoded = heif_decode_image(handle.get(), &raw_image, heif_colorspace_RGB,
                                                 alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB,
                                                 options.get());
    if (decoded.code != heif_error_Ok && decoded.subcode == heif_suberror_Security_limit_exceeded) {
        throw_invalid("a part of the picture is larger than its file states");
    }
    check(decoded);
    const std::unique_ptr<heif_image, ImageRelease> image(raw_image);
    const int image_width = heif_image_get_width(image.get(), heif_channel_interleaved);
    const int image_height = heif_image_get_height(image.get(), heif_channel_interleaved);
    int stride = 0;
    const std::uint8_t* pixels = heif_image_get_plane_readonly(image.get(), heif_channel_interleaved, &stride);
    if (pixels == nullptr || image_width <= 0 || image_height <= 0 ||
        std::int64_t{image_width} * image_height > width * height ||
        heif_image_get_bits_per_pixel_range(image.get(), heif_channel_interleaved) != 8) {
        throw_invalid("the decoded picture is not of the size or depth its file states");
    }
    Picture picture(image_width, image_height, 24);
    const bool premultiplied = heif_image_is_premultiplied_alpha(image.get()) != 0;
    const auto w = static_cast<std::size_t>(image_width);
    for (std::int32_t y = 0; y < image_height; ++y) {
        const std::uint8_t* in = pixels + static_cast<std::size_t>(y) * static_cast<std::size_t>(stride);
        std::uint8_t* out = picture.row(y);
        if (alpha) {
            flatten_rgba_row(in, out, w, flatten, premultiplied);
        } else {
            for (std::size_t x = 0; x < w; ++x) {
                out[3 * x] = in[3 * x + 2];
                out[3 * x + 1] = in[3 * x + 1];
                out[3 * x + 2] = in[3 * x];
            }
        }
    }
    if (report != nullptr) {
        // The EXIF block, after the offset of its TIFF header that HEIF puts before it. Its
        // orientation only describes the turn libheif has applied; it is not reported.
        heif_item_id exif_id = 0;
        if (heif_image_handle_get_list_of_metadata_block_IDs(handle.get(), "Exif", &exif_id, 1) == 1) {
            std::vector<std::uint8_t> block(heif_image_handle_get_metadata_size(handle.get(), exif_id));
            if (block.size() > 4 && heif_image_handle_get_metadata(handle.get(), exif_id, block.data()).code ==
                                        heif_error_Ok) {
                const std::size_t offset = std::size_t{block[0]} << 24 | std::size_t{block[1]} << 16 |
                                           std::size_t{block[2]} << 8 | std::size_t{block[3]};
                if (offset < block.size() - 4) {
                    report->exif.assign(block.begin() + 4 + static_cast<std::ptrdiff_t>(offset), block.end());
                }
            }
        }
        const heif_color_profile_type type = heif_image_handle_get_color_profile_type(handle.get());
        if (type == heif_color_profile_type_prof || type == heif_color_profile_type_rICC) {
            std::vector<std::uint8_t> profile(heif_image_handle_get_raw_color_profile_size(handle.get()));
            if (!profile.empty() && heif_image_handle_get_raw_color_profile(handle.get(), profile.data()).code ==
                                        heif_error_Ok) {
                report->icc_profile = std::move(profile);
            }
        } else if (type == heif_color_profile_type_nclx) {
            // Colour stated by numbers: the profile that states the same, where one can. libheif
            // also hands over the numbers it refuses (an unknown matrix), with its error.
            heif_color_profile_nclx* raw_nclx = nullptr;
            const heif_error got = heif_image_handle_get_nclx_color_profile(handle.get(), &raw_nclx);
            const std::unique_ptr<heif_color_profile_nclx, NclxFree> nclx(raw_nclx);
            if (got.code == heif_error_Ok && nclx) {
                MadeProfile made = profile_for_nclx(nclx->color_primaries, nclx->transfer_characteristics);
                report->icc_profile = std::move(made.bytes);
                report->icc_name = std::move(made.name);
            }
        }
    }
    return picture;
}

}  // namespace vospera
