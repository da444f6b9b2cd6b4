// expected_picture SAMPLE.bmp sample|rc-rgb OUT.ppm [PERIOD]
// Writes, as a binary PPM, the sample itself or its "transform to RC (RGB)" with the window's
// initial field texts (or PERIOD in the period field): what the window's picture area must show.
#include <cstdio>
#include <fstream>
#include <string>

#include "bmp_reader.h"
#include "stripe_transform.h"

int main(int argc, char** argv)
{
    if (argc != 4 && argc != 5) {
        std::fprintf(stderr, "usage: expected_picture SAMPLE.bmp sample|rc-rgb OUT.ppm [PERIOD]\n");
        return 2;
    }
    const vospera::Picture sample = vospera::load_bmp_file(argv[1]);
    vospera::Picture picture = sample;
    if (std::string(argv[2]) == "rc-rgb") {
        vospera::FieldTexts fields;
        if (argc == 5) {
            fields.period = argv[4];
        }
        vospera::stripe_transform(vospera::Scheme::rc_rgb, fields, sample.width(), sample.height(), sample, picture);
    }
    std::ofstream out(argv[3], std::ios::binary);
    out << "P6\n" << picture.width() << ' ' << picture.height() << "\n255\n";
    for (std::int32_t y = 0; y < picture.height(); ++y) {
        for (std::int32_t x = 0; x < picture.width(); ++x) {
            const vospera::TColor word = picture.pixel(x, y);
            const char rgb[3] = {static_cast<char>(vospera::red_of(word)), static_cast<char>(vospera::green_of(word)),
                                 static_cast<char>(vospera::blue_of(word))};
            out.write(rgb, 3);
        }
    }
    return out ? 0 : 1;
}
