// What a file is, told by its first bytes, for the files the batch tool does not read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace vospera {

// The bytes the content is told by: enough for every mark below (an ISO media box's brands).
inline constexpr std::size_t kContentMarkSize = 64;

// What a file the batch tool does not read is, by its first bytes (up to kContentMarkSize), in
// words for a message: "a GIF picture", "a TIFF picture", "an MP4 video", "a PDF document", …,
// "an empty file", or "not a picture" when nothing is recognised.
std::string unread_content_kind(const std::uint8_t* data, std::size_t size);

}  // namespace vospera
