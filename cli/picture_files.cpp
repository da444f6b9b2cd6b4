// Reads any of the three formats by content and writes BMP or PNG, for the batch tool.
#include "picture_files.h"

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <utility>
#include <vector>

#include "bmp_reader.h"
#include "bmp_writer.h"
#include "error.h"
#include "jpeg_codec.h"
#include "png_codec.h"

namespace vospera::cli {

namespace {

// The PNG signature is the longest of the marks the content is told by.
constexpr std::size_t kMarkSize = 8;

LoadedPicture decode(const std::vector<std::uint8_t>& bytes)
{
    if (is_png(bytes.data(), bytes.size())) {
        return {decode_png(bytes.data(), bytes.size()), Format::png};
    }
    if (is_jpeg(bytes.data(), bytes.size())) {
        return {decode_jpeg(bytes.data(), bytes.size()), Format::jpeg};
    }
    return {decode_bmp(bytes.data(), bytes.size()), Format::bmp};
}

std::vector<std::uint8_t> read_all(std::istream& in)
{
    std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    if (in.bad()) {
        throw_read_error();
    }
    return bytes;
}

}  // namespace

std::optional<Format> format_of_name(const std::string& name)
{
    std::string extension = std::filesystem::path(name).extension().string();
    std::transform(extension.begin(), extension.end(), extension.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    if (extension == ".bmp") {
        return Format::bmp;
    }
    if (extension == ".png") {
        return Format::png;
    }
    if (extension == ".jpg" || extension == ".jpeg") {
        return Format::jpeg;
    }
    return std::nullopt;
}

Format written_format(Format format) { return format == Format::jpeg ? Format::png : format; }

LoadedPicture load_picture(const std::string& name, std::istream& in)
{
    if (name == "-") {
        // The first bytes tell the format; a BMP stream is then read as it comes, no further than
        // its picture reaches, whatever follows it.
        std::vector<std::uint8_t> mark(kMarkSize);
        in.read(reinterpret_cast<char*>(mark.data()), static_cast<std::streamsize>(mark.size()));
        if (in.bad()) {
            throw_read_error();
        }
        mark.resize(static_cast<std::size_t>(in.gcount()));
        if (!is_png(mark.data(), mark.size()) && !is_jpeg(mark.data(), mark.size())) {
            return {read_bmp_stream(in, std::move(mark)), Format::bmp};
        }
        std::vector<std::uint8_t> rest = read_all(in);
        mark.insert(mark.end(), rest.begin(), rest.end());
        return decode(mark);
    }
    std::ifstream file(name, std::ios::binary);
    char mark[kMarkSize] = {};
    if (file) {
        file.read(mark, kMarkSize);
    }
    const auto* marked = reinterpret_cast<const std::uint8_t*>(mark);
    const auto count = static_cast<std::size_t>(file.gcount());
    if (!file.is_open() || !(is_png(marked, count) || is_jpeg(marked, count))) {
        // BMP files keep the window's reader untouched, from its open error on.
        return {load_bmp_file(name), Format::bmp};
    }
    file.clear();
    file.seekg(0);
    return decode(read_all(file));
}

void save_picture(const Picture& picture, Format format, const std::string& name, std::ostream& out)
{
    const FileWriter write = [&picture, format](const ByteSink& sink) {
        if (format == Format::png) {
            write_png(picture, sink);
        } else {
            write_bmp(picture, sink);
        }
    };
    if (name == "-") {
        write_to_stream(write, out);
    } else {
        save_file(name, write);
    }
}

}  // namespace vospera::cli
