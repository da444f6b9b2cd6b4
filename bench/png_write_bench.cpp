// PNG writing speed per zlib level, with and without adaptive row filters, beside writing the same picture as BMP (the baseline), all to
// memory so that the disk plays no part. The picture is what the batch tool writes: the sample
// striped with the default fields (rc-rgb, period 10, colour width 5), and the same sample
// enlarged to 2040 x 2548 and striped, for a picture of photograph size. Bytes processed are the
// picture's 24-bit pixels; the "ratio" counter is the output's size against the BMP's.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <ostream>
#include <streambuf>

#include "bmp_reader.h"
#include "bmp_writer.h"
#include "png_codec.h"
#include "stripe_transform.h"

namespace {

vospera::Picture striped(int scale)
{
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
    vospera::Picture display = source;
    vospera::stripe_transform(vospera::Scheme::rc_rgb, vospera::FieldTexts{}, display.width(), display.height(), source,
                              display);
    return display;
}

const vospera::Picture& picture_of_scale(int scale)
{
    static const vospera::Picture small = striped(1);
    static const vospera::Picture large = striped(4);
    return scale == 1 ? small : large;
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
    const vospera::PngOptions options{static_cast<int>(state.range(1)), state.range(2) != 0};
    const double bmp_size = static_cast<double>(pixel_bytes(picture) + 54);
    for (auto _ : state) {
        Counter counter;
        vospera::write_png(picture, counter.sink(), options);
        state.counters["ratio"] = static_cast<double>(counter.bytes) / bmp_size;
    }
    state.SetBytesProcessed(state.iterations() * pixel_bytes(picture));
}

}  // namespace

BENCHMARK(BM_WriteBmp)->Arg(1)->Arg(4)->Unit(benchmark::kMillisecond);
// Arguments: scale, zlib level, adaptive filters (0: none, the writer's choice; 1: libspng's).
BENCHMARK(BM_WritePng)->ArgsProduct({{1, 4}, {1, 3, 6, 9}, {0, 1}})->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
