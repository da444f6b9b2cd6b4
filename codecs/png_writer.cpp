// Writes 24-bit PNG: the chunks, and the picture's rows filtered and compressed in segments on the
// caller's thread and on any the batch lends.
#include "png_writer.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <mutex>
#include <utility>
#include <vector>

#include "error.h"
#include "png_row_filter.h"
#include "segment_deflater.h"
#include "spare_threads.h"

namespace vospera {

namespace {

constexpr std::uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
constexpr std::size_t kChunkFront = 8;  // length and type
constexpr std::size_t kZlibHeader = 2;
// The longest keyword PNG allows, the profile's name.
constexpr std::size_t kLongestKeyword = 79;

void put_be32(std::uint8_t* at, std::uint32_t v)
{
    at[0] = static_cast<std::uint8_t>(v >> 24);
    at[1] = static_cast<std::uint8_t>(v >> 16);
    at[2] = static_cast<std::uint8_t>(v >> 8);
    at[3] = static_cast<std::uint8_t>(v);
}

void append_be32(std::vector<std::uint8_t>& out, std::uint32_t v)
{
    std::uint8_t bytes[4];
    put_be32(bytes, v);
    out.insert(out.end(), bytes, bytes + 4);
}

// A chunk's CRC covers its type and data.
std::uint32_t chunk_crc(const std::uint8_t* type_and_data, std::size_t n)
{
    return static_cast<std::uint32_t>(crc32_z(crc32_z(0, nullptr, 0), type_and_data, n));
}

void append_chunk(std::vector<std::uint8_t>& out, const char* type, std::span<const std::uint8_t> data)
{
    append_be32(out, static_cast<std::uint32_t>(data.size()));
    const std::size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    append_be32(out, chunk_crc(out.data() + start, out.size() - start));
}

[[noreturn]] void throw_write_error(const char* reason)
{
    throw Error(Error::Kind::write, Message{MessageId::write_error_because, {reason}});
}

// A PNG keyword: 1 … 79 printable Latin-1 characters, no space at either end or two together.
bool is_keyword(const std::string& name)
{
    if (name.empty() || name.size() > kLongestKeyword || name.front() == ' ' || name.back() == ' ' ||
        name.find("  ") != std::string::npos) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return (u >= 32 && u <= 126) || u >= 161;
    });
}

// Everything before the pixels: the signature, IHDR, and the resolution, profile and EXIF chunks,
// in the order the writer has always written them.
std::vector<std::uint8_t> header_chunks(const Picture& picture, std::span<const std::uint8_t> icc_profile,
                                        const std::string& icc_name, std::span<const std::uint8_t> exif)
{
    std::vector<std::uint8_t> out(kSignature, kSignature + sizeof kSignature);
    std::vector<std::uint8_t> ihdr;
    append_be32(ihdr, static_cast<std::uint32_t>(picture.width()));
    append_be32(ihdr, static_cast<std::uint32_t>(picture.height()));
    ihdr.insert(ihdr.end(), {8, 2, 0, 0, 0});  // 8 bits, RGB, deflate, adaptive filters, not interlaced
    append_chunk(out, "IHDR", ihdr);
    if (!icc_profile.empty()) {
        const std::string name = icc_name.empty() ? "ICC profile" : icc_name;
        if (!is_keyword(name)) {
            throw_write_error("the ICC profile's name is not a PNG keyword");
        }
        std::vector<std::uint8_t> iccp(name.begin(), name.end());
        iccp.push_back(0);
        iccp.push_back(0);  // deflate
        const std::size_t front = iccp.size();
        uLongf packed = compressBound(static_cast<uLong>(icc_profile.size()));
        iccp.resize(front + packed);
        if (compress2(iccp.data() + front, &packed, icc_profile.data(), static_cast<uLong>(icc_profile.size()),
                      Z_DEFAULT_COMPRESSION) != Z_OK) {
            throw_memory_error();
        }
        iccp.resize(front + packed);
        append_chunk(out, "iCCP", iccp);
    }
    const FileFields& fields = picture.file_fields();
    if (fields.x_pels_per_meter > 0 && fields.y_pels_per_meter > 0) {
        std::vector<std::uint8_t> phys;
        append_be32(phys, static_cast<std::uint32_t>(fields.x_pels_per_meter));
        append_be32(phys, static_cast<std::uint32_t>(fields.y_pels_per_meter));
        phys.push_back(1);  // per metre
        append_chunk(out, "pHYs", phys);
    }
    if (!exif.empty()) {
        append_chunk(out, "eXIf", exif);
    }
    return out;
}

