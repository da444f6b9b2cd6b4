// Makes the HEIC, AVIF and WebP files of tests/data/codecs with Debian's libheif (x265 and aom
// encoders), libwebp and lcms2; make_heif_webp_fixtures.sh builds and runs it, then writes beside
// each file NAME.expected.png with libheif's and libwebp's own tools (heif-convert, dwebp): the
// pixels a reader must give. Run the script; the files are committed.
//
// The pictures are small and made of flat blocks of colour, so that a turn or a mirror shows, and
// one of them has alpha of every kind: opaque, fully transparent and in between.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <lcms2.h>
#include <libheif/heif.h>
#include <webp/encode.h>
#include <webp/mux.h>

namespace {

constexpr int kWidth = 24;
constexpr int kHeight = 16;

// Four blocks of colour, one a quadrant: a turn or a mirror moves each to another corner.
void block_colour(int x, int y, std::uint8_t* rgb)
{
    static const std::uint8_t kBlocks[4][3] = {{220, 40, 40}, {40, 200, 60}, {50, 60, 210}, {230, 220, 60}};
    const std::uint8_t* c = kBlocks[(y < kHeight / 2 ? 0 : 2) + (x < kWidth / 2 ? 0 : 1)];
    std::memcpy(rgb, c, 3);
}

// Alpha by column band: opaque, transparent, then 128, 1 and 254.
std::uint8_t alpha_of(int x)
{
    static const std::uint8_t kBands[] = {255, 255, 0, 128, 1, 254};
    return kBands[x * 6 / kWidth];
}

std::vector<std::uint8_t> srgb_profile()
{
    cmsHPROFILE profile = cmsCreate_sRGBProfile();
    cmsUInt32Number size = 0;
    cmsSaveProfileToMem(profile, nullptr, &size);
    std::vector<std::uint8_t> bytes(size);
    cmsSaveProfileToMem(profile, bytes.data(), &size);
    cmsCloseProfile(profile);
    return bytes;
}

// A big-endian TIFF block with one entry, the orientation.
std::vector<std::uint8_t> exif_orientation_block(int orientation)
{
    return {'M', 'M', 0, 42, 0, 0, 0, 8, 0, 1, 0x01, 0x12, 0, 3, 0, 0, 0, 1, 0, static_cast<std::uint8_t>(orientation), 0, 0,
            0, 0, 0, 0};
}

bool ok(heif_error error, const char* what)
{
    if (error.code != heif_error_Ok) {
        std::fprintf(stderr, "%s: %s\n", what, error.message);
        return false;
    }
    return true;
}

// A HEIC (HEVC) or AVIF (AV1) file of the blocks, with alpha when asked, stored with the
// orientation `orientation` (libheif writes irot and imir for it), and optionally an EXIF block
// giving the same orientation and an sRGB profile, or the colour Display P3 stated by numbers
// (nclx: primaries 12, the sRGB curve).
bool write_heif(const std::string& path, heif_compression_format format, bool alpha, heif_orientation orientation,
                bool exif_and_profile, bool display_p3 = false)
{
    heif_image* image = nullptr;
    if (!ok(heif_image_create(kWidth, kHeight, heif_colorspace_RGB,
                              alpha ? heif_chroma_interleaved_RGBA : heif_chroma_interleaved_RGB, &image),
            "image")) {
        return false;
    }
    if (!ok(heif_image_add_plane(image, heif_channel_interleaved, kWidth, kHeight, 8), "plane")) {
        return false;
    }
    int stride = 0;
    std::uint8_t* pixels = heif_image_get_plane(image, heif_channel_interleaved, &stride);
    const int channels = alpha ? 4 : 3;
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = pixels + y * stride + x * channels;
            block_colour(x, y, p);
            if (alpha) {
                p[3] = alpha_of(x);
            }
        }
    }
    const std::vector<std::uint8_t> profile = srgb_profile();
    if (exif_and_profile) {
        ok(heif_image_set_raw_color_profile(image, "prof", profile.data(), profile.size()), "profile");
    }
    if (display_p3) {
        heif_color_profile_nclx* nclx = heif_nclx_color_profile_alloc();
        const bool set = ok(heif_nclx_color_profile_set_color_primaries(nclx, 12), "primaries") &&
                         ok(heif_nclx_color_profile_set_transfer_characteristics(nclx, 13), "transfer") &&
                         ok(heif_nclx_color_profile_set_matrix_coefficients(nclx, 6), "matrix") &&
                         ok(heif_image_set_nclx_color_profile(image, nclx), "nclx");
        heif_nclx_color_profile_free(nclx);
        if (!set) {
            return false;
        }
    }
    heif_context* ctx = heif_context_alloc();
    heif_encoder* encoder = nullptr;
    if (!ok(heif_context_get_encoder_for_format(ctx, format, &encoder), "encoder")) {
        return false;
    }
    heif_encoder_set_lossy_quality(encoder, 90);
    heif_encoding_options* options = heif_encoding_options_alloc();
    options->image_orientation = orientation;
    heif_image_handle* handle = nullptr;
    if (!ok(heif_context_encode_image(ctx, image, encoder, options, &handle), "encode")) {
        return false;
    }
    if (exif_and_profile) {
        const std::vector<std::uint8_t> exif = exif_orientation_block(orientation);
        ok(heif_context_add_exif_metadata(ctx, handle, exif.data(), static_cast<int>(exif.size())), "exif");
    }
    const bool written = ok(heif_context_write_to_file(ctx, path.c_str()), "write");
    heif_image_handle_release(handle);
    heif_encoding_options_free(options);
    heif_encoder_release(encoder);
    heif_context_free(ctx);
    heif_image_release(image);
    return written;
}

