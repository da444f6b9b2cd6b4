// The system's messages: what the core names, and every text a message is shown with.
#pragma once

#include <string>
#include <vector>

// A failure or warning of the core is named, not written out: a MessageId and its arguments. Each
// message has two texts, kept together in one table (messages.cpp):
// - the window's text, fixed: the window shows it in every locale (UTF-8, byte for byte; users and
//   tests compare it, blanks included). Messages the window never meets have none.
// - the English text, the message catalog's key: the batch tool shows its translation in the
//   user's language (po/ holds the catalogs), and in a Japanese locale that translation is the
//   window's text byte for byte wherever the window has one.
// Texts take their arguments as %s, in order, or %1$s, %2$s…; %% is a percent sign.
namespace vospera {

enum class MessageId {
    not_an_integer,    // the field text
    division_by_zero,
    memory,
    invalid_bitmap,
    read_error,
    write_error,
    write_error_because,  // the library's reason
    open_error,        // the file name, the system's reason
    create_error,      // the file name, the system's reason
    invalid_png,       // the library's reason
    invalid_jpeg,      // the library's reason
    too_many_scans,    // the most scans read
    invalid_webp,      // the reason
    invalid_heif,      // the library's reason
    unread_format,     // what the file is, itself a catalog text ("a GIF picture", "not a picture"),
                       // and the formats read ("BMP, PNG, …")
    not_regular_file,  // the file name
    empty_png,
    rle_rows_missing,  // rows missing, rows in all
    rows_missing_top,  // rows missing, rows in all
    rows_missing_bottom,  // rows missing, rows in all
    icc_profile_damaged,
    jpeg_damaged,      // the library's first warning
    jpeg_damaged_more,  // the library's first warning, how many more (the count)
    text,              // a text already in its final words, shown as it is (a library's own)
};

struct Message {
    MessageId id = MessageId::text;
    std::vector<std::string> args{};
    // Picks the plural form of messages that have one.
    unsigned long count = 0;
};

// A message's English text (the catalog key), and its plural form (null when it has none).
const char* english_template(MessageId id);
const char* english_plural_template(MessageId id);

// The template with its arguments put in: %s takes the next argument, %N$s the N-th, %% is "%".
// Anything else stays as it stands, and an argument is never read as a template.
std::string fill_template(const char* text, const std::vector<std::string>& args);

// True when the message's first argument is a file name (shown with shown_name where the batch
// tool shows it).
bool names_a_file(MessageId id);

// The message in English, untranslated.
std::string english_text(const Message& message);
// The message as the window shows it: its fixed text, or the English one where it has none.
std::string window_text(const Message& message);

// The window's texts (the catalog's Japanese translations repeat them byte for byte).
inline constexpr const char* kMemoryMessage = "メモリが足りません";
inline constexpr const char* kDivisionByZeroMessage = "ゼロによる除算";
inline constexpr const char* kInvalidBitmapMessage = "ビットマップ画像が無効です";
inline constexpr const char* kReadErrorMessage = "ストリームからの読み取りエラー";
inline constexpr const char* kWriteErrorMessage = "ストリームへの書き込みエラー";

// The batch tool's PNG, JPEG, WebP and HEIF files (the window reads and writes BMP only), in
// English. The decoding library's reason follows each.
inline constexpr const char* kInvalidPngMessage = "invalid PNG file: ";
inline constexpr const char* kInvalidJpegMessage = "invalid JPEG file: ";
inline constexpr const char* kInvalidWebpMessage = "invalid WebP file: ";
inline constexpr const char* kInvalidHeifMessage = "invalid HEIF file: ";
inline constexpr const char* kEmptyPngMessage = "an empty picture cannot be written as PNG";

// A file that cannot be opened for reading, as the window says it; `reason` is the system's error
// text without trailing blanks and periods.
std::string open_error_message(const std::string& path, const std::string& reason);

// A file that cannot be created or written over, as the window says it; `reason` is the system's
// error text.
std::string create_error_message(const std::string& path, const std::string& reason);

// A field text that is not an integer, as the window says it: quoted in two pairs of single quotes.
std::string not_an_integer_message(const std::string& text);

}  // namespace vospera
