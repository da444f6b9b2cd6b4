// Decodes JPEG files through libjpeg-turbo into a 24-bit Picture.
#include "jpeg_codec.h"

// jpeglib.h needs the standard types declared before it.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>
#include <jerror.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <vector>

#include "error.h"
#include "exif_orientation.h"
#include "memory_budget.h"

namespace vospera {

namespace {

// The library reports an error by calling error_exit, which must not return; the default one ends
// the process. This one jumps back to the setjmp of the call that failed, keeping the message.
// Warnings (damaged data the library would paint over) are errors here unless the caller takes
// them as warnings, when the first one is kept; trace messages are dropped.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    char first_warning[JMSG_LENGTH_MAX];
    bool warnings_allowed;
    bool cmyk;
    bool too_many_scans;
};

ErrorManager& manager_of(j_common_ptr cinfo) { return *reinterpret_cast<ErrorManager*>(cinfo->err); }

[[noreturn]] void error_exit(j_common_ptr cinfo)
{
    ErrorManager& manager = manager_of(cinfo);
    (*cinfo->err->format_message)(cinfo, manager.message);
    std::longjmp(manager.jump, 1);
}

void emit_message(j_common_ptr cinfo, int level)
{
    if (level >= 0) {
        return;
    }
    ErrorManager& manager = manager_of(cinfo);
    if (!manager.warnings_allowed) {
        error_exit(cinfo);
    }
    if (cinfo->err->num_warnings++ == 0) {
        (*cinfo->err->format_message)(cinfo, manager.first_warning);
    }
}

// A progressive file may hold any number of scans, and each one walks the whole picture again: a
// few hundred tiny scans take a small file many seconds. Real files have about ten (libjpeg's own
// progressive script has 10); beyond this many the file is refused, as libjpeg-turbo's tools
// refuse one past their scan limit.
constexpr int kMostScans = 100;

// The input, read front to back into a buffer the library takes its bytes from. An exception may
// not cross the library: a failed read is kept and thrown again once the library has returned.
struct InputSource {
    jpeg_source_mgr pub;
    const ByteInput* input;
    std::exception_ptr failure;
    JOCTET buffer[65536];
};

// Two bytes the library is given when the input has ended: an end-of-image marker, after the
// library's own warning that the file ended early (which is an error here).
constexpr JOCTET kEndOfImage[2] = {0xFF, JPEG_EOI};

void init_source(j_decompress_ptr) {}
void term_source(j_decompress_ptr) {}

boolean fill_input_buffer(j_decompress_ptr cinfo)
{
    auto* source = reinterpret_cast<InputSource*>(cinfo->src);
    std::size_t got = 0;
    try {
        got = (*source->input)(source->buffer, sizeof source->buffer);
    } catch (...) {
        source->failure = std::current_exception();
    }
    // The error exit jumps away: it is called only once the handler above has ended, so the failed
    // read's exception is not left being handled (and kept) by a jump out of it.
    if (source->failure) {
        ERREXIT(cinfo, JERR_FILE_READ);
    }
    if (got == 0) {
        WARNMS(cinfo, JWRN_JPEG_EOF);
        source->pub.next_input_byte = kEndOfImage;
        source->pub.bytes_in_buffer = sizeof kEndOfImage;
        return TRUE;
    }
    source->pub.next_input_byte = source->buffer;
    source->pub.bytes_in_buffer = got;
    return TRUE;
}

void skip_input_data(j_decompress_ptr cinfo, long count)
{
    jpeg_source_mgr* source = cinfo->src;
    while (count > 0) {
        if (source->bytes_in_buffer == 0) {
            (*source->fill_input_buffer)(cinfo);
        }
        const std::size_t step = std::min(static_cast<std::size_t>(count), source->bytes_in_buffer);
        source->next_input_byte += step;
        source->bytes_in_buffer -= step;
        count -= static_cast<long>(step);
    }
}

// Called now and then while the library reads; stops a file past kMostScans.
void watch_scans(j_common_ptr cinfo)
{
    auto* dinfo = reinterpret_cast<j_decompress_ptr>(cinfo);
    if (dinfo->input_scan_number > kMostScans) {
        manager_of(cinfo).too_many_scans = true;
        error_exit(cinfo);
    }
}

// Bytes of the coefficients a file with more than one scan (progressive, or colours in separate
// scans) keeps for the whole picture until its last scan: 64 two-byte coefficients a block, the
// blocks of each component rounded up to its sampling factors, as the library allocates them.
std::size_t coefficient_bytes(const jpeg_decompress_struct& cinfo)
{
    std::size_t total = 0;
    for (int i = 0; i < cinfo.num_components; ++i) {
        const jpeg_component_info& c = cinfo.comp_info[i];
        const auto round_up = [](std::size_t v, std::size_t m) { return m == 0 ? v : (v + m - 1) / m * m; };
        total += round_up(c.width_in_blocks, static_cast<std::size_t>(c.h_samp_factor)) *
                 round_up(c.height_in_blocks, static_cast<std::size_t>(c.v_samp_factor)) * DCTSIZE2 * sizeof(JCOEF);
    }
    return total;
}


// A photograph's metadata, gathered while the header is read when a report asks for it: the first
// APP1 "Exif" segment (for the orientation) and the APP2 "ICC_PROFILE" segments. A stream may hold
// any number of such markers, so the library's own marker saving (which keeps them all) is not
// used: these processors keep one EXIF segment and the profile's segments up to
// kLargestIccProfile, and read past everything else.
constexpr JOCTET kIccMark[12] = {'I', 'C', 'C', '_', 'P', 'R', 'O', 'F', 'I', 'L', 'E', 0};

struct Markers {
    std::vector<std::uint8_t> exif;  // "Exif\0\0" and the TIFF block
    bool exif_seen = false;
    std::array<std::vector<std::uint8_t>, 256> icc;  // by sequence number, 1 … 255
    int icc_count = 0;        // the segments' stated count (0: none seen)
    bool icc_damaged = false;  // count or numbering inconsistent, a segment repeated, or too large
    std::size_t icc_bytes = 0;
    bool out_of_memory = false;
};

// The next byte of the input. The source never suspends: at the end it gives an end marker.
int next_byte(j_decompress_ptr cinfo)
{
    jpeg_source_mgr* source = cinfo->src;
    if (source->bytes_in_buffer == 0) {
        (*source->fill_input_buffer)(cinfo);
    }
    --source->bytes_in_buffer;
    return *source->next_input_byte++;
}

// `count` bytes of the input appended to `out`, or passed over when `out` is null.
void take_bytes(j_decompress_ptr cinfo, std::size_t count, std::vector<std::uint8_t>* out, Markers& markers)
{
    jpeg_source_mgr* source = cinfo->src;
    while (count > 0) {
        if (source->bytes_in_buffer == 0) {
            (*source->fill_input_buffer)(cinfo);
        }
        const std::size_t step = std::min(count, source->bytes_in_buffer);
        if (out != nullptr) {
            try {
                out->insert(out->end(), source->next_input_byte, source->next_input_byte + step);
            } catch (const std::bad_alloc&) {
                markers.out_of_memory = true;
                out = nullptr;
            }
        }
        source->next_input_byte += step;
        source->bytes_in_buffer -= step;
        count -= step;
    }
}

boolean read_app_marker(j_decompress_ptr cinfo)
{
    Markers& markers = *static_cast<Markers*>(cinfo->client_data);
    const int high = next_byte(cinfo);
    const int length = (high << 8 | next_byte(cinfo)) - 2;
    std::size_t left = length > 0 ? static_cast<std::size_t>(length) : 0;
    JOCTET head[14];
    const std::size_t head_size = std::min<std::size_t>(left, sizeof head);
    for (std::size_t i = 0; i < head_size; ++i) {
        head[i] = static_cast<JOCTET>(next_byte(cinfo));
    }
    left -= head_size;
    std::vector<std::uint8_t>* keep = nullptr;
    if (cinfo->unread_marker == JPEG_APP0 + 1) {
        if (!markers.exif_seen && head_size >= 6 && std::memcmp(head, "Exif\0\0", 6) == 0) {
            markers.exif_seen = true;
            keep = &markers.exif;
        }
    } else if (head_size == sizeof head && std::memcmp(head, kIccMark, sizeof kIccMark) == 0) {
        const int sequence = head[12];
        const int count = head[13];
        if (sequence == 0 || sequence > count || (markers.icc_count != 0 && count != markers.icc_count) ||
            !markers.icc[static_cast<std::size_t>(sequence)].empty() || left == 0 ||
            markers.icc_bytes + left > kLargestIccProfile) {
            markers.icc_damaged = true;
        } else {
            markers.icc_count = count;
            markers.icc_bytes += left;
            keep = &markers.icc[static_cast<std::size_t>(sequence)];
        }
    }
    if (keep == &markers.exif) {
        try {
            markers.exif.assign(head, head + head_size);
        } catch (const std::bad_alloc&) {
            markers.out_of_memory = true;
            keep = nullptr;
        }
    }
    take_bytes(cinfo, left, keep, markers);
    return TRUE;
}

// Everything between a setjmp and a longjmp lives in these plain functions, which hold no object
// with a destructor. Each returns false when the library failed.

bool read_header(jpeg_decompress_struct* cinfo, ErrorManager* manager, InputSource* source, Markers* markers)
{
    if (setjmp(manager->jump) != 0) {
        return false;
    }
    source->pub.init_source = init_source;
    source->pub.fill_input_buffer = fill_input_buffer;
    source->pub.skip_input_data = skip_input_data;
    source->pub.resync_to_restart = jpeg_resync_to_restart;
    source->pub.term_source = term_source;
    source->pub.bytes_in_buffer = 0;
    source->pub.next_input_byte = nullptr;
    cinfo->src = &source->pub;
    if (markers != nullptr) {
        cinfo->client_data = markers;
        jpeg_set_marker_processor(cinfo, JPEG_APP0 + 1, read_app_marker);
        jpeg_set_marker_processor(cinfo, JPEG_APP0 + 2, read_app_marker);
    }
    jpeg_read_header(cinfo, TRUE);
    manager->cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    // Greyscale and colour alike come out in the picture's blue, green, red byte order; CMYK and
    // YCCK as CMYK (the library turns YCCK into CMYK), converted row by row below.
    cinfo->out_color_space = manager->cmyk ? JCS_CMYK : JCS_EXT_BGR;
    jpeg_calc_output_dimensions(cinfo);
    return true;
}

// A row of CMYK samples as blue, green, red. A file with an Adobe marker stores ink inverted (a
// sample of 255 is no ink), as Photoshop writes it; without one a sample is the ink. Each channel
// is the light its ink and the black ink leave, rounded once:
//   round((255 − ink) · (255 − black) / 255)
// (255 is odd, so no result lies halfway). No colour profile is applied: this is the naive
// conversion, close for pictures made for the screen, not a print proof.
void cmyk_to_bgr(const JSAMPLE* cmyk, std::uint8_t* bgr, std::size_t width, bool inverted)
{
    for (std::size_t x = 0; x < width; ++x, cmyk += 4, bgr += 3) {
        const auto light = [inverted](JSAMPLE sample) { return inverted ? std::uint32_t{sample} : 255u - sample; };
        const std::uint32_t black = light(cmyk[3]);
        bgr[0] = static_cast<std::uint8_t>((light(cmyk[2]) * black + 127u) / 255u);
        bgr[1] = static_cast<std::uint8_t>((light(cmyk[1]) * black + 127u) / 255u);
        bgr[2] = static_cast<std::uint8_t>((light(cmyk[0]) * black + 127u) / 255u);
    }
}

// `cmyk_row` is a buffer of one row of CMYK samples for a CMYK file, else null.
bool read_pixels(jpeg_decompress_struct* cinfo, ErrorManager* manager, Picture* picture, JSAMPLE* cmyk_row)
{
    if (setjmp(manager->jump) != 0) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        const auto y = static_cast<std::int32_t>(cinfo->output_scanline);
        JSAMPROW row = cmyk_row != nullptr ? cmyk_row : picture->row(y);
        jpeg_read_scanlines(cinfo, &row, 1);
        if (cmyk_row != nullptr) {
            cmyk_to_bgr(cmyk_row, picture->row(y), cinfo->output_width, cinfo->saw_Adobe_marker != 0);
        }
    }
    jpeg_finish_decompress(cinfo);
    return true;
}

