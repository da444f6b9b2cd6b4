// Small photograph files made in the tests: JPEG and PNG files with an EXIF orientation block and
// an ICC profile, written with libjpeg-turbo and libspng directly (not through the codecs under
// test), so each test holds exactly the metadata it checks.
#pragma once

#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <spng.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "picture.h"

namespace vospera::test {

// A TIFF block as EXIF holds it: one directory with an unrelated tag (0x010F, Make) before the
// orientation tag (0x0112, SHORT), in either byte order. orientation 0: no orientation tag.
inline std::vector<std::uint8_t> exif_block(int orientation, bool big_endian = false)
{
    std::vector<std::uint8_t> b;
    const auto u16 = [&](unsigned v) {
        if (big_endian) {
            b.push_back(static_cast<std::uint8_t>(v >> 8));
            b.push_back(static_cast<std::uint8_t>(v));
        } else {
            b.push_back(static_cast<std::uint8_t>(v));
            b.push_back(static_cast<std::uint8_t>(v >> 8));
        }
    };
    const auto u32 = [&](unsigned v) {
        if (big_endian) {
            u16(v >> 16);
            u16(v & 0xFFFF);
        } else {
            u16(v & 0xFFFF);
            u16(v >> 16);
        }
    };
    b.insert(b.end(), big_endian ? std::initializer_list<std::uint8_t>{'M', 'M'} : std::initializer_list<std::uint8_t>{'I', 'I'});
    u16(42);
    u32(8);
    u16(orientation == 0 ? 1 : 2);
    u16(0x010F);  // Make, ASCII, 4 bytes in the value field
    u16(2);
    u32(4);
    b.insert(b.end(), {'C', 'a', 'm', 0});
    if (orientation != 0) {
        u16(0x0112);
        u16(3);
        u32(1);
        u16(static_cast<unsigned>(orientation));
        u16(0);
    }
    u32(0);  // no next directory
    return b;
}

// A camera's EXIF block, laid out as cameras write it: the first directory (Make, the orientation,
// links to the EXIF and GPS directories), the EXIF directory (the time taken, the pixel size
// 4000 × 3000, a link to the interoperability directory), the GPS directory (the latitude), and the
// second directory with its JPEG thumbnail: at the end of the block, or with `thumbnail_first`
// right after the header, before everything else. `kept_end` is where the last byte of the
// first directory's tree ends, `thumbnail_at` and `thumbnail_size` where the thumbnail lies.
struct CameraExif {
    std::vector<std::uint8_t> block;
    std::size_t kept_end = 0;
    std::size_t thumbnail_at = 0;
    std::size_t thumbnail_size = 0;
    std::size_t second_directory_at = 0;
};

inline CameraExif camera_exif(int orientation, bool big_endian, bool thumbnail_first = false)
{
    CameraExif exif;
    std::vector<std::uint8_t>& b = exif.block;
    const auto put = [&](std::size_t at, std::uint32_t v, int width) {
        if (b.size() < at + static_cast<std::size_t>(width)) {
            b.resize(at + static_cast<std::size_t>(width));
        }
        for (int i = 0; i < width; ++i) {
            b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * (big_endian ? width - 1 - i : i)));
        }
    };
    const auto text = [&](std::size_t at, const std::string& s) {
        b.resize(std::max(b.size(), at + s.size() + 1));
        std::memcpy(b.data() + at, s.c_str(), s.size() + 1);
    };
    // One directory at `at` with (tag, type, count, value) entries and the link to the next.
    struct Entry {
        std::uint16_t tag, type;
        std::uint32_t count, value;
    };
    const auto directory = [&](std::size_t at, const std::vector<Entry>& entries, std::uint32_t next) {
        put(at, static_cast<std::uint32_t>(entries.size()), 2);
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const std::size_t e = at + 2 + 12 * i;
            put(e, entries[i].tag, 2);
            put(e + 2, entries[i].type, 2);
            put(e + 4, entries[i].count, 4);
            put(e + 8, 0, 4);
            put(e + 8, entries[i].value, entries[i].type == 3 && entries[i].count == 1 ? 2 : 4);
        }
        put(at + 2 + 12 * entries.size(), next, 4);
        return at + 2 + 12 * entries.size() + 4;
    };
    b = {static_cast<std::uint8_t>(big_endian ? 'M' : 'I'), static_cast<std::uint8_t>(big_endian ? 'M' : 'I')};
    put(2, 42, 2);
    // The thumbnail's directory and bytes: 2 entries (30 bytes), then 16 bytes of thumbnail.
    const std::size_t thumb_dir = thumbnail_first ? 8 : 0;
    std::size_t at = thumbnail_first ? 8 + 30 + 16 : 8;
    const std::size_t first = at;
    const std::size_t make = first + 2 + 12 * 4 + 4;
    const std::size_t exif_dir = make + 6;
    const std::size_t date = exif_dir + 2 + 12 * 4 + 4;
    const std::size_t interop = date + 20;
    const std::size_t gps = interop + 2 + 12 + 4;
    const std::size_t latitude = gps + 2 + 12 + 4;
    exif.kept_end = latitude + 24;
    exif.second_directory_at = thumbnail_first ? thumb_dir : exif.kept_end;
    exif.thumbnail_at = exif.second_directory_at + 30;
    exif.thumbnail_size = 16;
    put(4, static_cast<std::uint32_t>(first), 4);
    directory(first, {{0x010F, 2, 6, static_cast<std::uint32_t>(make)},
                      {0x0112, 3, 1, static_cast<std::uint32_t>(orientation)},
                      {0x8769, 4, 1, static_cast<std::uint32_t>(exif_dir)},
                      {0x8825, 4, 1, static_cast<std::uint32_t>(gps)}},
              static_cast<std::uint32_t>(exif.second_directory_at));
    text(make, "Canon");
    directory(exif_dir, {{0x9003, 2, 20, static_cast<std::uint32_t>(date)},
                         {0xA002, 3, 1, 4000},
                         {0xA003, 4, 1, 3000},
                         {0xA005, 4, 1, static_cast<std::uint32_t>(interop)}},
              0);
    text(date, "2024:05:01 12:34:56");
    directory(interop, {{0x0001, 2, 4, 0x52393800}}, 0);  // the index, 4 bytes held in the entry
    directory(gps, {{0x0002, 5, 3, static_cast<std::uint32_t>(latitude)}}, 0);
    for (std::uint32_t i = 0; i < 6; ++i) {
        put(latitude + 4 * i, i % 2 == 0 ? 48 + i : 1, 4);
    }
    directory(exif.second_directory_at, {{0x0201, 4, 1, static_cast<std::uint32_t>(exif.thumbnail_at)},
                                         {0x0202, 4, 1, static_cast<std::uint32_t>(exif.thumbnail_size)}},
              0);
    for (std::size_t i = 0; i < exif.thumbnail_size; ++i) {
        put(exif.thumbnail_at + i, static_cast<std::uint32_t>(0xD0 + i), 1);
    }
    return exif;
}

