// Decodes JPEG files through libjpeg-turbo into a 24-bit Picture.
#include "jpeg_codec.h"

// jpeglib.h needs the standard types declared before it.
#include <csetjmp>
#include <cstdio>

#include <jpeglib.h>

#include <limits>
#include <string>

#include "error.h"

namespace vospera {

namespace {

// The library reports an error by calling error_exit, which must not return; the default one ends
// the process. This one jumps back to the setjmp of the call that failed, keeping the message.
// Warnings (damaged data the library would paint over) are errors here; trace messages are dropped.
struct ErrorManager {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    bool cmyk;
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
    if (level < 0) {
        error_exit(cinfo);
    }
}

// Everything between a setjmp and a longjmp lives in these plain functions, which hold no object
// with a destructor. Each returns false when the library failed.

bool read_header(jpeg_decompress_struct* cinfo, ErrorManager* manager, const std::uint8_t* data, std::size_t size)
{
    if (setjmp(manager->jump) != 0) {
        return false;
    }
    jpeg_mem_src(cinfo, data, static_cast<unsigned long>(size));
    jpeg_read_header(cinfo, TRUE);
    manager->cmyk = cinfo->jpeg_color_space == JCS_CMYK || cinfo->jpeg_color_space == JCS_YCCK;
    if (!manager->cmyk) {
        // Greyscale and colour alike come out in the picture's blue, green, red byte order.
        cinfo->out_color_space = JCS_EXT_BGR;
        jpeg_calc_output_dimensions(cinfo);
    }
    return true;
}

bool read_pixels(jpeg_decompress_struct* cinfo, ErrorManager* manager, Picture* picture)
{
    if (setjmp(manager->jump) != 0) {
        return false;
    }
    jpeg_start_decompress(cinfo);
    while (cinfo->output_scanline < cinfo->output_height) {
        JSAMPROW row = picture->row(static_cast<std::int32_t>(cinfo->output_scanline));
        jpeg_read_scanlines(cinfo, &row, 1);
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
        manager_.cmyk = false;
        // Creating the object can fail only for want of memory.
        if (setjmp(manager_.jump) != 0) {
            throw_memory_error();
        }
        jpeg_create_decompress(&cinfo_);
    }
    ~Decompressor() { jpeg_destroy_decompress(&cinfo_); }
    Decompressor(const Decompressor&) = delete;
    Decompressor& operator=(const Decompressor&) = delete;

    jpeg_decompress_struct* cinfo() { return &cinfo_; }
    ErrorManager* manager() { return &manager_; }

    [[noreturn]] void fail() const
    {
        throw Error(Error::Kind::invalid_bitmap, std::string(kInvalidJpegMessage) + manager_.message);
    }

private:
    jpeg_decompress_struct cinfo_{};
    ErrorManager manager_{};
};

}  // namespace

bool is_jpeg(const std::uint8_t* data, std::size_t size)
{
    return size >= 3 && data[0] == 0xFF && data[1] == 0xD8 && data[2] == 0xFF;
}

Picture decode_jpeg(const std::uint8_t* data, std::size_t size)
{
    if (size > std::numeric_limits<unsigned long>::max()) {
        throw_memory_error();
    }
    Decompressor decompressor;
    if (!read_header(decompressor.cinfo(), decompressor.manager(), data, size)) {
        decompressor.fail();
    }
    if (decompressor.manager()->cmyk) {
        throw Error(Error::Kind::invalid_bitmap, kCmykJpegMessage);
    }
    // JPEG sizes are at most 65535 either way.
    Picture picture(static_cast<std::int32_t>(decompressor.cinfo()->output_width),
                    static_cast<std::int32_t>(decompressor.cinfo()->output_height), 24);
    if (!read_pixels(decompressor.cinfo(), decompressor.manager(), &picture)) {
        decompressor.fail();
    }
    return picture;
}

}  // namespace vospera
