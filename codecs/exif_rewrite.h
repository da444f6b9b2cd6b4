// A photograph's EXIF block made fit to travel with the striped picture: the date, camera, GPS and
// every other field as they were, the orientation upright, the thumbnail gone.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace vospera {

// The EXIF block an output written from a photograph carries, as a TIFF structure ("II*\0" or
// "MM\0*" first, the form of a PNG eXIf chunk); `block` may be preceded by the "Exif\0\0" of a
// JPEG APP1 segment.
// - The orientation (0x0112) is 1: the pixels are written upright, or as stored when the caller
//   chose so, and a viewer must not turn them.
// - The pixel size in the EXIF directory (0xA002, 0xA003), when present, is `width` × `height`.
// - The thumbnail is gone: the first directory links to no other, and the second directory (IFD1),
//   those it links to and the thumbnail's bytes are cut off where they end the block (as cameras
//   write them) or zeroed where other data follows them.
// - Nothing moves: every kept byte stays at its offset, so offsets inside maker notes, which no
//   reader can find, stay right.
// - Entries whose values lie outside the block, and links to the EXIF, GPS or interoperability
//   directories that lie outside it, are removed, so every offset left points inside the block.
// Returns an empty block when `block` is no TIFF structure or its first directory does not lie
// wholly inside it. Any bytes are safe: every offset is checked against the block.
std::vector<std::uint8_t> exif_for_output(std::span<const std::uint8_t> block, std::uint32_t width,
                                          std::uint32_t height);

}  // namespace vospera