// The picture's rows as PNG's 8-bit RGB.
class RgbRows {
public:
    explicit RgbRows(const Picture& picture)
        : picture_(picture),
          width_(static_cast<std::size_t>(picture.width())),
          // 24-bit rows, and 32-bit rows without bit fields, hold blue, green, red bytes: the PNG
          // row is those bytes in the other order. Pictures of the other depths go through the
          // colour words, which resolve colour tables and bit fields.
          byte_pixel_(picture.bits() == 24 ? 3 : picture.bits() == 32 && !picture.has_bitfields() ? 4 : 0),
          stored_bytes_((width_ * static_cast<std::size_t>(picture.bits()) + 7) / 8)
    {
    }

    std::size_t width() const noexcept { return width_; }
    bool needs_colours() const noexcept { return byte_pixel_ == 0; }

    // Row y's stored bytes are those of the row above: then so are its pixels. (Pixels can also be
    // equal with different stored bytes, in a byte left unused; such a row is only compressed.)
    bool repeats(std::int32_t y) const noexcept
    {
        return std::memcmp(picture_.row(y), picture_.row(y - 1), stored_bytes_) == 0;
    }

    // Row y as red, green, blue bytes; `colours` holds a row of colour words where needed.
    void convert(std::int32_t y, std::uint8_t* rgb, TColor* colours) const noexcept
    {
        if (byte_pixel_ != 0) {
            const std::uint8_t* p = picture_.row(y);
            for (std::size_t x = 0; x < width_; ++x, p += byte_pixel_, rgb += 3) {
                rgb[0] = p[2];
                rgb[1] = p[1];
                rgb[2] = p[0];
            }
            return;
        }
        picture_.decode_row(y, 0, picture_.width(), colours);
        for (std::size_t x = 0; x < width_; ++x, rgb += 3) {
            rgb[0] = static_cast<std::uint8_t>(red_of(colours[x]));
            rgb[1] = static_cast<std::uint8_t>(green_of(colours[x]));
            rgb[2] = static_cast<std::uint8_t>(blue_of(colours[x]));
        }
    }

private:
    const Picture& picture_;
    std::size_t width_;
    std::size_t byte_pixel_;
    std::size_t stored_bytes_;
};

// How a picture's rows fall into segments.
struct Segments {
    std::size_t row_bytes;  // a filtered row: its filter byte and 3 bytes a pixel
    std::size_t rows;       // in each segment but perhaps the last
    std::size_t count;
};

Segments segments_of(const Picture& picture, const PngOptions& options)
{
    const std::size_t row_bytes = 1 + 3 * static_cast<std::size_t>(picture.width());
    const std::size_t bytes = options.segment_bytes != 0 ? options.segment_bytes : kPngSegmentBytes;
    const std::size_t rows = std::max<std::size_t>(1, bytes / row_bytes);
    const auto height = static_cast<std::size_t>(picture.height());
    return {row_bytes, rows, (height + rows - 1) / rows};
}

// Which rows repeat the row above, read once for the level and the segments.
std::vector<bool> repeated_rows(const RgbRows& rows, std::int32_t height)
{
    std::vector<bool> repeated(static_cast<std::size_t>(height), false);
    for (std::int32_t y = 1; y < height; ++y) {
        repeated[static_cast<std::size_t>(y)] = rows.repeats(y);
    }
    return repeated;
}

// zlib's level for the rows that are not repeats, chosen per picture by how many bytes it is given:
// up to kSmallZlibInput its time is small whatever the level, and level 3 would make a small
// striped picture's file up to a quarter larger than level 6 does; beyond it, level 3, which takes
// half level 6's time, and on the benchmark's photographs still makes smaller files than the
// writer made at level 6 before it wrote repeated rows itself.
DeflateSettings deflate_settings(const std::vector<bool>& repeated, std::size_t row_bytes, const PngOptions& options)
{
    DeflateSettings settings;
    if (options.compression_level != 0) {
        settings.level = options.compression_level;
        return settings;
    }
    constexpr std::size_t kSmallZlibInput = std::size_t{1} << 20;
    const auto new_rows = static_cast<std::size_t>(std::count(repeated.begin(), repeated.end(), false));
    settings.level = new_rows > kSmallZlibInput / row_bytes ? 3 : 6;
    return settings;
}

