// Deflate of a PNG picture's filtered rows, in segments that join into one stream.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include <zlib.h>

namespace vospera {

// How the rows that are not repeats are compressed: zlib's level and strategy.
struct DeflateSettings {
    int level = 6;
    int strategy = Z_DEFAULT_STRATEGY;
};

// Compresses the filtered rows (each its filter byte and `row_bytes` − 1 bytes) of one segment of a
// picture into raw deflate data (RFC 1951) that begins and ends on a byte boundary, so that the
// segments of a picture, each compressed on its own (on any thread), join into one stream in
// their order. Only the last segment ends with the final block.
//
// The work goes where the data is not already a run. A row equal to the one above is filtered
// Up, which makes it all zeros, and a run of such rows at least as long as deflate's 32 KiB window
// is written straight as one block of its own, coded for exactly those bytes, without looking at
// them: a row of 3000 pixels costs about a hundred bits (the filter byte, a zero, and
// distance-1 copies of 258 bytes at two bits each, the least deflate allows). Every other row,
// and shorter runs, go through zlib, which starts afresh after each such block (its matches may
// not reach into bytes it was not given) and ends its part before it on a byte boundary (an empty
// stored block, five bytes).
class SegmentDeflater {
public:
    // Allocates zlib's state and the output for a segment of up to `max_rows` rows. Throws the
    // memory error.
    SegmentDeflater(std::size_t row_bytes, std::size_t max_rows, DeflateSettings settings);
    ~SegmentDeflater();
    SegmentDeflater(const SegmentDeflater&) = delete;
    SegmentDeflater& operator=(const SegmentDeflater&) = delete;

    // The memory one deflater takes for segments of up to `max_rows` rows, besides the caller's.
    static std::size_t memory_bound(std::size_t row_bytes, std::size_t max_rows);

    // Starts a segment: its data will follow `front` bytes the caller fills (a chunk's header).
    void begin(std::size_t front);
    // A row that is not a repeat: its filter byte and filtered bytes, `row_bytes` in all.
    void add_row(const std::uint8_t* filtered);
    // `count` rows equal to the one above each: the Up filter byte and zeros.
    void add_repeated_rows(std::size_t count);
    // Ends the segment on a byte boundary; with `last`, its final block ends the stream.
    void finish(bool last);

    // The output: the caller's front bytes, then the segment's data; room remains after it for
    // kTail more bytes (the stream's checksum and the chunk's).
    static constexpr std::size_t kTail = 16;
    std::uint8_t* data() noexcept { return out_.get(); }
    std::size_t size() const noexcept { return size_; }
    // Appends bytes within the room after the data.
    void append(const std::uint8_t* bytes, std::size_t n);

    // Adler-32 of the segment's uncompressed bytes (filter bytes included), and their number: the
    // stream's checksum is made from the segments' in order.
    std::uint32_t adler() const noexcept { return adler_; }
    std::uint64_t raw_bytes() const noexcept { return raw_bytes_; }

private:
    struct Code {
        std::uint32_t bits;  // in the order they are written, first bit lowest
        unsigned count;
    };
    void put(std::uint32_t bits, unsigned count);
    void put(const Code& code) { put(code.bits, code.count); }
    void flush_whole_bytes();
    void align_with_empty_stored_block();
    void write_repeated_rows(bool final);
    void start_region();
    void deflate_bytes(const std::uint8_t* bytes, std::size_t n);
    void deflate_region(int flush);
    void end_region(bool final);
    void plan_repeated_rows();
    void ensure_room(std::size_t n);

    std::size_t row_bytes_;
    DeflateSettings settings_;
    z_stream zlib_{};
    std::unique_ptr<std::uint8_t[]> out_;
    std::size_t capacity_ = 0;
    std::vector<std::uint8_t> zero_row_;  // a repeated row as filtered
    std::size_t size_ = 0;
    std::uint64_t bit_buffer_ = 0;
    unsigned bit_count_ = 0;
    bool in_region_ = false;
    std::size_t pending_repeats_ = 0;
    std::uint32_t adler_ = 1;
    std::uint64_t raw_bytes_ = 0;
    // The block for repeated rows, made once: its header after the first bit, and one row's codes.
    std::vector<Code> repeat_header_;
    std::vector<Code> repeat_row_;
    Code repeat_end_{};
};

}  // namespace vospera
