// Reads a picture by the reader its content names, and writes BMP or PNG, for the batch tool.
#include "picture_files.h"

#include <fcntl.h>

#include <utility>
#include <vector>

#include "bmp_reader.h"
#include "bmp_writer.h"
#include "error.h"
#include "file_save.h"
#include "heif_codec.h"
#include "input_file.h"
#include "jpeg_codec.h"
#include "png_codec.h"
#include "translation.h"
#include "webp_codec.h"

namespace vospera::cli {

namespace {

// The one place a format's reader is found: the table of formats names each reader by its format
// (a BMP file's is in bmp/, beside codecs/, which cannot name it, so every row names its reader
// alike and the mapping lives up here, where both are seen).
Picture read_as(Format format, const ByteInput& input, std::vector<std::uint8_t> mark, const InputFile& file,
                ReadReport& report, TColor flatten, const MemoryRequest& memory)
{
    switch (format) {
    case Format::bmp:
        return read_bmp_input(input, std::move(mark), file.length, file.fd.get(), &report, memory);
    case Format::png:
        return decode_png(prefixed_input(std::move(mark), input), &report, flatten, memory);
    case Format::jpeg:
        return decode_jpeg(prefixed_input(std::move(mark), input), &report, memory);
    case Format::heif:
        return decode_heif(prefixed_input(std::move(mark), input), &report, flatten, memory);
    case Format::webp:
        return decode_webp(prefixed_input(std::move(mark), input), &report, flatten, memory);
    }
    throw Error(Error::Kind::invalid_bitmap, Message{MessageId::invalid_bitmap});
}

}  // namespace

LoadedPicture load_picture(const std::string& name, std::istream& in, ReadReport& report, TColor flatten,
                           const MemoryRequest& memory, InputSource source)
{
    // Every input is read once, front to back, through one descriptor or stream: the first bytes
    // tell the format, and that format's reader goes on from them. Nothing is opened twice or
    // rewound, so a pipe, a FIFO, /dev/stdin or a process substitution reads as a file does, and
    // no reader holds more of the input than the picture can use.
    InputFile file;
    ByteInput input;
    if (name == "-") {
        input = stream_input(in);
    } else {
        file = open_input(name, source);
        input = descriptor_input(file.fd.get());
    }
    std::vector<std::uint8_t> mark(kContentMarkSize);
    mark.resize(read_full(input, mark.data(), mark.size()));
    const PictureFormat& row = format_of_content(mark.data(), mark.size());
    if (!row.reader) {
        throw Error(Error::Kind::invalid_bitmap,
                    Message{MessageId::unread_format, {row.kind, english_list(read_format_names(), ListJoin::and_)}});
    }
    return {read_as(*row.reader, input, std::move(mark), file, report, flatten, memory), *row.reader};
}

SaveResult save_picture(const Picture& picture, Format format, const std::string& name, std::ostream& out,
                        const SaveRules& rules, std::span<const std::uint8_t> icc_profile, const std::string& icc_name,
                        std::span<const std::uint8_t> exif, ReplacementGroup* group, SaveDone done, const PngOptions& png)
{
    const FileWriter write = [&](const ByteSink& sink) {
        if (format == Format::png) {
            write_png(picture, sink, png, icc_profile, icc_name, exif);
        } else {
            write_bmp(picture, sink);
        }
    };
    if (name == "-") {
        write_to_stream(write, out);
        return SaveResult::written;
    }
    if (group != nullptr) {
        return save_file_grouped(name, write, *group, std::move(done), rules);
    }
    return save_file(name, write, rules);
}

}  // namespace vospera::cli