// One thread's means to compress segments: zlib's state, the output, and its rows.
class SegmentWorker {
public:
    SegmentWorker(const RgbRows& rows, const std::vector<bool>& repeated, const Segments& segments,
                  DeflateSettings settings)
        : rows_(rows),
          repeated_(repeated),
          segments_(segments),
          deflater_(segments.row_bytes, segments.rows, settings),
          rgb_(3 * rows.width()),
          above_(3 * rows.width()),
          filtered_(segments.row_bytes),
          colours_(rows.needs_colours() ? rows.width() : 0)
    {
    }

    // Compresses segment `index` into an IDAT chunk, complete but for its length and CRC (and,
    // in the last segment, the stream's checksum before them).
    SegmentDeflater& compress(std::size_t index, std::int32_t height)
    {
        const auto first = static_cast<std::int32_t>(index * segments_.rows);
        const auto end = static_cast<std::int32_t>(std::min<std::size_t>((index + 1) * segments_.rows,
                                                                          static_cast<std::size_t>(height)));
        deflater_.begin(kChunkFront + (index == 0 ? kZlibHeader : 0));
        // The row above the segment's first, which its filters look at; zeros above the picture.
        if (first > 0) {
            rows_.convert(first - 1, above_.data(), colours_.data());
        } else {
            std::fill(above_.begin(), above_.end(), std::uint8_t{0});
        }
        std::size_t repeats = 0;
        for (std::int32_t y = first; y < end; ++y) {
            if (repeated_[static_cast<std::size_t>(y)]) {
                ++repeats;  // above_ still holds its pixels
                continue;
            }
            deflater_.add_repeated_rows(std::exchange(repeats, 0));
            rows_.convert(y, rgb_.data(), colours_.data());
            filter_row(rgb_.data(), above_.data(), rgb_.size(), filtered_.data());
            deflater_.add_row(filtered_.data());
            rgb_.swap(above_);
        }
        deflater_.add_repeated_rows(repeats);
        deflater_.finish(static_cast<std::size_t>(end) == static_cast<std::size_t>(height));
        std::uint8_t* chunk = deflater_.data();
        std::memcpy(chunk + 4, "IDAT", 4);
        if (index == 0) {
            chunk[kChunkFront] = 0x78;  // deflate with a 32 KiB window
            chunk[kChunkFront + 1] = 0x01;  // no dictionary; the check makes the pair a multiple of 31
        }
        return deflater_;
    }

private:
    const RgbRows& rows_;
    const std::vector<bool>& repeated_;
    Segments segments_;
    SegmentDeflater deflater_;
    std::vector<std::uint8_t> rgb_;
    std::vector<std::uint8_t> above_;
    std::vector<std::uint8_t> filtered_;
    std::vector<TColor> colours_;
};

std::size_t worker_memory(std::size_t width, const Segments& segments)
{
    // The deflater, and four rows: the row, the one above, the filtered row, the colour words.
    return SegmentDeflater::memory_bound(segments.row_bytes, segments.rows) + 3 * segments.row_bytes +
           width * sizeof(TColor);
}

// The state the threads compressing one picture share. Segments are taken in order; each thread
// writes its own segment when the ones before it are written (its turn), and carries the stream's
// checksum on to it.
struct SharedWrite {
    SharedWrite(const RgbRows& rows_, const std::vector<bool>& repeated_, Segments segments_, DeflateSettings settings_,
                std::int32_t height_, const ByteSink& sink_)
        : rows(rows_), repeated(repeated_), segments(segments_), settings(settings_), height(height_), sink(sink_)
    {
    }
    const RgbRows& rows;
    const std::vector<bool>& repeated;
    const Segments segments;
    const DeflateSettings settings;
    const std::int32_t height;
    const ByteSink& sink;
    std::atomic<std::size_t> next{0};
    std::atomic<bool> failed{false};
    std::mutex mutex;
    std::condition_variable turn_passed;
    std::size_t turn = 0;           // the segment to be written next
    std::uint32_t adler = 1;        // of the segments written; the one whose turn it is updates it
    std::exception_ptr failure;     // the first failure, which ends the write
};

