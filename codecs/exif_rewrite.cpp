// The EXIF block of an output, rewritten in place from the photograph's: see exif_rewrite.h. The
// block is untrusted input, so every directory, value and thumbnail range is checked against its
// end before it is read, directories may not overlap one another or the header (so that rewriting
// one never changes another), and only the directories the rewrite needs are followed, each once
// (fuzz/exif_rewrite_fuzz.cpp).
#include "exif_rewrite.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <optional>
#include <set>
#include <utility>

namespace vospera {

namespace {

constexpr std::uint16_t kOrientationTag = 0x0112;
constexpr std::uint16_t kExifDirectoryTag = 0x8769;
constexpr std::uint16_t kGpsDirectoryTag = 0x8825;
constexpr std::uint16_t kInteroperabilityDirectoryTag = 0xA005;
constexpr std::uint16_t kPixelWidthTag = 0xA002;
constexpr std::uint16_t kPixelHeightTag = 0xA003;
constexpr std::uint16_t kThumbnailOffsetTag = 0x0201;
constexpr std::uint16_t kThumbnailLengthTag = 0x0202;
constexpr std::uint16_t kStripOffsetsTag = 0x0111;
constexpr std::uint16_t kStripByteCountsTag = 0x0117;

constexpr std::uint16_t kTypeShort = 3;
constexpr std::uint16_t kTypeLong = 4;
constexpr std::uint16_t kTypeIfd = 13;

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kEntrySize = 12;
// Directories after the first that are looked at to find the thumbnail's bytes; cameras write one.
constexpr std::size_t kMostDroppedDirectories = 16;

// The bytes of one value of a TIFF field type; 0 for a type the format does not define, whose
// values cannot be found and are left as they are.
std::uint64_t type_size(std::uint16_t type)
{
    switch (type) {
    case 1: case 2: case 6: case 7: return 1;   // BYTE, ASCII, SBYTE, UNDEFINED
    case 3: case 8: return 2;                   // SHORT, SSHORT
    case 4: case 9: case 11: case 13: return 4; // LONG, SLONG, FLOAT, IFD
    case 5: case 10: case 12: return 8;         // RATIONAL, SRATIONAL, DOUBLE
    default: return 0;
    }
}

enum class Directory { first, exif, gps, interoperability };

class Rewrite {
public:
    Rewrite(std::span<const std::uint8_t> in, bool big_endian)
        : in_(in), out_(in.begin(), in.end()), kept_(in.size()), dropped_(in.size()), big_endian_(big_endian)
    {
        mark(kept_, 0, kHeaderSize);
        directories_.emplace_back(0, kHeaderSize);
    }

    // Keeps the directory at `at` with the entries that can be kept, rewritten. False when it does
    // not lie wholly in the block or overlaps another directory.
    bool keep_directory(std::uint64_t at, Directory kind, std::uint32_t width, std::uint32_t height)
    {
        if (!inside(at, 2)) {
            return false;
        }
        const std::size_t count = u16(in_, at);
        const std::uint64_t size = 2 + count * kEntrySize + 4;
        if (!inside(at, size) || overlaps_directory(at, size)) {
            return false;
        }
        directories_.emplace_back(at, size);
        if (kind == Directory::first) {
            first_next_ = u32(in_, at + 2 + count * kEntrySize);
        }
        std::vector<std::array<std::uint8_t, kEntrySize>> entries;
        for (std::size_t i = 0; i < count; ++i) {
            const std::size_t entry = static_cast<std::size_t>(at) + 2 + i * kEntrySize;
            std::array<std::uint8_t, kEntrySize> bytes{};
            std::memcpy(bytes.data(), in_.data() + entry, kEntrySize);
            if (keep_entry(bytes, kind, width, height)) {
                entries.push_back(bytes);
            }
        }
        // The kept entries in their order, the link to a next directory cleared (only the first
        // directory's would lead anywhere: to the thumbnail), and the entries' freed room zeroed.
        const auto start = static_cast<std::size_t>(at);
        put16(start, static_cast<std::uint16_t>(entries.size()));
        for (std::size_t i = 0; i < entries.size(); ++i) {
            std::memcpy(out_.data() + start + 2 + i * kEntrySize, entries[i].data(), kEntrySize);
        }
        const std::size_t used = 2 + entries.size() * kEntrySize + 4;
        std::fill(out_.begin() + static_cast<std::ptrdiff_t>(start + used - 4),
                  out_.begin() + static_cast<std::ptrdiff_t>(start + size), std::uint8_t{0});
        mark(kept_, start, used);
        for (const auto& bytes : entries) {
            if (const auto value = out_of_line_value(bytes)) {
                mark(kept_, value->first, value->second);
            }
        }
        return true;
    }

