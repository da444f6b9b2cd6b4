// The batch tool under a small memory budget, for bench/memory_budget_bench.sh, which measures each
// run as a whole process with /usr/bin/time -v.
//
//   memory_budget_bench make DIR N      writes N photographs of 30 MiB of pixels (3200 × 3276),
//                                       JPEG, tagged with EXIF orientation 6 (stored sideways)
//   memory_budget_bench run MIB ARGS…   runs vospera-stripes ARGS with the picture limit set to
//                                       MIB MiB (the budget is that plus the 64 MiB working
//                                       allowance), as the tool's own main would
#include <malloc.h>

#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "picture.h"
#include "stripes_cli.h"

namespace {

// An EXIF block (the TIFF structure after "Exif\0\0") holding one tag: orientation 6.
std::vector<unsigned char> exif_orientation_6()
{
    return {'E', 'x', 'i', 'f', 0, 0,                 // APP1 mark
            'I', 'I', 42, 0, 8, 0, 0, 0,              // little-endian TIFF header, directory at 8
            1, 0,                                     // one entry
            0x12, 0x01, 3, 0, 1, 0, 0, 0, 6, 0, 0, 0, // orientation, SHORT, 1, value 6
            0, 0, 0, 0};                              // no next directory
}

int make(const std::filesystem::path& dir, int count)
{
    constexpr int kWidth = 3200;
    constexpr int kHeight = 3276;
    std::vector<unsigned char> row(kWidth * 3);
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr err{};
    cinfo.err = jpeg_std_error(&err);
    jpeg_create_compress(&cinfo);
    unsigned char* out = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&cinfo, &out, &size);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 3;
    cinfo.in_color_space = JCS_RGB;
    jpeg_set_defaults(&cinfo);
    jpeg_set_quality(&cinfo, 85, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    const std::vector<unsigned char> exif = exif_orientation_6();
    jpeg_write_marker(&cinfo, JPEG_APP0 + 1, exif.data(), static_cast<unsigned>(exif.size()));
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            row[3 * x] = static_cast<unsigned char>(x * 255 / kWidth);
            row[3 * x + 1] = static_cast<unsigned char>(y * 255 / kHeight);
            row[3 * x + 2] = static_cast<unsigned char>((x ^ y) & 0xFF);
        }
        JSAMPROW rows[1] = {row.data()};
        jpeg_write_scanlines(&cinfo, rows, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    std::filesystem::create_directories(dir);
    for (int i = 0; i < count; ++i) {
        std::ofstream(dir / ("photo" + std::to_string(i) + ".jpg"), std::ios::binary)
            .write(reinterpret_cast<const char*>(out), static_cast<std::streamsize>(size));
    }
    std::free(out);
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "make" && argc == 4) {
        return make(argv[2], std::atoi(argv[3]));
    }
    if (mode == "run" && argc > 3) {
        // As the tool's main sets the heap up.
        mallopt(M_MMAP_THRESHOLD, 32 << 20);
        mallopt(M_TRIM_THRESHOLD, 128 << 20);
        vospera::set_picture_byte_limit(std::size_t(std::atoll(argv[2])) << 20);
        std::ios::sync_with_stdio(false);
        const std::vector<std::string> args(argv + 3, argv + argc);
        return vospera::cli::run(args, vospera::cli::Console{std::cin, std::cout, std::cerr, false});
    }
    std::cerr << "usage: memory_budget_bench make DIR N | run MIB ARGS...\n";
    return 2;
}