// Compresses and writes segments until none is left, or another thread failed. `before_each` runs
// before each segment is taken (the caller's thread lends more threads there).
template <typename BeforeEach>
void run_segments(SharedWrite& shared, SegmentWorker& worker, BeforeEach before_each)
{
    for (;;) {
        before_each();
        const std::size_t index = shared.next++;
        if (index >= shared.segments.count || shared.failed) {
            return;
        }
        try {
            SegmentDeflater& chunk = worker.compress(index, shared.height);
            const bool last = index + 1 == shared.segments.count;
            {
                std::unique_lock lock(shared.mutex);
                shared.turn_passed.wait(lock, [&] { return shared.turn == index || shared.failed; });
                if (shared.failed) {
                    return;
                }
            }
            // This thread's turn: nobody else reads or writes the checksum or the sink until it
            // passes the turn on.
            shared.adler = static_cast<std::uint32_t>(
                adler32_combine64(shared.adler, chunk.adler(), static_cast<z_off64_t>(chunk.raw_bytes())));
            if (last) {
                std::uint8_t trailer[4];
                put_be32(trailer, shared.adler);
                chunk.append(trailer, sizeof trailer);
            }
            const std::size_t data_size = chunk.size() - kChunkFront;
            put_be32(chunk.data(), static_cast<std::uint32_t>(data_size));
            std::uint8_t crc[4];
            put_be32(crc, chunk_crc(chunk.data() + 4, data_size + 4));
            chunk.append(crc, sizeof crc);
            shared.sink(chunk.data(), chunk.size());
            {
                const std::lock_guard lock(shared.mutex);
                ++shared.turn;
            }
            shared.turn_passed.notify_all();
        } catch (...) {
            {
                const std::lock_guard lock(shared.mutex);
                if (!shared.failure) {
                    shared.failure = std::current_exception();
                }
                shared.failed = true;
            }
            shared.turn_passed.notify_all();
            return;
        }
    }
}

}  // namespace

std::size_t png_segment_memory(std::int32_t width, const PngOptions& options)
{
    const std::size_t row_bytes = 1 + 3 * static_cast<std::size_t>(width);
    const std::size_t bytes = options.segment_bytes != 0 ? options.segment_bytes : kPngSegmentBytes;
    const Segments segments{row_bytes, std::max<std::size_t>(1, bytes / row_bytes), 1};
    return worker_memory(static_cast<std::size_t>(width), segments);
}

void write_png(const Picture& picture, const ByteSink& sink, const PngOptions& options,
               std::span<const std::uint8_t> icc_profile, const std::string& icc_name,
               std::span<const std::uint8_t> exif)
{
    if (picture.empty()) {
        throw Error(Error::Kind::write, Message{MessageId::empty_png});
    }
    const std::vector<std::uint8_t> header = header_chunks(picture, icc_profile, icc_name, exif);
    sink(header.data(), header.size());

    const RgbRows rows(picture);
    const Segments segments = segments_of(picture, options);
    const std::vector<bool> repeated = repeated_rows(rows, picture.height());
    SharedWrite shared(rows, repeated, segments, deflate_settings(repeated, segments.row_bytes, options),
                       picture.height(), sink);
    // The loans end before the shared state goes: each waits for the threads it lent.
    std::vector<SpareThreads::Loan> loans;
    const std::size_t helper_memory = worker_memory(rows.width(), segments);
    const auto lend_idle_threads = [&] {
        if (options.helpers == nullptr || options.helpers->idle() == 0) {
            return;
        }
        const std::size_t taken = std::min(shared.next.load(), segments.count);
        const std::size_t left = segments.count - taken;
        if (left < 2) {
            return;
        }
        // A lent thread that cannot have its memory, or its zlib, simply does not help.
        loans.push_back(options.helpers->lend(static_cast<unsigned>(std::min<std::size_t>(left - 1, 1024)),
                                              helper_memory, [&shared] {
                                                  try {
                                                      SegmentWorker worker(shared.rows, shared.repeated,
                                                                           shared.segments, shared.settings);
                                                      run_segments(shared, worker, [] {});
                                                  } catch (...) {
                                                  }
                                              }));
    };
    SegmentWorker worker(rows, repeated, segments, shared.settings);
    run_segments(shared, worker, lend_idle_threads);
    loans.clear();
    if (shared.failure) {
        std::rethrow_exception(shared.failure);
    }
    static constexpr std::uint8_t kEnd[12] = {0, 0, 0, 0, 'I', 'E', 'N', 'D', 0xAE, 0x42, 0x60, 0x82};
    sink(kEnd, sizeof kEnd);
}

}  // namespace vospera