    // Marks the directories the first one linked to (the thumbnail's) and the bytes they point to
    // as dropped.
    void drop_linked_directories()
    {
        std::set<std::uint32_t> seen;
        for (std::uint32_t at = first_next_; at != 0 && seen.size() < kMostDroppedDirectories && seen.insert(at).second;) {
            if (!inside(at, 2)) {
                return;
            }
            const std::size_t count = u16(in_, at);
            const std::uint64_t size = 2 + count * kEntrySize + 4;
            if (!inside(at, size)) {
                return;
            }
            mark(dropped_, at, size);
            std::uint64_t thumbnail_at = 0;
            std::uint64_t thumbnail_length = 0;
            const std::array<std::uint8_t, kEntrySize>* strip_offsets = nullptr;
            const std::array<std::uint8_t, kEntrySize>* strip_lengths = nullptr;
            std::vector<std::array<std::uint8_t, kEntrySize>> entries(count);
            for (std::size_t i = 0; i < count; ++i) {
                auto& bytes = entries[i];
                std::memcpy(bytes.data(), in_.data() + at + 2 + i * kEntrySize, kEntrySize);
                if (const auto value = out_of_line_value(bytes)) {
                    mark(dropped_, value->first, value->second);
                }
                const std::uint16_t tag = u16(bytes.data(), 0);
                if (tag == kThumbnailOffsetTag) {
                    thumbnail_at = single_number(bytes);
                } else if (tag == kThumbnailLengthTag) {
                    thumbnail_length = single_number(bytes);
                } else if (tag == kStripOffsetsTag) {
                    strip_offsets = &bytes;
                } else if (tag == kStripByteCountsTag) {
                    strip_lengths = &bytes;
                }
            }
            mark(dropped_, thumbnail_at, thumbnail_length);
            if (strip_offsets != nullptr && strip_lengths != nullptr) {
                drop_strips(*strip_offsets, *strip_lengths);
            }
            at = u32(in_, at + 2 + count * kEntrySize);
        }
    }

    // The rewritten block: dropped bytes zeroed unless something kept lies there too, and cut after
    // the last kept byte.
    std::vector<std::uint8_t> finish()
    {
        for (std::size_t i = 0; i < out_.size(); ++i) {
            if (dropped_[i] != 0 && kept_[i] == 0) {
                out_[i] = 0;
            }
        }
        std::size_t end = kept_.size();
        while (end > 0 && kept_[end - 1] == 0) {
            --end;
        }
        out_.resize(end);
        return std::move(out_);
    }

private:
    bool keep_entry(std::array<std::uint8_t, kEntrySize>& bytes, Directory kind, std::uint32_t width,
                    std::uint32_t height)
    {
        const std::uint16_t tag = u16(bytes.data(), 0);
        const std::uint16_t type = u16(bytes.data(), 2);
        const std::uint32_t count = u32(bytes.data(), 4);
        const std::uint64_t value_size = count * type_size(type);
        if (value_size > 4 && !inside(u32(bytes.data(), 8), value_size)) {
            return false;
        }
        const auto link_to = [&](Directory child) {
            return (type == kTypeLong || type == kTypeIfd) && count == 1 &&
                   keep_directory(u32(bytes.data(), 8), child, width, height);
        };
        if (kind == Directory::first) {
            switch (tag) {
            case kOrientationTag: set_number(bytes, kTypeShort, 1); return true;
            case kExifDirectoryTag: return link_to(Directory::exif);
            case kGpsDirectoryTag: return link_to(Directory::gps);
            default: return true;
            }
        }
        if (kind == Directory::exif) {
            switch (tag) {
            case kInteroperabilityDirectoryTag: return link_to(Directory::interoperability);
            case kPixelWidthTag: set_pixel_size(bytes, type, count, width); return true;
            case kPixelHeightTag: set_pixel_size(bytes, type, count, height); return true;
            default: return true;
            }
        }
        return true;
    }