class Decompressor {
public:
    Decompressor()
    {
        cinfo_.err = jpeg_std_error(&manager_.pub);
        manager_.pub.error_exit = error_exit;
        manager_.pub.emit_message = emit_message;
        manager_.message[0] = '\0';
        manager_.first_warning[0] = '\0';
        manager_.warnings_allowed = false;
        manager_.cmyk = false;
        manager_.too_many_scans = false;
        progress_.progress_monitor = watch_scans;
        // Creating the object can fail only for want of memory, possibly after its memory manager
        // was made: destroying the half-made object gives that back (it does nothing before).
        if (setjmp(manager_.jump) != 0) {
            jpeg_destroy_decompress(&cinfo_);
            throw_memory_error();
        }
        jpeg_create_decompress(&cinfo_);
        cinfo_.progress = &progress_;
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct* cinfo() { return &cinfo_; }
    ErrorManager* manager() { return &manager_; }

    // Throws what made the library fail: a failed read as it was thrown, memory the library could
    // not have as the memory error, else the invalid-file error with the library's reason.
    [[noreturn]] void fail() const
    {
        if (source_.failure) {
            std::rethrow_exception(source_.failure);
        }
        if (manager_.too_many_scans) {
            throw Error(Error::Kind::invalid_bitmap, Message{MessageId::too_many_scans, {std::to_string(kMostScans)}});
        }
        const int code = manager_.pub.msg_code;
        if (code == JERR_OUT_OF_MEMORY || code == JERR_NO_BACKING_STORE || code == JERR_TFILE_CREATE) {
            throw_memory_error();
        }
        throw Error(Error::Kind::invalid_bitmap, Message{MessageId::invalid_jpeg, {manager_.message}});
    }

    InputSource* source() { return &source_; }

private:
    jpeg_decompress_struct cinfo_{};
    ErrorManager manager_{};
    jpeg_progress_mgr progress_{};
    InputSource source_{};
};

}  // namespace

