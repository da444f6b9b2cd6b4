// Whether a file holds a whole BMP file.
#pragma once

#include <cstdint>

#include "file_wholeness.h"

namespace vospera {

// The regular file `fd`, `size` bytes long: whole where its size is the one its file header
// states, cut where it begins as a BMP file ("BM", or an empty file) and is shorter. Reads the
// header only.
Wholeness bmp_wholeness(int fd, std::uint64_t size);

}  // namespace vospera
