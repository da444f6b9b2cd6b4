// The raster picture and its painting operations; the colour word TColor.
#pragma once

#include <array>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "pixel_storage.h"

namespace vospera {

// The 32-bit colour word: red in bits 0-7, green in bits 8-15, blue in bits 16-23. The stripe
// colours and the background are computed in it, and it is how a colour table or bit fields are
// read; 24-bit rows, which store blue, green, red bytes, are summed, shown and written straight
// from those bytes where no colour word is needed.
using TColor = std::uint32_t;

// What a read outside the picture yields.
inline constexpr TColor kOutsideColor = 0xFFFFFFFFu;

constexpr TColor rgb(std::uint32_t r, std::uint32_t g, std::uint32_t b)
{
    return (r & 0xFFu) | ((g & 0xFFu) << 8) | ((b & 0xFFu) << 16);
}
constexpr std::uint32_t red_of(TColor c) { return c & 0xFFu; }
constexpr std::uint32_t green_of(TColor c) { return (c >> 8) & 0xFFu; }
constexpr std::uint32_t blue_of(TColor c) { return (c >> 16) & 0xFFu; }

// Channel masks of a 16- or 32-bit picture (in the pixel value as read little-endian).
struct BitFields {
    std::uint32_t red = 0;
    std::uint32_t green = 0;
    std::uint32_t blue = 0;
    std::uint32_t alpha = 0;
    bool operator==(const BitFields&) const = default;
};

// The BMP header fields a picture keeps from the file it was loaded from, so that an unpainted
// picture is written back as it came.
struct FileFields {
    bool top_down = false;
    std::uint32_t compression = 0;  // 0 plain, 3 bit fields (RLE pictures are held decoded)
    std::uint32_t image_size = 0;
    std::int32_t x_pels_per_meter = 0;
    std::int32_t y_pels_per_meter = 0;
    std::uint32_t colours_used = 0;
    std::uint32_t colours_important = 0;
    bool operator==(const FileFields&) const = default;
};

// Bytes of one stored row: width × bits rounded up to whole 32-bit words. Throws the memory error
// when the row cannot be represented.
std::size_t row_stride(std::int64_t width, int bits);

// Bytes of pixel storage a picture of this size and depth takes: what the readers ask the memory
// budget for. Throws the memory error when they cannot be represented.
std::size_t picture_storage_bytes(std::int64_t width, std::int64_t height, int bits);

// The largest pixel storage one picture may have: a quarter of the memory the process may use (the
// machine's physical memory, or its cgroup's limit where smaller, see system_memory.h). The
// program keeps up to three pictures of this size at once (display, source and the copy a save
// takes), and the window converts only the exposed part for the screen. The limit can be set
// (tests and fuzzing do, to be independent of the machine and to keep each run fast); setting 0
// restores the default.
std::size_t picture_byte_limit();
void set_picture_byte_limit(std::size_t bytes);

// A read-only view of a picture's stored bytes; two views are equal when their bytes are.
class ByteView : public std::span<const std::uint8_t> {
public:
    using std::span<const std::uint8_t>::span;
    friend bool operator==(ByteView a, ByteView b);
};

// The raster: width × height pixels in a fixed format (1, 4, 8, 16, 24 or 32 bits per pixel; a
// colour table for 8 bits or fewer; bit-field masks possible for 16 and 32), rows stored top row
// first, each padded to a multiple of 4 bytes. Copies behave as independent values.
//
// Copies share their pixel storage until one of them is painted: every path that can change a
// pixel (the non-const row(), the spans) first gives this picture storage of its own (copy on
// first write). So a copy costs nothing until a transform paints it, and a picture that nobody
// else holds is painted where it lies.
class Picture {
public:
    Picture() = default;

    // A new picture of the given format, every pixel 0. Throws the memory error when the storage
    // cannot or may not be had, and std::invalid_argument on an unsupported depth or negative size.
    Picture(std::int32_t width, std::int32_t height, int bits, std::vector<TColor> palette = {},
            const BitFields* masks = nullptr);

    // As above, but the pixel bytes are unspecified: for a caller that writes every byte of every
    // row next (a reader filling the rows from a file).
    static Picture for_overwrite(std::int32_t width, std::int32_t height, int bits, std::vector<TColor> palette = {},
                                 const BitFields* masks = nullptr);

    Picture(const Picture& other);
    Picture& operator=(const Picture& other);
    // The moved-from picture is left empty (0 × 0, no pixels), as a new one.
    Picture(Picture&& other) noexcept;
    Picture& operator=(Picture&& other) noexcept;

    std::int32_t width() const noexcept { return width_; }
    std::int32_t height() const noexcept { return height_; }
    bool empty() const noexcept { return width_ == 0 || height_ == 0; }
    int bits() const noexcept { return bits_; }
    std::size_t stride() const noexcept { return stride_; }
    const std::vector<TColor>& palette() const noexcept { return palette_; }
    bool has_bitfields() const noexcept { return has_masks_; }
    const BitFields& masks() const noexcept { return masks_; }

