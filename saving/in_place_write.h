// Writing a file's new content over its old bytes, where it cannot be replaced by a complete file:
// the content made once, then copied in whole, under a lock, never torn by a signal.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "file_descriptor.h"
#include "file_save.h"
#include "save_target.h"

namespace vospera {

// Writes every byte, retrying short writes and interrupted ones: at `*offset` (moved past them)
// where given, else where the descriptor stands. Throws the write error.
void write_all(int fd, const std::uint8_t* data, std::size_t size, off_t* offset = nullptr);

// The complete new content of a file, made once and then read back whole.
class EncodedFile {
public:
    // Kept in memory up to this many bytes (within a picture's working allowance), past it in an
    // unnamed file in the system's temporary folder, as `sponge` keeps its input.
    static constexpr std::size_t kInMemory = std::size_t{16} << 20;

    // Runs `write` once and keeps what it gives. Throws the write error where it cannot be kept.
    static EncodedFile encode(const FileWriter& write);
    // The first `length` bytes of `file` (a complete temporary file), read from its start.
    static EncodedFile of_file(FileDescriptor file, std::uint64_t length);

    std::uint64_t length() const noexcept { return length_; }
    // The size of the pieces the content is kept and given in.
    static constexpr std::size_t kPiece = std::size_t{1} << 20;

    // Gives the bytes in order, in pieces of at most kPiece. Throws the write error where the kept
    // file cannot be read back.
    void copy_to(const std::function<void(const std::uint8_t*, std::size_t)>& sink) const;

private:
    void spill();

    std::vector<std::vector<std::uint8_t>> memory_;  // pieces of kPiece, filled in turn
    FileDescriptor file_;
    std::uint64_t length_ = 0;
};

// Writes `content` over the existing regular file `target` in place (`why` is the reason it is not
// replaced), only where the write cannot stop halfway for space or limits and nothing would be
// taken from the file; see in_place_write.cpp. Takes an OFD lock on the whole file first, so that
// two writers in place never mix their bytes; holds interrupting signals off while it copies. The
// file is flushed and closed. Throws the create error with `why` where it refuses, the write error
// where the file system fails.
void write_in_place(Target& target, const EncodedFile& content, int why);
// The same for the bytes `write` gives, run once (after the refusals that need no content).
void write_in_place(Target& target, const FileWriter& write, int why);

}  // namespace vospera
