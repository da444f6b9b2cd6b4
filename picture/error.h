#pragma once

#include <stdexcept>
#include <string>

namespace vospera {

// The one exception type of the system. The core throws it; only the window's top-level handler
// and the batch tool's main catch it. The message is the system's own text (UTF-8), shown as is.
class Error : public std::runtime_error {
public:
    enum class Kind { conversion, division_by_zero, invalid_bitmap, read, write, open, create, memory };

    Error(Kind kind, const std::string& message) : std::runtime_error(message), kind_(kind) {}

    Kind kind() const noexcept { return kind_; }

private:
    Kind kind_;
};

inline constexpr const char* kMemoryMessage = "メモリが足りません";
inline constexpr const char* kDivisionByZeroMessage = "ゼロによる除算";
inline constexpr const char* kInvalidBitmapMessage = "ビットマップ画像が無効です";
inline constexpr const char* kReadErrorMessage = "ストリームからの読み取りエラー";
inline constexpr const char* kWriteErrorMessage = "ストリームへの書き込みエラー";
// The batch tool's PNG and JPEG files (the window reads and writes BMP only). The decoding
// library's reason follows the first two.
inline constexpr const char* kInvalidPngMessage = "invalid PNG file: ";
inline constexpr const char* kInvalidJpegMessage = "invalid JPEG file: ";
inline constexpr const char* kCmykJpegMessage = "CMYK JPEG files are not supported";
inline constexpr const char* kEmptyPngMessage = "an empty picture cannot be written as PNG";

[[noreturn]] inline void throw_memory_error() { throw Error(Error::Kind::memory, kMemoryMessage); }

// The text the error box shows for a message: a "." is appended when the code of the last
// character is above that of "." (so also after Japanese text, even after "。"), nothing when it is
// "." or below (a blank, "!", ")", "." itself) or when the message is empty.
std::string error_box_text(const std::string& message);

}  // namespace vospera