bool write_file(const std::string& path, const std::uint8_t* data, std::size_t size)
{
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        return false;
    }
    const bool written = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && written;
}

// WebP files of the blocks: lossless with alpha, lossy, lossy with alpha, and lossy with an EXIF
// orientation of 6 and an sRGB profile.
bool write_webps(const std::string& dir)
{
    std::vector<std::uint8_t> rgba(kWidth * kHeight * 4);
    std::vector<std::uint8_t> rgb(kWidth * kHeight * 3);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            std::uint8_t* p = &rgba[(y * kWidth + x) * 4];
            block_colour(x, y, p);
            p[3] = alpha_of(x);
            block_colour(x, y, &rgb[(y * kWidth + x) * 3]);
        }
    }
    std::uint8_t* out = nullptr;
    std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, &out);
    bool written = size > 0 && write_file(dir + "/lossless-alpha.webp", out, size);
    WebPFree(out);
    size = WebPEncodeRGB(rgb.data(), kWidth, kHeight, kWidth * 3, 90, &out);
    written = written && size > 0 && write_file(dir + "/lossy.webp", out, size);
    const WebPData lossy{out, size};
    // The same lossy picture with metadata chunks.
    WebPMux* mux = WebPMuxNew();
    WebPMuxSetImage(mux, &lossy, 1);
    const std::vector<std::uint8_t> exif = exif_orientation_block(6);
    const std::vector<std::uint8_t> profile = srgb_profile();
    const WebPData exif_data{exif.data(), exif.size()};
    const WebPData profile_data{profile.data(), profile.size()};
    WebPMuxSetChunk(mux, "EXIF", &exif_data, 1);
    WebPMuxSetChunk(mux, "ICCP", &profile_data, 1);
    WebPData assembled{};
    written = written && WebPMuxAssemble(mux, &assembled) == WEBP_MUX_OK &&
              write_file(dir + "/exif-6-icc.webp", assembled.bytes, assembled.size);
    WebPDataClear(&assembled);
    WebPMuxDelete(mux);
    WebPFree(out);
    size = WebPEncodeRGBA(rgba.data(), kWidth, kHeight, kWidth * 4, 90, &out);
    written = written && size > 0 && write_file(dir + "/lossy-alpha.webp", out, size);
    WebPFree(out);
    return written;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_heif_webp_fixtures DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    heif_init(nullptr);
    const bool written =
        write_heif(dir + "/turned-6.heic", heif_compression_HEVC, false, heif_orientation_rotate_90_cw, true) &&
        write_heif(dir + "/mirrored-2.heic", heif_compression_HEVC, false, heif_orientation_flip_horizontally, false) &&
        write_heif(dir + "/turned-7.heic", heif_compression_HEVC, false,
                   heif_orientation_rotate_90_cw_then_flip_vertically, false) &&
        write_heif(dir + "/alpha.avif", heif_compression_AV1, true, heif_orientation_normal, false) &&
        write_heif(dir + "/display-p3.avif", heif_compression_AV1, false, heif_orientation_normal, false, true) &&
        write_webps(dir);
    heif_deinit();
    return written ? 0 : 1;
}
