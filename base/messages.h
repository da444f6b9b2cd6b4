// The system's fixed message texts, in one place.
#pragma once

#include <string>

// Every message text the system shows (UTF-8), in one place. The texts and their blanks are the
// system's own and must not change: users and tests compare them byte for byte.
namespace vospera {

inline constexpr const char* kMemoryMessage = "メモリが足りません";
inline constexpr const char* kDivisionByZeroMessage = "ゼロによる除算";
inline constexpr const char* kInvalidBitmapMessage = "ビットマップ画像が無効です";
inline constexpr const char* kReadErrorMessage = "ストリームからの読み取りエラー";
inline constexpr const char* kWriteErrorMessage = "ストリームへの書き込みエラー";

// The batch tool's PNG and JPEG files (the window reads and writes BMP only). The decoding
// library's reason follows the first two.
inline constexpr const char* kInvalidPngMessage = "invalid PNG file: ";
inline constexpr const char* kInvalidJpegMessage = "invalid JPEG file: ";
inline constexpr const char* kInvalidWebpMessage = "invalid WebP file: ";
inline constexpr const char* kInvalidHeifMessage = "invalid HEIF file: ";
// A file the batch tool does not read, told by its content: `what` names it ("a GIF picture",
// "not a picture").
inline std::string unread_format_message(const std::string& what)
{
    return what + "; vospera-stripes reads BMP, PNG, JPEG, HEIC, AVIF and WebP";
}
inline constexpr const char* kEmptyPngMessage = "an empty picture cannot be written as PNG";

// A file that cannot be opened for reading; `reason` is the system's error text without trailing
// blanks and periods.
inline std::string open_error_message(const std::string& path, const std::string& reason)
{
    return "ファイル " + path + " は開けません。 " + reason + " ";
}

// A file that cannot be created or written over; `reason` is the system's error text.
inline std::string create_error_message(const std::string& path, const std::string& reason)
{
    return "ファイル \"" + path + "\" を作成できません。" + reason;
}

// A field text that is not an integer, quoted in two pairs of single quotes.
inline std::string not_an_integer_message(const std::string& text) { return "''" + text + "'' は整数ではありません"; }

}  // namespace vospera
