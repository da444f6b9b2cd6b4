// Makes tests/data/codecs/cmyk-plain.jpg and ycck-adobe.jpg, the two CMYK JPEG kinds Pillow does
// not write: CMYK without an Adobe marker (ink stored as is), and YCCK with an Adobe marker (ink
// inverted, as Photoshop stores it). Their expected pixels come from make_codec_fixtures.py.
//   g++ -o /tmp/make_cmyk_jpegs tests/data/make_cmyk_jpegs.cpp -ljpeg
//   /tmp/make_cmyk_jpegs tests/data/codecs
#include <cstdio>
#include <string>
#include <vector>

#include <jpeglib.h>

namespace {

constexpr int kWidth = 21;
constexpr int kHeight = 13;

bool write(const std::string& path, J_COLOR_SPACE stored, bool adobe)
{
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) {
        return false;
    }
    jpeg_compress_struct cinfo{};
    jpeg_error_mgr error{};
    cinfo.err = jpeg_std_error(&error);
    jpeg_create_compress(&cinfo);
    jpeg_stdio_dest(&cinfo, file);
    cinfo.image_width = kWidth;
    cinfo.image_height = kHeight;
    cinfo.input_components = 4;
    cinfo.in_color_space = JCS_CMYK;
    jpeg_set_defaults(&cinfo);
    jpeg_set_colorspace(&cinfo, stored);
    cinfo.write_Adobe_marker = adobe ? TRUE : FALSE;
    jpeg_set_quality(&cinfo, 95, TRUE);
    jpeg_start_compress(&cinfo, TRUE);
    std::vector<JSAMPLE> row(kWidth * 4);
    for (int y = 0; y < kHeight; ++y) {
        for (int x = 0; x < kWidth; ++x) {
            // Ink: cyan across, magenta down, yellow and black in blocks; inverted for Adobe.
            const int ink[4] = {x * 12, y * 19, (x / 7) * 100, ((x + y) / 6) * 60};
            for (int c = 0; c < 4; ++c) {
                row[x * 4 + c] = static_cast<JSAMPLE>(adobe ? 255 - ink[c] : ink[c]);
            }
        }
        JSAMPROW pointer = row.data();
        jpeg_write_scanlines(&cinfo, &pointer, 1);
    }
    jpeg_finish_compress(&cinfo);
    jpeg_destroy_compress(&cinfo);
    return std::fclose(file) == 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_cmyk_jpegs DIR\n");
        return 2;
    }
    const std::string dir = argv[1];
    return write(dir + "/cmyk-plain.jpg", JCS_CMYK, false) && write(dir + "/ycck-adobe.jpg", JCS_YCCK, true) ? 0 : 1;
}
