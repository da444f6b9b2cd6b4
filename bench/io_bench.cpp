// Reading and writing an 8000 x 8000 24-bit BMP (192 MB of pixels), each beside a plain read or
// write of the same number of bytes, so the figures compare with what the disk and the kernel
// allow. The save includes what makes it safe: a temporary file, fsync and a rename; the plain
// write does the fsync too.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "bmp_reader.h"
#include "bmp_writer.h"

namespace {

constexpr std::int32_t kSide = 8000;
constexpr std::size_t kChunk = std::size_t{1} << 20;

const std::filesystem::path& folder()
{
    static const std::filesystem::path path = [] {
        auto p = std::filesystem::temp_directory_path() / "vospera-io-bench";
        std::filesystem::create_directories(p);
        return p;
    }();
    return path;
}

// The input file, made once per run: a 24-bit picture with a pattern in every row.
const std::string& input_file()
{
    static const std::string path = [] {
        vospera::Picture picture(kSide, kSide, 24);
        for (std::int32_t y = 0; y < kSide; ++y) {
            std::uint8_t* row = picture.row(y);
            for (std::size_t i = 0; i < static_cast<std::size_t>(kSide) * 3; ++i) {
                row[i] = static_cast<std::uint8_t>((i * 7 + static_cast<std::size_t>(y)) & 0xFF);
            }
        }
        const std::string p = (folder() / "input.bmp").string();
        vospera::save_bmp_file(picture, p);
        return p;
    }();
    return path;
}

std::size_t input_size() { return static_cast<std::size_t>(std::filesystem::file_size(input_file())); }

void BM_ReadBmp(benchmark::State& state)
{
    const std::string& path = input_file();
    for (auto _ : state) {
        vospera::Picture picture = vospera::load_bmp_file(path);
        benchmark::DoNotOptimize(picture.row(0));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_size()));
}

// The same bytes into a freshly allocated buffer, 1 MiB a call.
void BM_PlainRead(benchmark::State& state)
{
    const std::string& path = input_file();
    const std::size_t size = input_size();
    for (auto _ : state) {
        std::vector<std::uint8_t> buffer(size);
        const int fd = ::open(path.c_str(), O_RDONLY);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t got = ::read(fd, buffer.data() + done, std::min(kChunk, size - done));
            if (got <= 0) {
                break;
            }
            done += static_cast<std::size_t>(got);
        }
        ::close(fd);
        benchmark::DoNotOptimize(buffer.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

void BM_SaveBmp(benchmark::State& state)
{
    vospera::Picture picture = vospera::load_bmp_file(input_file());
    picture.mark_painted();  // written from the rows, as after a transform
    const std::string out = (folder() / "saved.bmp").string();
    for (auto _ : state) {
        vospera::save_bmp_file(picture, out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * input_size()));
}

// The same number of bytes written 1 MiB a call into a file that is then fsync'd.
void BM_PlainWrite(benchmark::State& state)
{
    const std::size_t size = input_size();
    const std::vector<std::uint8_t> buffer(size, 0x5A);
    const std::string out = (folder() / "plain.bin").string();
    for (auto _ : state) {
        const int fd = ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        std::size_t done = 0;
        while (done < size) {
            const ssize_t put = ::write(fd, buffer.data() + done, std::min(kChunk, size - done));
            if (put <= 0) {
                break;
            }
            done += static_cast<std::size_t>(put);
        }
        ::fsync(fd);
        ::close(fd);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * size));
}

BENCHMARK(BM_ReadBmp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainRead)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_SaveBmp)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);
BENCHMARK(BM_PlainWrite)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(5);

}  // namespace

BENCHMARK_MAIN();
