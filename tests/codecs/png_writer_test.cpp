// The PNG writer: every picture decodes to its own pixels, by libspng and by zlib's inflate, however
// it is cut into segments and on however many threads; the filters chosen per row; the chunks.
#include <gtest/gtest.h>

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "codec_test_support.h"
#include "error.h"
#include "memory_budget.h"
#include "photo_files.h"
#include "png_codec.h"
#include "spare_threads.h"

namespace vospera {
namespace {

using test::pixels_of;
using namespace std::chrono_literals;

std::vector<std::uint8_t> png_of(const Picture& picture, const PngOptions& options = {},
                                 std::span<const std::uint8_t> profile = {}, const std::string& name = "",
                                 std::span<const std::uint8_t> exif = {})
{
    std::vector<std::uint8_t> bytes;
    write_png(picture, [&bytes](const std::uint8_t* data, std::size_t n) { bytes.insert(bytes.end(), data, data + n); },
              options, profile, name, exif);
    return bytes;
}

struct Chunk {
    std::string type;
    std::vector<std::uint8_t> data;
};

std::uint32_t be32(const std::uint8_t* p)
{
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

// The file's chunks after the signature, each checked against its CRC.
std::vector<Chunk> chunks_of(const std::vector<std::uint8_t>& file)
{
    std::vector<Chunk> chunks;
    std::size_t at = 8;
    while (at + 12 <= file.size()) {
        const std::size_t length = be32(&file[at]);
        if (at + 12 + length > file.size()) {
            ADD_FAILURE() << "a chunk runs past the file's end";
            break;
        }
        const std::uint32_t crc = static_cast<std::uint32_t>(crc32(0, &file[at + 4], static_cast<uInt>(length + 4)));
        EXPECT_EQ(be32(&file[at + 8 + length]), crc) << "CRC of chunk " << chunks.size();
        chunks.push_back({std::string(reinterpret_cast<const char*>(&file[at + 4]), 4),
                          {file.begin() + static_cast<std::ptrdiff_t>(at + 8),
                           file.begin() + static_cast<std::ptrdiff_t>(at + 8 + length)}});
        at += 12 + length;
    }
    EXPECT_EQ(at, file.size()) << "bytes after the last chunk";
    return chunks;
}

// The IDAT chunks' data inflated by zlib, which checks the stream and its Adler-32 as it goes.
std::vector<std::uint8_t> inflated(const std::vector<Chunk>& chunks, std::size_t size)
{
    std::vector<std::uint8_t> stream;
    for (const Chunk& chunk : chunks) {
        if (chunk.type == "IDAT") {
            stream.insert(stream.end(), chunk.data.begin(), chunk.data.end());
        }
    }
    std::vector<std::uint8_t> raw(size + 1);  // one more, to see that nothing follows
    z_stream z{};
    EXPECT_EQ(inflateInit(&z), Z_OK);
    z.next_in = stream.data();
    z.avail_in = static_cast<uInt>(stream.size());
    z.next_out = raw.data();
    z.avail_out = static_cast<uInt>(raw.size());
    const int result = inflate(&z, Z_FINISH);
    EXPECT_EQ(result, Z_STREAM_END) << (z.msg != nullptr ? z.msg : "");
    EXPECT_EQ(z.avail_in, 0u) << "bytes after the stream's end";
    raw.resize(raw.size() - z.avail_out);
    inflateEnd(&z);
    return raw;
}

// A fixed pseudo-random byte sequence.
struct Noise {
    std::uint32_t seed;
    std::uint8_t next()
    {
        seed = seed * 1664525u + 1013904223u;
        return static_cast<std::uint8_t>(seed >> 24);
    }
};

// Rows of the picture as red, green, blue bytes.
std::vector<std::uint8_t> rgb_row(const Picture& picture, std::int32_t y)
{
    std::vector<std::uint8_t> row;
    for (std::int32_t x = 0; x < picture.width(); ++x) {
        const TColor c = picture.pixel(x, y);
        row.insert(row.end(), {static_cast<std::uint8_t>(red_of(c)), static_cast<std::uint8_t>(green_of(c)),
                               static_cast<std::uint8_t>(blue_of(c))});
    }
    return row;
}

// What the batch writes: bands of `period` equal rows, each a row of stripes `width` pixels wide in
// colours that change from stripe to stripe and band to band.
Picture striped(std::int32_t w, std::int32_t h, std::int32_t period, std::int32_t stripe)
{
    Picture p(w, h, 24);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::int32_t x = 0; x < w; ++x) {
            const std::uint32_t cell = static_cast<std::uint32_t>(y / period * 7919 + x / stripe * 104729);
            std::uint8_t* px = p.row(y) + 3 * x;
            px[0] = static_cast<std::uint8_t>(cell * 37 % 251);
            px[1] = static_cast<std::uint8_t>(x / stripe % 2 == 0 ? 0 : cell * 11 % 253);
            px[2] = static_cast<std::uint8_t>(cell % 3 == 0 ? 255 : cell * 5 % 241);
        }
    }
    return p;
}

// One varied first row, and every other row equal to it: one run of repeats.
Picture one_run(std::int32_t w, std::int32_t h)
{
    Picture p(w, h, 24);
    Noise noise{static_cast<std::uint32_t>(w)};
    for (std::size_t b = 0; b < 3 * static_cast<std::size_t>(w); ++b) {
        p.row(0)[b] = noise.next();
    }
    for (std::int32_t y = 1; y < h; ++y) {
        std::memcpy(p.row(y), p.row(0), 3 * static_cast<std::size_t>(w));
    }
    return p;
}

// Rows made for each filter to be the cheapest (65 pixels, so that both the 16-byte and the
// byte-by-byte ways of filtering are used), as kFilterRows says; the first row is noise, and two
// repeated rows come last.
constexpr std::int32_t kFilterWidth = 65;
Picture filter_rows()
{
    Picture p(kFilterWidth, 9, 24);
    Noise noise{99};
    const auto set = [&p](std::int32_t y, std::int32_t x, std::uint8_t r, std::uint8_t g, std::uint8_t b) {
        std::uint8_t* px = p.row(y) + 3 * x;  // blue, green, red
        px[0] = b;
        px[1] = g;
        px[2] = r;
    };
    for (std::int32_t x = 0; x < kFilterWidth; ++x) {
        set(0, x, noise.next(), noise.next(), noise.next());  // noise
        if (x % 8 == 0) {
            set(1, x, 200, 100, 50);  // black with a dot every 8 pixels: Sub would double each dot
        }
        const auto step = static_cast<std::uint8_t>(3 * x);
        set(2, x, step, static_cast<std::uint8_t>(step + 1), static_cast<std::uint8_t>(step + 2));  // Sub: a steady step
        set(3, x, noise.next(), noise.next(), noise.next());  // noise
    }
    for (std::int32_t x = 0; x < kFilterWidth; ++x) {
        // The noise above, brighter by 7: Up leaves all sevens.
        const TColor c = p.pixel(x, 3);
        set(4, x, static_cast<std::uint8_t>(red_of(c) + 7), static_cast<std::uint8_t>(green_of(c) + 7),
            static_cast<std::uint8_t>(blue_of(c) + 7));
        // Left half one colour, right half noise; below it, a steady step on the left (Paeth
        // predicts the left neighbour under a flat row) and the noise repeated on the right (it
        // predicts the one above where the row above is not flat): only Paeth is cheap on both.
        const bool left = x < kFilterWidth / 2;
        if (left) {
            set(5, x, 10, 20, 30);
            const auto step = static_cast<std::uint8_t>(5 * x);
            set(6, x, step, step, step);
        } else {
            const std::uint8_t r = noise.next();
            const std::uint8_t g = noise.next();
            const std::uint8_t b = noise.next();
            set(5, x, r, g, b);
            set(6, x, r, g, b);
        }
    }
    std::memcpy(p.row(7), p.row(6), 3 * kFilterWidth);
    std::memcpy(p.row(8), p.row(6), 3 * kFilterWidth);
    return p;
}
constexpr std::uint8_t kFilterRows[9] = {0xFF, 0, 1, 0xFF, 2, 0xFF, 4, 2, 2};  // 0xFF: any

// A picture of another depth whose stored rows come in bands of three equal rows.
Picture banded(std::int32_t w, std::int32_t h, int bits, std::vector<TColor> palette = {},
               const BitFields* masks = nullptr)
{
    Picture p(w, h, bits, std::move(palette), masks);
    for (std::int32_t y = 0; y < h; ++y) {
        for (std::size_t b = 0; b < p.stride(); ++b) {
            p.row(y)[b] = static_cast<std::uint8_t>(37 * (y / 3) + 11 * static_cast<std::int32_t>(b) + 5);
        }
    }
    return p;
}

struct Case {
    std::string name;
    Picture picture;
    bool metadata = false;
};

std::vector<Case> cases()
{
    const std::vector<TColor> grey = {rgb(0, 0, 0), rgb(255, 255, 255)};
    const std::vector<TColor> sixteen = {rgb(9, 9, 9), rgb(200, 100, 0), rgb(0, 1, 2), rgb(3, 4, 5),
                                         rgb(250, 5, 77), rgb(6, 7, 8), rgb(1, 200, 3), rgb(40, 50, 60),
                                         rgb(0, 0, 255), rgb(10, 11, 12), rgb(13, 14, 15), rgb(16, 17, 18),
                                         rgb(19, 20, 21), rgb(22, 23, 24), rgb(25, 26, 27), rgb(28, 29, 30)};
    std::vector<TColor> many;
    for (std::uint32_t i = 0; i < 256; ++i) {
        many.push_back(rgb(i, 255 - i, i * 7));
    }
    const BitFields shifted{0xFF000000u, 0x00FF0000u, 0x0000FF00u, 0};
    Picture photo_like = test::distinct_picture(61, 47);
    photo_like.file_fields().x_pels_per_meter = 2835;
    photo_like.file_fields().y_pels_per_meter = 3780;
    return {
        {"every filter", filter_rows()},
        // Runs shorter than deflate's window go through zlib with the rows around them.
        {"stripes, short runs", striped(101, 90, 10, 5)},
        // Runs of 32 KiB and more are written as blocks of their own; a run ends the picture.
        {"stripes, long runs", striped(1000, 120, 12, 5)},
        {"stripes, odd period, gap-like rows", striped(333, 140, 37, 3)},
        // Long runs that segments of 100000 bytes cut, ending segments with them.
        {"stripes, long runs across segments", striped(1000, 200, 40, 5)},
        // The long run's zeros fall into 258-byte copies with a remainder of 1 (folded into two
        // copies), of 256, of 4 with no full copy, and of 1 with no copy at all.
        {"one run, 87 wide", one_run(87, 200)},
        {"one run, 86 wide", one_run(86, 200)},
        {"one run, 2 wide", one_run(2, 6000)},
        {"one run, 1 wide", one_run(1, 9000)},
        {"one pixel", one_run(1, 1)},
        {"no repeats, with metadata", photo_like, true},
        {"1 bit", banded(803, 90, 1, grey)},
        {"4 bits", banded(301, 60, 4, sixteen)},
        {"8 bits", banded(517, 70, 8, many)},
        {"16 bits", banded(299, 80, 16)},
        {"32 bits", banded(211, 90, 32)},
        {"32 bits with bit fields", banded(211, 90, 32, {}, &shifted), true},
    };
}

// Segments of the default size; of a single row each; of three rows; of 10000 and of 100000
// bytes, which end segments inside runs and between them, after short runs and after long ones.
std::vector<std::size_t> segment_sizes(const Picture& picture)
{
    const std::size_t row = 1 + 3 * static_cast<std::size_t>(picture.width());
    return {0, 1, 3 * row, 10000, 100000};
}

TEST(PngWriter, EveryPictureDecodesToItsPixelsInEverySegmentation)
{
    const std::vector<std::uint8_t> profile = test::fake_profile(3000);
    const std::vector<std::uint8_t> exif = test::camera_exif(1, true).block;
    for (const Case& c : cases()) {
        for (const std::size_t segment_bytes : segment_sizes(c.picture)) {
            SCOPED_TRACE(c.name + ", segments of " + std::to_string(segment_bytes) + " bytes");
            PngOptions options;
            options.segment_bytes = segment_bytes;
            const std::vector<std::uint8_t> file =
                c.metadata ? png_of(c.picture, options, profile, "Display P3", exif) : png_of(c.picture, options);

            // libspng's reading.
            ReadReport report;
            const Picture read = decode_png(file.data(), file.size(), &report);
            ASSERT_EQ(read.width(), c.picture.width());
            ASSERT_EQ(read.height(), c.picture.height());
            EXPECT_TRUE(pixels_of(read) == pixels_of(c.picture));
            EXPECT_EQ(read.file_fields().x_pels_per_meter, c.picture.file_fields().x_pels_per_meter);
            EXPECT_EQ(read.file_fields().y_pels_per_meter, c.picture.file_fields().y_pels_per_meter);
            EXPECT_TRUE(report.icc_profile == (c.metadata ? profile : std::vector<std::uint8_t>{}));
            EXPECT_TRUE(report.exif == (c.metadata ? exif : std::vector<std::uint8_t>{}));

            // The chunks in order, one IDAT for each segment, and zlib's reading of the pixel
            // data: each row its filter byte and the row, each repeated row Up and zeros.
            const std::vector<Chunk> chunks = chunks_of(file);
            std::vector<std::string> types;
            for (const Chunk& chunk : chunks) {
                if (types.empty() || chunk.type != "IDAT" || types.back() != "IDAT") {
                    types.push_back(chunk.type);
                }
            }
            const bool resolution = c.picture.file_fields().x_pels_per_meter > 0;
            std::vector<std::string> expected_types = {"IHDR", "IDAT", "IEND"};
            if (c.metadata) {
                expected_types = {"IHDR", "iCCP", "pHYs", "eXIf", "IDAT", "IEND"};
            }
            if (!resolution) {
                std::erase(expected_types, "pHYs");
            }
            EXPECT_TRUE(types == expected_types) << types.size() << " kinds of chunk";
            const std::size_t row_bytes = 1 + 3 * static_cast<std::size_t>(c.picture.width());
            const std::size_t rows_a_segment =
                std::max<std::size_t>(1, (segment_bytes != 0 ? segment_bytes : kPngSegmentBytes) / row_bytes);
            const auto height = static_cast<std::size_t>(c.picture.height());
            EXPECT_EQ(std::count_if(chunks.begin(), chunks.end(), [](const Chunk& k) { return k.type == "IDAT"; }),
                      static_cast<std::ptrdiff_t>((height + rows_a_segment - 1) / rows_a_segment));
            const std::vector<std::uint8_t> raw = inflated(chunks, row_bytes * height);
            ASSERT_EQ(raw.size(), row_bytes * height);
            for (std::size_t y = 1; y < height && c.picture.bits() == 24; ++y) {
                const auto row = static_cast<std::int32_t>(y);
                if (rgb_row(c.picture, row) == rgb_row(c.picture, row - 1)) {
                    const std::uint8_t* filtered = &raw[y * row_bytes];
                    EXPECT_EQ(filtered[0], 2) << "row " << y;
                    EXPECT_TRUE(std::all_of(filtered + 1, filtered + row_bytes, [](std::uint8_t b) { return b == 0; }))
                        << "row " << y;
                }
            }
        }
    }
}

TEST(PngWriter, EachRowGetsTheFilterThatSuitsIt)
{
    const Picture picture = filter_rows();
    const std::vector<std::uint8_t> file = png_of(picture);
    const std::size_t row_bytes = 1 + 3 * kFilterWidth;
    const std::vector<std::uint8_t> raw = inflated(chunks_of(file), row_bytes * 9);
    ASSERT_EQ(raw.size(), row_bytes * 9);
    for (std::size_t y = 0; y < 9; ++y) {
        if (kFilterRows[y] != 0xFF) {
            EXPECT_EQ(int{raw[y * row_bytes]}, int{kFilterRows[y]}) << "row " << y;
        }
    }
    EXPECT_TRUE(pixels_of(decode_png(file.data(), file.size())) == pixels_of(picture));
}

// Runs `write` on this thread while `spares` other threads of a batch, with no file left, wait in
// `spare` with accounts in `budget`; then this thread, the batch's last worker, ends their wait.
void with_spare_threads(unsigned spares, MemoryBudget& budget, const std::function<void(SpareThreads&)>& write)
{
    SpareThreads spare(spares + 1);
    std::vector<std::thread> threads;
    for (unsigned t = 0; t < spares; ++t) {
        threads.emplace_back([&] {
            MemoryBudget::Account account(budget);
            spare.serve(account);
        });
    }
    while (spare.idle() < spares) {
        std::this_thread::sleep_for(1ms);
    }
    write(spare);
    MemoryBudget::Account account(budget);
    spare.serve(account);
    for (std::thread& t : threads) {
        t.join();
    }
}

// What the sink saw: the bytes, which threads gave them, and the budget's use meanwhile.
struct SinkLog {
    std::mutex mutex;
    std::vector<std::uint8_t> bytes;
    std::set<std::thread::id> threads;
    std::size_t most_in_use = 0;
};

ByteSink logging_sink(SinkLog& log, const MemoryBudget& budget)
{
    return [&log, &budget](const std::uint8_t* data, std::size_t n) {
        const std::lock_guard lock(log.mutex);
        log.bytes.insert(log.bytes.end(), data, data + n);
        log.threads.insert(std::this_thread::get_id());
        log.most_in_use = std::max(log.most_in_use, budget.in_use());
        // Slow enough that the lent threads take segments while this one writes.
        std::this_thread::sleep_for(1ms);
    };
}

TEST(PngWriter, LentThreadsWriteTheSameFileByteForByte)
{
    const std::vector<std::uint8_t> profile = test::fake_profile(500);
    for (const Case& c : cases()) {
        SCOPED_TRACE(c.name);
        // About twenty segments, whose writing the sink slows down.
        PngOptions options;
        options.segment_bytes = (1 + 3 * static_cast<std::size_t>(c.picture.width())) *
                                static_cast<std::size_t>(c.picture.height()) / 20;
        const std::vector<std::uint8_t> alone = png_of(c.picture, options, profile);
        for (const unsigned spares : {1u, 3u}) {
            SCOPED_TRACE(std::to_string(spares) + " lent threads");
            MemoryBudget budget(std::size_t{1} << 30);
            SinkLog log;
            with_spare_threads(spares, budget, [&](SpareThreads& spare) {
                options.helpers = &spare;
                write_png(c.picture, logging_sink(log, budget), options, profile);
            });
            EXPECT_TRUE(log.bytes == alone);
            if (c.picture.height() >= 20) {
                EXPECT_GT(log.threads.size(), 1u) << "no lent thread wrote a segment";
            }
        }
    }
}

TEST(PngWriter, ALentThreadHelpsOnlyWithItsSegmentMemoryAdmitted)
{
    const Picture picture = striped(400, 300, 12, 5);
    PngOptions options;
    options.segment_bytes = 1;
    const std::size_t need = png_segment_memory(picture.width(), options);
    const std::vector<std::uint8_t> alone = png_of(picture, options);
    for (const bool room : {true, false}) {
        SCOPED_TRACE(room ? "room for one segment's memory" : "a byte too little");
        MemoryBudget budget(room ? need : need - 1);
        SinkLog log;
        with_spare_threads(1, budget, [&](SpareThreads& spare) {
            options.helpers = &spare;
            write_png(picture, logging_sink(log, budget), options);
        });
        EXPECT_TRUE(log.bytes == alone);
        EXPECT_EQ(log.threads.size(), room ? 2u : 1u);
        EXPECT_EQ(log.most_in_use, room ? need : 0u) << "have " << log.most_in_use << ", want " << (room ? need : 0);
        EXPECT_EQ(budget.in_use(), 0u);
    }
}

TEST(PngWriter, AWriteFailureOnALentThreadReachesTheCaller)
{
    const Picture picture = striped(400, 300, 12, 5);
    PngOptions options;
    options.segment_bytes = 1;
    MemoryBudget budget(std::size_t{1} << 30);
    const std::thread::id caller = std::this_thread::get_id();
    std::atomic<int> written{0};
    with_spare_threads(1, budget, [&](SpareThreads& spare) {
        options.helpers = &spare;
        const ByteSink full_device = [&](const std::uint8_t*, std::size_t) {
            if (std::this_thread::get_id() != caller && ++written > 3) {
                throw Error(Error::Kind::write, kWriteErrorMessage);
            }
            std::this_thread::sleep_for(1ms);
        };
        try {
            write_png(picture, full_device, options);
            ADD_FAILURE() << "the write did not fail";
        } catch (const Error& e) {
            EXPECT_STREQ(e.what(), kWriteErrorMessage);
        }
    });
    EXPECT_GT(written.load(), 3);
}

}  // namespace
}  // namespace vospera
