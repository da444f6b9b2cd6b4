// Reads every format the batch tool knows by content and writes BMP or PNG, for the batch tool.
#include "picture_files.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <optional>
#include <cctype>
#include <filesystem>
#include <map>
#include <utility>
#include <vector>

#include "bmp_reader.h"
#include "bmp_writer.h"
#include "content_kind.h"
#include "error.h"
#include "file_save.h"
#include "heif_codec.h"
#include "input_file.h"
#include "jpeg_codec.h"
#include "png_codec.h"
#include "webp_codec.h"

namespace vospera::cli {

std::string lower_case_extension(const std::string& name)
{
    std::string extension = std::filesystem::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return extension;
}

std::optional<Format> format_of_name(const std::string& name)
{
    static const std::map<std::string, Format> kFormats = {
        {".bmp", Format::bmp},   {".dib", Format::bmp},   {".png", Format::png},   {".jpg", Format::jpeg},
        {".jpeg", Format::jpeg}, {".jpe", Format::jpeg},  {".jfif", Format::jpeg}, {".heic", Format::heif},
        {".heif", Format::heif}, {".hif", Format::heif},  {".avif", Format::heif}, {".webp", Format::webp}};
    const auto found = kFormats.find(lower_case_extension(name));
    if (found == kFormats.end()) {
        return std::nullopt;
    }
    return found->second;
}

LoadedPicture load_picture(const std::string& name, std::istream& in, ReadReport& report, TColor flatten,
                           const MemoryRequest& memory)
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
        file = open_input_file(name);
        input = descriptor_input(file.fd.get());
    }
    std::vector<std::uint8_t> mark(kContentMarkSize);
    mark.resize(read_full(input, mark.data(), mark.size()));
    if (is_png(mark.data(), mark.size())) {
        return {decode_png(prefixed_input(std::move(mark), input), &report, flatten, memory), Format::png};
    }
    if (is_jpeg(mark.data(), mark.size())) {
        return {decode_jpeg(prefixed_input(std::move(mark), input), &report, memory), Format::jpeg};
    }
    if (is_webp(mark.data(), mark.size())) {
        return {decode_webp(prefixed_input(std::move(mark), input), &report, flatten, memory), Format::webp};
    }
    if (is_heif(mark.data(), mark.size())) {
        return {decode_heif(prefixed_input(std::move(mark), input), &report, flatten, memory), Format::heif};
    }
    // BMP keeps the window's reading rules, from the open error on: an empty file, and a file
    // that begins as a BMP file does (also one too short to show all of its "BM").
    if (mark.empty() || mark[0] == 'B') {
        if (mark.size() < 2 || mark[1] == 'M') {
            return {read_bmp_input(input, std::move(mark), file.length, file.fd.get(), &report, memory), Format::bmp};
        }
    }
    throw Error(Error::Kind::invalid_bitmap,
                Message{MessageId::unread_format, {unread_content_kind(mark.data(), mark.size())}});
}

SaveResult save_picture(const Picture& picture, Format format, const std::string& name, std::ostream& out,
                        const SaveRules& rules, std::span<const std::uint8_t> icc_profile, const std::string& icc_name,
                        std::span<const std::uint8_t> exif, ReplacementGroup* group, SaveDone done)
{
    const FileWriter write = [&](const ByteSink& sink) {
        if (format == Format::png) {
            write_png(picture, sink, PngOptions{}, icc_profile, icc_name, exif);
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