    FileFields& file_fields() noexcept { return fields_; }
    const FileFields& file_fields() const noexcept { return fields_; }

    // True once any pixel may have been changed by painting since the picture was made or loaded.
    bool painted() const noexcept { return painted_; }
    void mark_painted() noexcept { painted_ = true; }

    // A compressed (RLE) file is held decoded; until the picture is first painted, saving writes
    // these bytes, the file as it was read.
    const std::vector<std::uint8_t>& original_file() const noexcept;
    void set_original_file(std::vector<std::uint8_t> bytes);

    // Row y for writing: gives the picture storage of its own first, so the pointer stays valid
    // until the picture is next assigned.
    std::uint8_t* row(std::int32_t y)
    {
        unshare();
        return pixels_->data() + static_cast<std::size_t>(y) * stride_;
    }
    const std::uint8_t* row(std::int32_t y) const noexcept
    {
        return pixels_->data() + static_cast<std::size_t>(y) * stride_;
    }
    ByteView pixel_bytes() const noexcept;
    // True while this picture's pixels are stored in the same place as `other`'s.
    bool shares_pixels_with(const Picture& other) const noexcept
    {
        return pixels_ != nullptr && pixels_ == other.pixels_;
    }
    // Gives this picture pixel storage that no other picture holds, copying the pixels if it was
    // shared. Every writing path calls it; it is public for callers that hold on to row pointers.
    // Throws the memory error when the copy cannot be had.
    void unshare()
    {
        if (pixels_ != nullptr && !sole_owner()) {
            copy_pixels();
        }
    }
    // As unshare, for a caller that paints every pixel next (a transform whose paint covers the
    // whole picture): shared pixels are not copied, since they would all be overwritten; only the
    // bytes after each row's last whole pixel are. Until painted, the pixels are unspecified.
    // Throws the memory error when the storage cannot be had.
    void unshare_for_overwrite()
    {
        if (pixels_ != nullptr && !sole_owner()) {
            replace_pixels_for_overwrite();
        }
    }

    // The colour word of the pixel at (x, y); 0xFFFFFFFF for any point outside. Never fails.
    TColor pixel(std::int64_t x, std::int64_t y) const noexcept;
    // Colour words of pixels x0 … x1−1 of row y, all inside the picture.
    void decode_row(std::int32_t y, std::int32_t x0, std::int32_t x1, TColor* out) const noexcept;

    // The stored value a painted colour word becomes on this picture: the colour reduced to what the
    // format holds. Only the low 24 bits of the word count: a word with a non-zero top byte (from a
    // background field outside 0 … 255, or a wrapped cell sum) paints as the colour of its red,
    // green and blue bytes. Safe to call from several threads at once, like every const member.
    std::uint32_t encode(TColor color) const;
    // The colour word a stored value reads back as.
    TColor decode(std::uint32_t stored) const noexcept;

    // Stores `stored` in pixels x0 … x1−1 of row y, clipped to the picture.
    void fill_span(std::int64_t y, std::int64_t x0, std::int64_t x1, std::uint32_t stored);
    // Copies pixels x0 … x1−1 of a row laid out like this picture's rows into row y (all inside).
    void copy_span(const std::uint8_t* source_row, std::int32_t y, std::int32_t x0, std::int32_t x1);
    // The stored value at x of a row buffer laid out like this picture's rows.
    std::uint32_t get_stored(const std::uint8_t* row_buffer, std::int64_t x) const noexcept;
    // Stores a value at x of a row buffer laid out like this picture's rows.
    void put_stored(std::uint8_t* row_buffer, std::int64_t x, std::uint32_t stored) const noexcept;

private:
    struct Channel {
        std::uint32_t shift = 0;
        std::uint32_t width = 0;
        std::uint32_t max = 0;
    };
    enum class Fill { zeros, none };
    Picture(Fill fill, std::int32_t width, std::int32_t height, int bits, std::vector<TColor> palette,
            const BitFields* masks);
    bool sole_owner() const noexcept;
    void copy_pixels();
    void replace_pixels_for_overwrite();
    std::uint32_t nearest_palette_index(TColor color) const;
    void prepare_channels();

    std::int32_t width_ = 0;
    std::int32_t height_ = 0;
    int bits_ = 24;
    std::size_t stride_ = 0;
    std::shared_ptr<PixelStorage> pixels_;  // null while the picture has no bytes
    std::vector<TColor> palette_;
    bool has_masks_ = false;
    BitFields masks_;
    std::array<Channel, 3> channels_{};
    FileFields fields_;
    bool painted_ = false;
    std::shared_ptr<const std::vector<std::uint8_t>> original_file_;  // never changed once set, so shared

    // The last colour reduced to a palette index, as colour << 32 | index: transforms paint many
    // runs in one colour. One atomic word, so that const readers on several threads never see a
    // colour with another colour's index; a colour word here has its top byte 0, so the initial
    // value matches none.
    static constexpr std::uint64_t kNoCachedColour = 0xFFFFFFFF00000000u;
    mutable std::atomic<std::uint64_t> palette_cache_{kNoCachedColour};
};

}  // namespace vospera