// A profile-like block of `size` bytes that no two positions repeat in a short period.
inline std::vector<std::uint8_t> fake_profile(std::size_t size)
{
    std::vector<std::uint8_t> p(size);
    std::uint32_t seed = 7;
    for (auto& byte : p) {
        seed = seed * 1103515245u + 12345u;
        byte = static_cast<std::uint8_t>(seed >> 23);
    }
    return p;
}

// A 24-bit picture as a JPEG file (quality 95, no subsampling), with an APP1 "Exif" segment
// holding `exif` when it is not empty, and the ICC profile in as many APP2 segments as it needs.
inline std::vector<std::uint8_t> jpeg_file(const Picture& picture, const std::vector<std::uint8_t>& exif,
                                           const std::vector<std::uint8_t>& icc = {})
{
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = static_cast<JDIMENSION>(picture.width());
    cinfo.image_height = static_cast<JDIMENSION>(picture.height());
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_EXT_BGR;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 95, TRUE);
    for (int c = 0; c < 3; ++c) {
        cinfo.comp_info[c].h_samp_factor = 1;
        cinfo.comp_info[c].v_samp_factor = 1;
    }
    jpeg_start_compress(&cinfo, TRUE);
    if (!exif.empty()) {
        std::vector<std::uint8_t> app1 = {'E', 'x', 'i', 'f', 0, 0};
        app1.insert(app1.end(), exif.begin(), exif.end());
        jpeg_write_marker(&cinfo, JPEG_APP0 + 1, app1.data(), static_cast<unsigned>(app1.size()));
    }
    if (!icc.empty()) {
        jpeg_write_icc_profile(&cinfo, icc.data(), static_cast<unsigned>(icc.size()));
    }
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        auto row = const_cast<JSAMPROW>(picture.row(y));
        jpeg_write_scanlines(&cinfo, &row, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::vector<std::uint8_t> bytes(out, out + size);
    std::free(out);
    return bytes;
}

