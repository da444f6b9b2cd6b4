// Whether a file holds a whole PNG file.
#pragma once

#include <cstdint>

#include "file_wholeness.h"

namespace vospera {

// The regular file `fd`, `size` bytes long: whole where its chunks' lengths add up from the
// signature to a valid IEND chunk that ends the file; cut where it begins with the PNG signature
// (or a part of it, or nothing) and is anything less. Reads the chunk headers only.
Wholeness png_wholeness(int fd, std::uint64_t size);

}  // namespace vospera
