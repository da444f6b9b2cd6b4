// What a reader found besides the pixels: damage read past, orientation, colour profile.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "messages.h"

namespace vospera {

// The largest ICC profile a reader keeps: a JPEG's profile is left out beyond it (its 255 APP2
// segments hold at most 15.9 MiB), and the PNG reader reads an iCCP chunk holding one this large
// however well it compresses, so that a profile the batch tool writes into a PNG is one it reads
// back.
inline constexpr std::size_t kLargestIccProfile = std::size_t{16} << 20;

// What reading a file found besides its pixels, for a caller that asks (the batch tool): damaged
// data the reader went past, and what a photograph's file says about how its pixels are shown.
// Readers given no report keep their plain behaviour.
struct ReadReport {
    // Damage the reader read past, one message each, without the file's name.
    std::vector<Message> warnings;
    // The EXIF orientation (1 … 8) of a JPEG (APP1), PNG (eXIf) or WebP (EXIF) file; 1 when absent
    // or invalid, and for HEIF, whose own rotation and mirror are applied as it is read.
    int orientation = 1;
    // The embedded ICC profile, byte for byte (JPEG APP2 segments joined, PNG iCCP inflated);
    // empty when there is none. `icc_name` is the PNG profile's name, empty for JPEG.
    std::vector<std::uint8_t> icc_profile;
    std::string icc_name;
    // The EXIF block as stored, a TIFF structure (a JPEG's first APP1 "Exif" segment without its
    // "Exif\0\0", a PNG's eXIf chunk, a WebP's EXIF chunk, a HEIF file's Exif item after its
    // header offset); empty when there is none.
    std::vector<std::uint8_t> exif;
};

}  // namespace vospera
