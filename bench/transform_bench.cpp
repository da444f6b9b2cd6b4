// Stripe transform of a 4000 × 4000 24-bit picture against a memcpy of the same pixel bytes, run in
// the same process. After the usual table it prints each case's time as a ratio to the memcpy
// baseline (and the huge-parameter cases against the defaults).
//
//   ./build/release/bench/transform_bench

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "picture.h"
#include "stripe_transform.h"

namespace {

using vospera::FieldTexts;
using vospera::Picture;

constexpr std::int32_t kSide = 4000;

// Built once, on the first call, inside a function-local static. Every case then reads the same
// picture, and its fill happens outside any timed loop.
const Picture& source_picture()
{
    static const Picture picture = [] {
        Picture p(kSide, kSide, 24);
        // The fixed seed gives every run the same pixels.
        std::mt19937 rng(1);
        for (std::int32_t y = 0; y < kSide; ++y) {
            std::uint8_t* row = p.row(y);
            // Each row is filled across its whole stride, four bytes of one random word at a time.
            // The min copies only what is left at the end: with a stride of 12002, the last chunk
            // is 2 bytes.
            for (std::size_t i = 0; i < p.stride(); i += 4) {
                const auto v = static_cast<std::uint32_t>(rng());
                std::memcpy(row + i, &v, std::min<std::size_t>(4, p.stride() - i));
            }
        }
        return p;
    }();
    return picture;
}

void BM_memcpy_pixels(benchmark::State& state)
{
    const Picture& source = source_picture();
    // The target is allocated before the loop, so only the copy is timed.
    std::vector<std::uint8_t> target(source.pixel_bytes().size());
    for (auto _ : state) {
        std::memcpy(target.data(), source.pixel_bytes().data(), target.size());
        // DoNotOptimize and ClobberMemory stop the compiler from dropping the copy, whose result
        // is never read.
        benchmark::DoNotOptimize(target.data());
        benchmark::ClobberMemory();
    }
    // Bytes processed is iterations times the pixel byte count, so the table shows throughput
    // comparable with the transform cases.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(target.size()));
}
BENCHMARK(BM_memcpy_pixels)->Unit(benchmark::kMillisecond)->UseRealTime();

void run_transform(benchmark::State& state, FieldTexts fields)
{
    const Picture& source = source_picture();
    // Display starts as source and is made before the loop, so its setup is not timed.
    Picture display = source;
    for (auto _ : state) {
        vospera::stripe_transform(vospera::Scheme::rc_rgb, fields, kSide, kSide, source, display);
        benchmark::DoNotOptimize(display.row(0));
        benchmark::ClobberMemory();
    }
}

// The batch tool's way: one picture is source and display. Each run samples what the last one
// painted, which costs the same as sampling a fresh picture.
void run_transform_in_place(benchmark::State& state, FieldTexts fields)
{
    Picture picture = source_picture();
    // Called before the loop, so whatever unshare does is kept out of the timing.
    picture.unshare();
    for (auto _ : state) {
        vospera::stripe_transform(vospera::Scheme::rc_rgb, fields, kSide, kSide, picture, picture);
        benchmark::DoNotOptimize(picture.row(0));
        benchmark::ClobberMemory();
    }
}

// Maps the positional arguments onto period, gap and colour_width, leaving the other fields at
// their defaults.
FieldTexts with(const char* t, const char* lt, const char* cw)
{
    FieldTexts f;
    f.period = t;
    f.gap = lt;
    f.colour_width = cw;
    return f;
}

// UseRealTime reports wall time and adds the "/real_time" suffix that print_ratios looks names up
// by.
BENCHMARK_CAPTURE(run_transform, defaults, with("10", "0", "5"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run_transform_in_place, defaults, with("10", "0", "5"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run_transform, t1_cw1, with("1", "0", "1"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run_transform, t200_cw100, with("200", "0", "100"))->Unit(benchmark::kMillisecond)->UseRealTime();
// The huge cases pass 2147483647, the largest 32-bit int, as text; the ratio table sets each
// beside the defaults.
BENCHMARK_CAPTURE(run_transform, huge_period, with("2147483647", "0", "5"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run_transform, huge_gap, with("10", "2147483647", "5"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run_transform, huge_colour_width, with("10", "0", "2147483647"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run_transform, wrapping_colour_width, with("10", "0", "1073741824"))->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_CAPTURE(run_transform, all_huge, with("2147483647", "2147483647", "2147483647"))->Unit(benchmark::kMillisecond)->UseRealTime();

// Collects the real time per iteration of every run so the ratios can be printed at the end.
class RatioReporter : public benchmark::ConsoleReporter {
public:
    // Only iteration runs with at least one iteration are kept, so repetition aggregates are
    // ignored. A later run of the same name overwrites the earlier one. The runs are still
    // forwarded to the console reporter, so the usual table prints.
    void ReportRuns(const std::vector<Run>& runs) override
    {
        for (const Run& run : runs) {
            if (run.run_type == Run::RT_Iteration && run.iterations > 0) {
                times_[run.benchmark_name()] = run.real_accumulated_time / static_cast<double>(run.iterations);
            }
        }
        ConsoleReporter::ReportRuns(runs);
    }

    // Example: memcpy at 10 ms, defaults at 40 ms and a case at 80 ms prints 8.00 x memcpy and
    // 2.00 x defaults.
    void print_ratios() const
    {
        const auto find = [&](const std::string& name) {
            const auto it = times_.find(name);
            return it == times_.end() ? 0.0 : it->second;
        };
        const double baseline = find("BM_memcpy_pixels/real_time");
        const double defaults = find("run_transform/defaults/real_time");
        // A missing name reads as 0, so if a filter left out the baseline or the defaults, no
        // ratios are printed.
        if (baseline <= 0 || defaults <= 0) {
            return;
        }
        std::printf("\n%-40s %10s %12s %14s\n", "case", "ms", "x memcpy", "x defaults");
        // The rows come out sorted by name, because times_ is a std::map.
        for (const auto& [name, seconds] : times_) {
            std::printf("%-40s %10.2f %12.2f %14.2f\n", name.c_str(), seconds * 1e3, seconds / baseline,
                        seconds / defaults);
        }
    }

private:
    // Seconds of real time per iteration, keyed by the full benchmark name.
    std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv)
{
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Called after every benchmark has run, so the ratio table follows the reporter's own output.
    reporter.print_ratios();
    benchmark::Shutdown();
    return 0;
}
