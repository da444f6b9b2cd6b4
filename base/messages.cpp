// Every message of the core with its two texts, the window's and the English one; see messages.h.
#include "messages.h"

#include <array>
#include <cstddef>

// Marks a text for the catalog (xgettext --keyword=N_ --keyword=NP_:1,2); the batch tool looks
// it up when it shows the message.
#define N_(text) text
#define NP_(one, many) one, many

namespace vospera {

namespace {

struct MessageTexts {
    MessageId id;
    const char* english;
    const char* english_plural;  // null: no plural form
    const char* window;          // null: the window never shows the message
};

// In the order of MessageId. TRANSLATORS comments go into the catalog beside the text.
constexpr std::array kMessages{
    // TRANSLATORS: a field text (--period, --gap, --colour-width, --background) that is not an
    // integer. The Japanese text is the window's own and must stay byte for byte.
    MessageTexts{MessageId::not_an_integer, N_("'%s' is not an integer"), nullptr, "''%s'' は整数ではありません"},
    // TRANSLATORS: a period or colour width of 0.
    MessageTexts{MessageId::division_by_zero, N_("division by zero"), nullptr, kDivisionByZeroMessage},
    MessageTexts{MessageId::memory, N_("out of memory"), nullptr, kMemoryMessage},
    // TRANSLATORS: a file that is no picture the tool reads, or a damaged BMP file.
    MessageTexts{MessageId::invalid_bitmap, N_("unsupported or invalid picture"), nullptr, kInvalidBitmapMessage},
    MessageTexts{MessageId::read_error, N_("read error"), nullptr, kReadErrorMessage},
    MessageTexts{MessageId::write_error, N_("write error"), nullptr, kWriteErrorMessage},
    // TRANSLATORS: %s is the system's or a library's reason.
    MessageTexts{MessageId::write_error_because, N_("write error: %s"), nullptr, nullptr},
    // TRANSLATORS: %1$s is a file name, %2$s the system's reason. The Japanese text is the
    // window's own, its blanks included.
    MessageTexts{MessageId::open_error, N_("cannot open '%s': %s"), nullptr, "ファイル %s は開けません。 %s "},
    // TRANSLATORS: %1$s is a file name, %2$s the system's reason.
    MessageTexts{MessageId::create_error, N_("cannot create '%s': %s"), nullptr, "ファイル \"%s\" を作成できません。%s"},
    // TRANSLATORS: %s is the PNG library's reason, in English.
    MessageTexts{MessageId::invalid_png, N_("invalid PNG file: %s"), nullptr, nullptr},
    // TRANSLATORS: %s is the JPEG library's reason, in English.
    MessageTexts{MessageId::invalid_jpeg, N_("invalid JPEG file: %s"), nullptr, nullptr},
    MessageTexts{MessageId::too_many_scans, N_("invalid JPEG file: more than %s scans"), nullptr, nullptr},
    // TRANSLATORS: %s is the reason, libwebp's or the reader's, in English.
    MessageTexts{MessageId::invalid_webp, N_("invalid WebP file: %s"), nullptr, nullptr},
    // TRANSLATORS: %s is libheif's reason, in English.
    MessageTexts{MessageId::invalid_heif, N_("invalid HEIF file: %s"), nullptr, nullptr},
    // TRANSLATORS: %1$s says what the file is ("a GIF picture", "not a picture"), translated on
    // its own; %2$s is the list of the formats read ("BMP, PNG, JPEG, HEIC, AVIF and WebP"), made
    // with "%s, %s" and "%s and %s". Keep the program's name.
    MessageTexts{MessageId::unread_format, N_("%s; vospera-stripes reads %s"), nullptr, nullptr},
    // TRANSLATORS: %s is a file found in a folder (-r) or named in a --files-from list that is,
    // when it is opened, a named pipe, a device, a socket or a link not to be followed.
    MessageTexts{MessageId::not_regular_file,
                 N_("cannot open '%s': not a regular file; a walk or a list reads only regular files"), nullptr,
                 nullptr},
    MessageTexts{MessageId::empty_png, N_("an empty picture cannot be written as PNG"), nullptr, nullptr},
    MessageTexts{MessageId::rle_rows_missing,
                 N_("the compressed data ends before its rows do: %s of %s rows are missing or incomplete (the top "
                    "rows of the picture, left black)"),
                 nullptr, nullptr},
    MessageTexts{MessageId::rows_missing_top,
                 N_("the file ends before its rows do: %s of %s rows are missing (the top rows of the picture, left "
                    "black)"),
                 nullptr, nullptr},
    MessageTexts{MessageId::rows_missing_bottom,
                 N_("the file ends before its rows do: %s of %s rows are missing (the bottom rows of the picture, "
                    "left black)"),
                 nullptr, nullptr},
    MessageTexts{MessageId::icc_profile_damaged,
                 N_("the ICC profile's segments are damaged or incomplete; it is left out"), nullptr, nullptr},
    // TRANSLATORS: %s is the JPEG library's first warning, in English.
    MessageTexts{MessageId::jpeg_damaged, N_("damaged data decoded past: %s"), nullptr, nullptr},
    // TRANSLATORS: %1$s is the JPEG library's first warning, in English; %2$s the number of
    // further warnings.
    MessageTexts{MessageId::jpeg_damaged_more,
                 NP_("damaged data decoded past: %s (and %s more warning)",
                     "damaged data decoded past: %s (and %s more warnings)"),
                 nullptr},
    MessageTexts{MessageId::text, "%s", nullptr, nullptr},
};

constexpr bool in_id_order()
{
    for (std::size_t i = 0; i < kMessages.size(); ++i) {
        if (static_cast<std::size_t>(kMessages[i].id) != i) {
            return false;
        }
    }
    return true;
}
static_assert(in_id_order(), "the table follows MessageId");

const MessageTexts& texts(MessageId id) { return kMessages[static_cast<std::size_t>(id)]; }

}  // namespace

const char* english_template(MessageId id) { return texts(id).english; }

const char* english_plural_template(MessageId id) { return texts(id).english_plural; }

std::string fill_template(const char* text, const std::vector<std::string>& args)
{
    std::string out;
    std::size_t next = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p != '%') {
            out += *p;
            continue;
        }
        if (p[1] == '%') {
            out += '%';
            ++p;
            continue;
        }
        if (p[1] == 's') {
            if (next < args.size()) {
                out += args[next];
            }
            ++next;
            ++p;
            continue;
        }
        // %N$s: the N-th argument.
        const char* q = p + 1;
        std::size_t position = 0;
        while (*q >= '0' && *q <= '9') {
            position = position * 10 + static_cast<std::size_t>(*q - '0');
            ++q;
        }
        if (q != p + 1 && q[0] == '$' && q[1] == 's' && position >= 1) {
            if (position <= args.size()) {
                out += args[position - 1];
            }
            p = q + 1;
            continue;
        }
        out += *p;
    }
    return out;
}

bool names_a_file(MessageId id)
{
    return id == MessageId::open_error || id == MessageId::create_error || id == MessageId::not_regular_file;
}

std::string english_text(const Message& message)
{
    const MessageTexts& t = texts(message.id);
    const char* chosen = t.english_plural != nullptr && message.count != 1 ? t.english_plural : t.english;
    return fill_template(chosen, message.args);
}

std::string window_text(const Message& message)
{
    const MessageTexts& t = texts(message.id);
    return t.window != nullptr ? fill_template(t.window, message.args) : english_text(message);
}

std::string open_error_message(const std::string& path, const std::string& reason)
{
    return window_text({MessageId::open_error, {path, reason}});
}

std::string create_error_message(const std::string& path, const std::string& reason)
{
    return window_text({MessageId::create_error, {path, reason}});
}

std::string not_an_integer_message(const std::string& text)
{
    return window_text({MessageId::not_an_integer, {text}});
}

}  // namespace vospera
