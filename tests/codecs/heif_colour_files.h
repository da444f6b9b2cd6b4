// Small HEIF files made in the tests with libheif's own encoders (x265 for HEIC, aom for AVIF),
// carrying the colour a test states by numbers (an nclx colr box) and, when given, an ICC profile
// beside it, so each test holds exactly the colour information it checks.
#pragma once

#include <libheif/heif.h>

#include <cstdint>
#include <cstring>
#include <stdexcept>
#include <string>
#include <vector>

namespace vospera::test {

inline void heif_ok(heif_error error, const char* what)
{
    if (error.code != heif_error_Ok) {
        throw std::runtime_error(std::string(what) + ": " + (error.message != nullptr ? error.message : "error"));
    }
}

// A 16×16 picture of four colours coded as `format` (heif_compression_HEVC or _AV1) with the
// nclx colour `primaries`, `transfer` (H.273 code points; matrix BT.601, full range), and the ICC
// profile `icc` as a `prof` box too when it is not empty (both colr boxes then).
inline std::vector<std::uint8_t> heif_colour_file(heif_compression_format format, int primaries, int transfer,
                                                  const std::vector<std::uint8_t>& icc = {})
{
    constexpr int kSide = 16;
    heif_init(nullptr);
    struct Parts {
        heif_image* image = nullptr;
        heif_context* ctx = heif_context_alloc();
        heif_encoder* encoder = nullptr;
        heif_encoding_options* options = heif_encoding_options_alloc();
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        ~Parts()
        {
            heif_nclx_color_profile_free(nclx);
            heif_encoding_options_free(options);
            if (encoder != nullptr) {
                heif_encoder_release(encoder);
            }
            heif_context_free(ctx);
            heif_image_release(image);
        }
    } p;
    heif_ok(heif_image_create(kSide, kSide, heif_colorspace_RGB, heif_chroma_interleaved_RGB, &p.image), "image");
    heif_ok(heif_image_add_plane(p.image, heif_channel_interleaved, kSide, kSide, 8), "plane");
    int stride = 0;
    std::uint8_t* pixels = heif_image_get_plane(p.image, heif_channel_interleaved, &stride);
    static const std::uint8_t kColours[4][3] = {{230, 30, 40}, {30, 200, 60}, {40, 50, 220}, {200, 200, 200}};
    for (int y = 0; y < kSide; ++y) {
        for (int x = 0; x < kSide; ++x) {
            std::memcpy(pixels + y * stride + 3 * x, kColours[(y < kSide / 2 ? 0 : 2) + (x < kSide / 2 ? 0 : 1)], 3);
        }
    }
    heif_ok(heif_nclx_color_profile_set_color_primaries(p.nclx, static_cast<std::uint16_t>(primaries)), "primaries");
    heif_ok(heif_nclx_color_profile_set_transfer_characteristics(p.nclx, static_cast<std::uint16_t>(transfer)),
            "transfer");
    heif_ok(heif_nclx_color_profile_set_matrix_coefficients(p.nclx, 6), "matrix");
    p.nclx->full_range_flag = 1;
    heif_ok(heif_image_set_nclx_color_profile(p.image, p.nclx), "nclx");
    // libheif leaves the nclx box out of a HEIC unless told (macOS once refused such files);
    // phones write it.
    p.options->macOS_compatibility_workaround_no_nclx_profile = 0;
    if (!icc.empty()) {
        heif_ok(heif_image_set_raw_color_profile(p.image, "prof", icc.data(), icc.size()), "profile");
        p.options->save_two_colr_boxes_when_ICC_and_nclx_available = 1;
    }
    heif_ok(heif_context_get_encoder_for_format(p.ctx, format, &p.encoder), "encoder");
    heif_ok(heif_encoder_set_lossy_quality(p.encoder, 90), "quality");
    heif_ok(heif_context_encode_image(p.ctx, p.image, p.encoder, p.options, nullptr), "encode");
    std::vector<std::uint8_t> bytes;
    heif_writer writer{};
    writer.writer_api_version = 1;
    writer.write = [](heif_context*, const void* data, size_t size, void* userdata) {
        auto* out = static_cast<std::vector<std::uint8_t>*>(userdata);
        out->insert(out->end(), static_cast<const std::uint8_t*>(data), static_cast<const std::uint8_t*>(data) + size);
        return heif_error{heif_error_Ok, heif_suberror_Unspecified, "ok"};
    };
    heif_ok(heif_context_write(p.ctx, &writer, &bytes), "write");
    return bytes;
}

}  // namespace vospera::test