// A 24-bit picture as an 8-bit RGB PNG file with an eXIf chunk and an iCCP chunk when given.
inline std::vector<std::uint8_t> png_file(const Picture& picture, const std::vector<std::uint8_t>& exif,
                                          const std::vector<std::uint8_t>& icc = {}, const std::string& icc_name = "sRGB-ish")
{
    spng_ctx* ctx = spng_ctx_new(SPNG_CTX_ENCODER);
    spng_set_option(ctx, SPNG_ENCODE_TO_BUFFER, 1);
    spng_ihdr ihdr{};
    ihdr.width = static_cast<std::uint32_t>(picture.width());
    ihdr.height = static_cast<std::uint32_t>(picture.height());
    ihdr.bit_depth = 8;
    ihdr.color_type = SPNG_COLOR_TYPE_TRUECOLOR;
    spng_set_ihdr(ctx, &ihdr);
    std::vector<std::uint8_t> exif_copy = exif;
    if (!exif.empty()) {
        spng_exif e{exif_copy.size(), reinterpret_cast<char*>(exif_copy.data())};
        spng_set_exif(ctx, &e);
    }
    std::vector<std::uint8_t> icc_copy = icc;
    if (!icc.empty()) {
        spng_iccp iccp{};
        std::strncpy(iccp.profile_name, icc_name.c_str(), sizeof iccp.profile_name - 1);
        iccp.profile_len = icc_copy.size();
        iccp.profile = reinterpret_cast<char*>(icc_copy.data());
        spng_set_iccp(ctx, &iccp);
    }
    std::vector<std::uint8_t> rgb;
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        for (std::int32_t x = 0; x < picture.width(); ++x) {
            const TColor c = picture.pixel(x, y);
            rgb.insert(rgb.end(), {static_cast<std::uint8_t>(red_of(c)), static_cast<std::uint8_t>(green_of(c)),
                                   static_cast<std::uint8_t>(blue_of(c))});
        }
    }
    std::vector<std::uint8_t> bytes;
    if (spng_encode_image(ctx, rgb.data(), rgb.size(), SPNG_FMT_PNG, SPNG_ENCODE_FINALIZE) == 0) {
        std::size_t size = 0;
        int error = 0;
        void* buffer = spng_get_png_buffer(ctx, &size, &error);
        if (buffer != nullptr) {
            bytes.assign(static_cast<std::uint8_t*>(buffer), static_cast<std::uint8_t*>(buffer) + size);
            std::free(buffer);
        }
    }
    spng_ctx_free(ctx);
    return bytes;
}

// Where the stored pixel (sx, sy) of a w × h picture with EXIF orientation `o` is seen, from the
// tag's definition: the stored 0th row lies along the side named first, the 0th column along the
// side named second (1 top-left, 2 top-right, 3 bottom-right, 4 bottom-left, 5 left-top, 6
// right-top, 7 right-bottom, 8 left-bottom).
struct Seen {
    std::int32_t x;
    std::int32_t y;
};
inline Seen seen_at(int o, std::int32_t sx, std::int32_t sy, std::int32_t w, std::int32_t h)
{
    static const char* const kSides[9] = {"", "TL", "TR", "BR", "BL", "LT", "RT", "RB", "LB"};
    const char row_side = kSides[o][0];
    const char column_side = kSides[o][1];
    if (row_side == 'T' || row_side == 'B') {
        return {column_side == 'L' ? sx : w - 1 - sx, row_side == 'T' ? sy : h - 1 - sy};
    }
    return {row_side == 'L' ? sy : h - 1 - sy, column_side == 'T' ? sx : w - 1 - sx};
}

// The picture as seen, by moving every stored pixel to where it is seen.
inline Picture as_seen(const Picture& stored, int o)
{
    const bool swapped = o >= 5;
    Picture seen(swapped ? stored.height() : stored.width(), swapped ? stored.width() : stored.height(), 24);
    for (std::int32_t sy = 0; sy < stored.height(); ++sy) {
        for (std::int32_t sx = 0; sx < stored.width(); ++sx) {
            const Seen at = seen_at(o, sx, sy, stored.width(), stored.height());
            std::memcpy(seen.row(at.y) + 3 * at.x, stored.row(sy) + 3 * sx, 3);
        }
    }
    return seen;
}

// A small picture where every pixel differs, so any misplaced pixel shows.
inline Picture distinct_picture(std::int32_t w, std::int32_t h)
{
    Picture p(w, h, 24);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            std::uint8_t* px = p.row(y) + 3 * x;
            px[0] = static_cast<std::uint8_t>(17 * x + 3);
            px[1] = static_cast<std::uint8_t>(29 * y + 5);
            px[2] = static_cast<std::uint8_t>(7 * (x + y * w));
        }
    }
    return p;
}

}  // namespace vospera::test