    void set_pixel_size(std::array<std::uint8_t, kEntrySize>& bytes, std::uint16_t type, std::uint32_t count,
                        std::uint32_t size) const
    {
        const bool short_fits = type == kTypeShort && count == 1 && size <= 0xFFFF;
        set_number(bytes, short_fits ? kTypeShort : kTypeLong, size);
    }

    // The entry made one number of `type` (SHORT or LONG), held in the entry itself.
    void set_number(std::array<std::uint8_t, kEntrySize>& bytes, std::uint16_t type, std::uint32_t value) const
    {
        put(bytes.data() + 2, type, 2);
        put(bytes.data() + 4, 1, 4);
        std::fill(bytes.begin() + 8, bytes.end(), std::uint8_t{0});
        put(bytes.data() + 8, value, type == kTypeShort ? 2 : 4);
    }

    // Where an entry's value lies when it does not fit in the entry, if inside the block.
    std::optional<std::pair<std::uint64_t, std::uint64_t>> out_of_line_value(
        const std::array<std::uint8_t, kEntrySize>& bytes) const
    {
        const std::uint64_t value_size = u32(bytes.data(), 4) * type_size(u16(bytes.data(), 2));
        const std::uint32_t at = u32(bytes.data(), 8);
        if (value_size <= 4 || !inside(at, value_size)) {
            return std::nullopt;
        }
        return std::pair{std::uint64_t{at}, value_size};
    }

    // The first number of a SHORT or LONG entry (0 for other types).
    std::uint64_t single_number(const std::array<std::uint8_t, kEntrySize>& bytes) const
    {
        const std::uint16_t type = u16(bytes.data(), 2);
        if (u32(bytes.data(), 4) == 0) {
            return 0;
        }
        return type == kTypeShort ? u16(bytes.data(), 8) : type == kTypeLong ? u32(bytes.data(), 8) : 0;
    }

    // The numbers of a SHORT or LONG entry, where they lie inside the block.
    std::vector<std::uint64_t> numbers(const std::array<std::uint8_t, kEntrySize>& bytes) const
    {
        const std::uint16_t type = u16(bytes.data(), 2);
        const std::uint64_t count = u32(bytes.data(), 4);
        if (type != kTypeShort && type != kTypeLong) {
            return {};
        }
        const std::uint64_t size = type_size(type);
        std::vector<std::uint64_t> values;
        if (count * size <= 4) {
            for (std::uint64_t i = 0; i < count; ++i) {
                values.push_back(size == 2 ? u16(bytes.data(), 8 + 2 * i) : u32(bytes.data(), 8));
            }
            return values;
        }
        const std::uint32_t at = u32(bytes.data(), 8);
        if (!inside(at, count * size)) {
            return {};
        }
        for (std::uint64_t i = 0; i < count; ++i) {
            values.push_back(size == 2 ? u16(in_, at + 2 * i) : u32(in_, at + 4 * i));
        }
        return values;
    }