bool is_jpeg(const std::uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

Picture decode_jpeg(const std::uint8_t* data, std::size_t size, ReadReport* report)
{
    return decode_jpeg(memory_input(data, size), report);
}

Picture decode_jpeg(const ByteInput& input, ReadReport* report, const MemoryRequest& memory)
{
    Decompressor decompressor;
    decompressor.source()->input = &input;
    decompressor.manager()->warnings_allowed = report != nullptr;
    Markers markers;
    if (!read_header(decompressor.cinfo(), decompressor.manager(), decompressor.source(),
                     report != nullptr ? &markers : nullptr)) {
        decompressor.fail();
    }
    if (markers.out_of_memory) {
        throw_memory_error();
    }
    const bool cmyk = decompressor.manager()->cmyk;
    jpeg_decompress_struct* cinfo = decompressor.cinfo();
    // A file of more than one scan keeps all its coefficients until the last scan: they are asked
    // for with the picture, and the library may take no more than them and the working allowance
    // for its full-picture buffers (it has no backing store, so it fails instead).
    const std::size_t coefficients = jpeg_has_multiple_scans(cinfo) ? coefficient_bytes(*cinfo) : 0;
    // The APP1 segment came before the frame, so the orientation is known here.
    const int orientation = report != nullptr ? exif_orientation(markers.exif.data(), markers.exif.size()) : 1;
    // JPEG sizes are at most 65535 either way.
    const auto width = static_cast<std::int32_t>(cinfo->output_width);
    const auto height = static_cast<std::int32_t>(cinfo->output_height);
    if (memory) {
        memory(PictureNeed{width, height, 24, coefficients, orientation});
    }
    cinfo->mem->max_memory_to_use = static_cast<long>(coefficients + kWorkingMemoryAllowance);
    Picture picture(width, height, 24);
    // One row of CMYK samples, within the working allowance (a row is at most 65535 × 4 bytes).
    std::vector<JSAMPLE> cmyk_row(cmyk ? std::size_t{4} * cinfo->output_width : 0);
    if (!read_pixels(cinfo, decompressor.manager(), &picture, cmyk ? cmyk_row.data() : nullptr)) {
        decompressor.fail();
    }
    if (report != nullptr) {
        report->orientation = orientation;
        if (markers.exif.size() > 6) {
            report->exif.assign(markers.exif.begin() + 6, markers.exif.end());
        }
        // A CMYK file's profile describes its ink, not the RGB pixels it becomes: it is left out.
        bool complete = markers.icc_count > 0 && !markers.icc_damaged && !cmyk;
        for (int i = 1; complete && i <= markers.icc_count; ++i) {
            complete = !markers.icc[static_cast<std::size_t>(i)].empty();
        }
        if (complete) {
            report->icc_profile.reserve(markers.icc_bytes);
            for (int i = 1; i <= markers.icc_count; ++i) {
                const std::vector<std::uint8_t>& part = markers.icc[static_cast<std::size_t>(i)];
                report->icc_profile.insert(report->icc_profile.end(), part.begin(), part.end());
            }
        }
        if (!cmyk && (markers.icc_damaged || (markers.icc_count > 0 && !complete))) {
            report->warnings.push_back({MessageId::icc_profile_damaged});
        }
        const long warnings = cinfo->err->num_warnings;
        if (warnings > 0) {
            const std::string first = decompressor.manager()->first_warning;
            if (warnings == 1) {
                report->warnings.push_back({MessageId::jpeg_damaged, {first}});
            } else {
                const auto more = static_cast<unsigned long>(warnings - 1);
                report->warnings.push_back({MessageId::jpeg_damaged_more, {first, std::to_string(more)}, more});
            }
        }
    }
    return picture;
}

}  // namespace vospera
