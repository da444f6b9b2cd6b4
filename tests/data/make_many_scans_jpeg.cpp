// Makes tests/data/codecs/progressive-190-scans.jpg: a valid 24 x 16 colour JPEG whose progressive
// scan script sends every AC coefficient of every component in a scan of its own, 1 + 3 × 63 = 190
// scans, more than the reader accepts. Pillow cannot write a scan script of its own, so libjpeg does:
//   g++ -o /tmp/make_many_scans_jpeg tests/data/make_many_scans_jpeg.cpp -ljpeg
//   /tmp/make_many_scans_jpeg tests/data/codecs/progressive-190-scans.jpg
#include <cstdio>
#include <vector>

#include <jpeglib.h>

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_many_scans_jpeg OUT.jpg\n");
        return 2;
    }
    jpeg_compress_struct c;
    jpeg_error_mgr e;
    c.err = jpeg_std_error(&e);
    jpeg_create_compress(&c);
    FILE* f = std::fopen(argv[1], "wb");
    if (f == nullptr) {
        return 1;
    }
    jpeg_stdio_dest(&c, f);
    c.image_width = 24;
    c.image_height = 16;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 90, TRUE);
    std::vector<jpeg_scan_info> scans;
    jpeg_scan_info dc{};
    dc.comps_in_scan = 3;
    for (int i = 0; i < 3; ++i) {
        dc.component_index[i] = i;
    }
    scans.push_back(dc);
    for (int component = 0; component < 3; ++component) {
        for (int k = 1; k <= 63; ++k) {
            jpeg_scan_info s{};
            s.comps_in_scan = 1;
            s.component_index[0] = component;
            s.Ss = k;
            s.Se = k;
            scans.push_back(s);
        }
    }
    c.scan_info = scans.data();
    c.num_scans = static_cast<int>(scans.size());
    jpeg_start_compress(&c, TRUE);
    std::vector<unsigned char> row(24 * 3);
    for (int y = 0; y < 16; ++y) {
        for (int x = 0; x < 24; ++x) {
            row[3 * x] = static_cast<unsigned char>(x * 10);
            row[3 * x + 1] = static_cast<unsigned char>(y * 15);
            row[3 * x + 2] = static_cast<unsigned char>((x + y) * 5);
        }
        JSAMPROW r = row.data();
        jpeg_write_scanlines(&c, &r, 1);
    }
    jpeg_finish_compress(&c);
    std::fclose(f);
    jpeg_destroy_compress(&c);
    return 0;
}