    void drop_strips(const std::array<std::uint8_t, kEntrySize>& offsets, const std::array<std::uint8_t, kEntrySize>& lengths)
    {
        const std::vector<std::uint64_t> starts = numbers(offsets);
        const std::vector<std::uint64_t> sizes = numbers(lengths);
        for (std::size_t i = 0; i < std::min(starts.size(), sizes.size()); ++i) {
            mark(dropped_, starts[i], sizes[i]);
        }
    }

    bool inside(std::uint64_t at, std::uint64_t size) const { return at <= in_.size() && size <= in_.size() - at; }

    bool overlaps_directory(std::uint64_t at, std::uint64_t size) const
    {
        return std::any_of(directories_.begin(), directories_.end(), [&](const auto& d) {
            return at < d.first + d.second && d.first < at + size;
        });
    }

    // Marks the part of a range that lies inside the block.
    void mark(std::vector<std::uint8_t>& marks, std::uint64_t at, std::uint64_t size) const
    {
        if (at >= marks.size()) {
            return;
        }
        const std::uint64_t end = std::min<std::uint64_t>(marks.size(), at + std::min<std::uint64_t>(size, marks.size()));
        std::fill(marks.begin() + static_cast<std::ptrdiff_t>(at), marks.begin() + static_cast<std::ptrdiff_t>(end),
                  std::uint8_t{1});
    }

    std::uint16_t u16(const std::uint8_t* data, std::uint64_t at) const
    {
        return big_endian_ ? static_cast<std::uint16_t>(data[at] << 8 | data[at + 1])
                           : static_cast<std::uint16_t>(data[at + 1] << 8 | data[at]);
    }
    std::uint32_t u32(const std::uint8_t* data, std::uint64_t at) const
    {
        return big_endian_ ? std::uint32_t{u16(data, at)} << 16 | u16(data, at + 2)
                           : std::uint32_t{u16(data, at + 2)} << 16 | u16(data, at);
    }
    std::uint16_t u16(std::span<const std::uint8_t> data, std::uint64_t at) const { return u16(data.data(), at); }
    std::uint32_t u32(std::span<const std::uint8_t> data, std::uint64_t at) const { return u32(data.data(), at); }

    // `value` as `width` bytes (2 or 4) in the block's byte order.
    void put(std::uint8_t* to, std::uint32_t value, int width) const
    {
        for (int i = 0; i < width; ++i) {
            const int shift = 8 * (big_endian_ ? width - 1 - i : i);
            to[i] = static_cast<std::uint8_t>(value >> shift);
        }
    }
    void put16(std::size_t at, std::uint16_t value) { put(out_.data() + at, value, 2); }

    std::span<const std::uint8_t> in_;
    std::vector<std::uint8_t> out_;
    std::vector<std::uint8_t> kept_;
    std::vector<std::uint8_t> dropped_;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> directories_;  // at, size
    std::uint32_t first_next_ = 0;
    bool big_endian_;
};

}  // namespace

std::vector<std::uint8_t> exif_for_output(std::span<const std::uint8_t> block, std::uint32_t width,
                                          std::uint32_t height)
{
    if (block.size() >= 6 && std::memcmp(block.data(), "Exif\0\0", 6) == 0) {
        block = block.subspan(6);
    }
    if (block.size() < kHeaderSize) {
        return {};
    }
    bool big_endian = false;
    if (std::memcmp(block.data(), "MM\0*", 4) == 0) {
        big_endian = true;
    } else if (std::memcmp(block.data(), "II*\0", 4) != 0) {
        return {};
    }
    Rewrite rewrite(block, big_endian);
    const std::uint32_t first = big_endian ? std::uint32_t{block[4]} << 24 | std::uint32_t{block[5]} << 16 |
                                                 std::uint32_t{block[6]} << 8 | block[7]
                                           : std::uint32_t{block[7]} << 24 | std::uint32_t{block[6]} << 16 |
                                                 std::uint32_t{block[5]} << 8 | block[4];
    if (!rewrite.keep_directory(first, Directory::first, width, height)) {
        return {};
    }
    rewrite.drop_linked_directories();
    return rewrite.finish();
}

}  // namespace vospera
