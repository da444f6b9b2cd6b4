// PNG writing speed per zlib level for the rows that are not repeats (0: the level the writer
// chooses), beside writing the same picture as BMP (the baseline), all to memory so that the disk
// plays no part. The pictures are what the batch tool writes, striped with the default fields
// (rc-rgb, period 10, colour width 5): the sample (scale 1); the sample enlarged to 2040 x 2548
// (scale 4); and a 12-megapixel photo-like picture, the sample smoothly enlarged to 3000 x 4000
// with sensor-like noise (scale 12). Bytes processed are the picture's 24-bit pixels; the "ratio"
// counter is the output's size against the BMP's.
//
// `png_write_bench --dump DIR` writes the three pictures as DIR/sample.png, DIR/sample-x4.png and
// DIR/photo-12mp.png with the default options and exits: bench/png_size_vs_pillow.py compares them
// with Pillow's save of the same pixels.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iostream>
#include <ostream>
#include <streambuf>
#include <string>

#include "bmp_reader.h"
#include "bmp_writer.h"
#include "png_codec.h"
#include "stripe_transform.h"

namespace {

vospera::Picture striped_copy(const vospera::Picture& source)
{
    vospera::Picture display = source;
    vospera::stripe_transform(vospera::Scheme::rc_rgb, vospera::FieldTexts{}, display.width(), display.height(), source,
                              display);
    return display;
}

// The sample enlarged to 3000 x 4000 with bilinear interpolation, plus a fixed pseudo-random
// noise of up to ±6 per channel, as a camera's picture has.
vospera::Picture photo_12mp()
{
    const vospera::Picture sample = vospera::load_bmp_file(VOSPERA_SAMPLE_BMP);
    constexpr std::int32_t kWidth = 3000;
    constexpr std::int32_t kHeight = 4000;
    vospera::Picture photo(kWidth, kHeight, 24);
    std::uint32_t seed = 12345;
    for (std::int32_t y = 0; y < kHeight; ++y) {
        const double fy = (y + 0.5) * sample.height() / kHeight - 0.5;
        const auto y0 = static_cast<std::int32_t>(std::max(0.0, fy));
        const std::int32_t y1 = std::min(y0 + 1, sample.height() - 1);
        const double wy = std::max(0.0, fy - y0);
        std::uint8_t* out = photo.row(y);
        for (std::int32_t x = 0; x < kWidth; ++x) {
            const double fx = (x + 0.5) * sample.width() / kWidth - 0.5;
            const auto x0 = static_cast<std::int32_t>(std::max(0.0, fx));
            const std::int32_t x1 = std::min(x0 + 1, sample.width() - 1);
            const double wx = std::max(0.0, fx - x0);
            for (int c = 0; c < 3; ++c) {
                const double top = sample.row(y0)[3 * x0 + c] * (1 - wx) + sample.row(y0)[3 * x1 + c] * wx;
                const double bottom = sample.row(y1)[3 * x0 + c] * (1 - wx) + sample.row(y1)[3 * x1 + c] * wx;
                seed = seed * 1664525u + 1013904223u;
                const double noise = static_cast<double>(seed >> 24) / 255.0 * 12.0 - 6.0;
                out[3 * x + c] = static_cast<std::uint8_t>(std::clamp(top * (1 - wy) + bottom * wy + noise, 0.0, 255.0));
            }
        }
    }
    return photo;
}

vospera::Picture striped(int scale)
{
    if (scale == 12) {
        return striped_copy(photo_12mp());
    }
    const vospera::Picture sample = vospera::load_bmp_file(VOSPERA_SAMPLE_BMP);
    vospera::Picture source(sample.width() * scale, sample.height() * scale, 24);
    for (std::int32_t y = 0; y < source.height(); ++y) {
        for (std::int32_t x = 0; x < source.width(); ++x) {
            const std::uint8_t* from = sample.row(y / scale) + 3 * (x / scale);
            std::uint8_t* to = source.row(y) + 3 * x;
            to[0] = from[0];
            to[1] = from[1];
            to[2] = from[2];
        }
    }
    return striped_copy(source);
}

const vospera::Picture& picture_of_scale(int scale)
{
    static const vospera::Picture small = striped(1);
    static const vospera::Picture large = striped(4);
    static const vospera::Picture photo = striped(12);
    return scale == 1 ? small : scale == 4 ? large : photo;
}

std::int64_t pixel_bytes(const vospera::Picture& p) { return std::int64_t{p.width()} * p.height() * 3; }

// Counts the bytes written, keeping none.
struct Counter {
    std::size_t bytes = 0;
    vospera::ByteSink sink()
    {
        return [this](const std::uint8_t*, std::size_t size) { bytes += size; };
    }
};

// A stream that counts what is written to it and keeps nothing, for the BMP writer.
class CountingBuffer : public std::streambuf {
public:
    std::size_t bytes = 0;

protected:
    std::streamsize xsputn(const char*, std::streamsize n) override
    {
        bytes += static_cast<std::size_t>(n);
        return n;
    }
    int_type overflow(int_type c) override
    {
        ++bytes;
        return traits_type::not_eof(c);
    }
};

void BM_WriteBmp(benchmark::State& state)
{
    const vospera::Picture& picture = picture_of_scale(static_cast<int>(state.range(0)));
    for (auto _ : state) {
        CountingBuffer buffer;
        std::ostream out(&buffer);
        vospera::write_bmp(picture, out);
        benchmark::DoNotOptimize(buffer.bytes);
    }
    state.counters["ratio"] = 1.0;
    state.SetBytesProcessed(state.iterations() * pixel_bytes(picture));
}

void BM_WritePng(benchmark::State& state)
{
    const vospera::Picture& picture = picture_of_scale(static_cast<int>(state.range(0)));
    vospera::PngOptions options;
    options.compression_level = static_cast<int>(state.range(1));
    const double bmp_size = static_cast<double>(pixel_bytes(picture) + 54);
    for (auto _ : state) {
        Counter counter;
        vospera::write_png(picture, counter.sink(), options);
        state.counters["ratio"] = static_cast<double>(counter.bytes) / bmp_size;
    }
    state.SetBytesProcessed(state.iterations() * pixel_bytes(picture));
}

}  // namespace

BENCHMARK(BM_WriteBmp)->Arg(1)->Arg(4)->Arg(12)->Unit(benchmark::kMillisecond);
// Arguments: scale (12: the photo), zlib level (0: the writer's choice).
BENCHMARK(BM_WritePng)->ArgsProduct({{1, 4, 12}, {0, 1, 3, 6, 9}})->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    if (argc == 3 && std::strcmp(argv[1], "--dump") == 0) {
        for (const auto& [scale, name] : {std::pair{1, "sample.png"}, {4, "sample-x4.png"}, {12, "photo-12mp.png"}}) {
            const std::string path = std::string(argv[2]) + "/" + name;
            std::ofstream out(path, std::ios::binary);
            vospera::write_png(picture_of_scale(scale), [&out](const std::uint8_t* data, std::size_t size) {
                out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
            });
            if (!out.flush()) {
                std::cerr << "cannot write " << path << "\n";
                return 1;
            }
        }
        return 0;
    }
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
