// Decodes WebP files through libwebp into a 24-bit Picture.
#include "webp_codec.h"

#include <webp/decode.h>
#include <webp/demux.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "error.h"
#include "exif_orientation.h"
#include "memory_budget.h"
#include "whole_input.h"

namespace vospera {

namespace {

// "RIFF", the size of what follows it, "WEBP".
constexpr std::size_t kRiffHeaderSize = 12;
// Enough of the file for libwebp to find the picture's size and features: the RIFF header, a
// VP8X chunk (18 bytes) and the header of the first picture chunk.
constexpr std::size_t kFeatureBytes = 64;

[[noreturn]] void throw_invalid(const std::string& reason)
{
    throw Error(Error::Kind::invalid_bitmap, Message{MessageId::invalid_webp, {reason}});
}

std::string status_text(VP8StatusCode status)
{
    switch (status) {
    case VP8_STATUS_OUT_OF_MEMORY: throw_memory_error();
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "bitstream error";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "the file ends early";
    default: return "error " + std::to_string(static_cast<int>(status));
    }
}

struct DemuxDelete {
    void operator()(WebPDemuxer* demux) const noexcept { WebPDemuxDelete(demux); }
};

// The EXIF orientation and the ICC profile of the file's chunks, when a report asks for them.
void read_metadata(const std::vector<std::uint8_t>& file, ReadReport& report)
{
    const WebPData data{file.data(), file.size()};
    const std::unique_ptr<WebPDemuxer, DemuxDelete> demux(WebPDemux(&data));
    if (!demux) {
        return;
    }
    WebPChunkIterator chunk{};
    if (WebPDemuxGetChunk(demux.get(), "EXIF", 1, &chunk) != 0) {
        report.orientation = exif_orientation(chunk.chunk.bytes, chunk.chunk.size);
        // The TIFF block, without the "Exif\0\0" some writers put before it.
        const std::size_t skip = chunk.chunk.size >= 6 && std::memcmp(chunk.chunk.bytes, "Exif\0\0", 6) == 0 ? 6 : 0;
        report.exif.assign(chunk.chunk.bytes + skip, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
    if (WebPDemuxGetChunk(demux.get(), "ICCP", 1, &chunk) != 0) {
        report.icc_profile.assign(chunk.chunk.bytes, chunk.chunk.bytes + chunk.chunk.size);
        WebPDemuxReleaseChunkIterator(&chunk);
    }
}

}  // namespace

bool is_webp(const std::uint8_t* data, std::size_t size)
{
    return size >= kRiffHeaderSize && std::memcmp(data, "RIFF", 4) == 0 && std::memcmp(data + 8, "WEBP", 4) == 0;
}

Picture decode_webp(const std::uint8_t* data, std::size_t size, ReadReport* report, TColor flatten)
{
    return decode_webp(memory_input(data, size), report, flatten);
}

Picture decode_webp(const ByteInput& input, ReadReport* report, TColor flatten, const MemoryRequest& memory)
{
    // The header: the picture's size and features from the file's first bytes.
    std::vector<std::uint8_t> file(kFeatureBytes);
    file.resize(read_full(input, file.data(), file.size()));
    if (!is_webp(file.data(), file.size())) {
        throw_invalid("no WebP header");
    }
    WebPBitstreamFeatures features{};
    const VP8StatusCode status = WebPGetFeatures(file.data(), file.size(), &features);
    if (status != VP8_STATUS_OK) {
        throw_invalid(status_text(status));
    }
    if (features.has_animation != 0) {
        throw_invalid("an animation; only still pictures are read");
    }
    // The RIFF size counts everything after its first 8 bytes; an odd size is padded.
    const std::size_t riff_size = std::size_t{file[4]} | std::size_t{file[5]} << 8 | std::size_t{file[6]} << 16 |
                                  std::size_t{file[7]} << 24;
    const std::size_t file_size = riff_size + 8 + (riff_size & 1u);
    // libwebp caps both sides at 16383, so these products fit.
    const auto width = static_cast<std::size_t>(features.width);
    const auto height = static_cast<std::size_t>(features.height);
    const bool alpha = features.has_alpha != 0;
    // Besides the file and the picture: a lossless file is decoded through a picture of 32-bit
    // pixels, and a picture with alpha goes through one of 8-bit red, green, blue and alpha
    // before it is laid on the flatten colour.
    const std::size_t lossless_pixels = features.format == 2 ? 4 * width * height : 0;
    const std::size_t alpha_pixels = alpha ? 5 * width * height : 0;
    // An extended file announces EXIF in its header, but the EXIF chunk, and with it the
    // orientation, comes after the pixels: room for the upright copy is asked for with the
    // decoder's buffers, since the picture may be turned once it is read.
    const bool announces_exif = file.size() > 20 && std::memcmp(file.data() + 12, "VP8X", 4) == 0 &&
                                (file[20] & 0x08u) != 0;
    const std::size_t turn = announces_exif ? picture_storage_bytes(features.height, features.width, 24) : 0;
    if (memory) {
        memory(PictureNeed{features.width, features.height, 24, file_size + lossless_pixels + alpha_pixels + turn, 1});
    }

    // The decode: the rest of the file, then the pixels.
    // Bytes after the RIFF size are not the picture's and are left unread.
    read_up_to(input, file, file_size);
    Picture picture(features.width, features.height, 24);
    WebPDecoderConfig config;
    if (WebPInitDecoderConfig(&config) == 0) {
        throw_invalid("library version mismatch");
    }
    std::vector<std::uint8_t> rgba;
    WebPRGBABuffer& out = config.output.u.RGBA;
    config.output.is_external_memory = 1;
    if (alpha) {
        rgba.resize(4 * width * height);
        config.output.colorspace = MODE_RGBA;
        out.rgba = rgba.data();
        out.stride = static_cast<int>(4 * width);
        out.size = rgba.size();
    } else {
        config.output.colorspace = MODE_BGR;
        out.rgba = picture.row(0);
        out.stride = static_cast<int>(picture.stride());
        out.size = picture.stride() * height;
    }
    const VP8StatusCode decoded = WebPDecode(file.data(), file.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (decoded != VP8_STATUS_OK) {
        throw_invalid(status_text(decoded));
    }
    if (alpha) {
        for (std::size_t y = 0; y < height; ++y) {
            flatten_rgba_row(rgba.data() + 4 * width * y, picture.row(static_cast<std::int32_t>(y)), width, flatten);
        }
    }
    if (report != nullptr) {
        read_metadata(file, *report);
    }
    return picture;
}

}  // namespace vospera
