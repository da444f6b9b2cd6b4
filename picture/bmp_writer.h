#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "picture/file_save.h"
#include "picture/picture.h"

namespace vospera {

// Writes the picture as a BMP file by the writing rules. The previous file at `path` is replaced
// only once the new one is complete; on failure it is left as it was. A path naming this process's
// standard output writes into that stream. Throws Error.
void save_bmp_file(const Picture& picture, const std::string& path);

// The BMP bytes of the picture, streamed to `out` (throws the write error when the stream fails).
void write_bmp(const Picture& picture, std::ostream& out);

// The same bytes written to an open file descriptor (standard output, a pipe) from where it stands;
// the descriptor stays open. Throws the write error when a write fails.
void write_bmp_to_fd(const Picture& picture, int fd);

}  // namespace vospera
