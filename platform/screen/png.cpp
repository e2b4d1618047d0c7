// Screenshots as PNG files, through libpng.
#include <png.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include "device_screen.h"

namespace device::screen {

namespace {

// Converts between surfaces, which hold one 32-bit pixel per element, and PNG files. Writing uses
// libpng's classic interface, where a failure jumps out of the library: PngError stores the
// message and jumps back into WritePng, and this struct then releases the libpng state and the
// file on whichever return is taken. Reading uses the simplified png_image interface, which
// reports failure by return value and needs no jump.
struct PngWrite {
    FILE* file = nullptr;
    png_structp png = nullptr;
    png_infop info = nullptr;
    ~PngWrite() {
        if (png != nullptr) png_destroy_write_struct(&png, info != nullptr ? &info : nullptr);
        if (file != nullptr) std::fclose(file);
    }
};

// libpng requires that an error handler never return, hence the jump. The text goes into the
// string registered with the write struct.
void PngError(png_structp png, png_const_charp message) {
    auto* why = static_cast<std::string*>(png_get_error_ptr(png));
    if (why != nullptr) *why = message;
    png_longjmp(png, 1);
}

}  // namespace

// Screenshots favour speed over size: the fastest compression and the
// cheapest filter that still helps it.
bool WritePng(const gdi::Surface& s, const std::string& path, std::string* error) {
    // The file has no alpha: a pixel 0xFF336699 is stored as the bytes 33 66 99.
    std::vector<uint8_t> rgb(size_t(s.width) * size_t(s.height) * 3);
    for (size_t i = 0; i < s.px.size(); ++i) {
        uint32_t p = s.px[i];
        rgb[3 * i] = uint8_t(p >> 16);
        rgb[3 * i + 1] = uint8_t(p >> 8);
        rgb[3 * i + 2] = uint8_t(p);
    }
    std::string why;
    PngWrite w;
    w.file = std::fopen(path.c_str(), "wb");
    if (w.file == nullptr) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    w.png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &why, PngError, nullptr);
    if (w.png != nullptr) w.info = png_create_info_struct(w.png);
    if (w.png == nullptr || w.info == nullptr) {
        if (error) *error = "cannot write " + path + ": out of memory";
        return false;
    }
    // A libpng failure further down lands here a second time with a nonzero value. The jump point
    // must be set before those calls, and the objects they use are declared above it, so that the
    // returns clean them up.
    if (setjmp(png_jmpbuf(w.png))) {
        if (error) *error = "cannot write " + path + ": " + why;
        return false;
    }
    png_init_io(w.png, w.file);
    png_set_compression_level(w.png, 1);
    png_set_filter(w.png, PNG_FILTER_TYPE_BASE, PNG_FILTER_SUB);
    png_set_IHDR(w.png, w.info, png_uint_32(s.width), png_uint_32(s.height), 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_BASE, PNG_FILTER_TYPE_BASE);
    png_write_info(w.png, w.info);
    for (int y = 0; y < s.height; ++y) png_write_row(w.png, rgb.data() + size_t(y) * size_t(s.width) * 3);
    png_write_end(w.png, nullptr);
    // Buffered data may meet a full disk only now, so success is not reported before the flush.
    if (std::fflush(w.file) != 0 || std::ferror(w.file)) {
        if (error) *error = "cannot write " + path + ": " + std::strerror(errno);
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, gdi::Surface* s, std::string* error) {
    png_image image;
    // The simplified interface expects a zeroed structure with its version filled in.
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = "cannot read " + path + ": " + image.message;
        return false;
    }
    // On a little-endian machine the bytes B, G, R, A read back as 0xAARRGGBB, the layout WritePng
    // takes apart.
    image.format = PNG_FORMAT_BGRA;
    // Checked before the surface is allocated; at the limit, 8192 by 8192 pixels of four bytes
    // take 256 MiB.
    if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
        // Needed because png_image_finish_read, which otherwise frees the reader's state, is not
        // reached.
        png_image_free(&image);
        if (error) *error = "picture too large: " + path;
        return false;
    }
    gdi::Surface out(int(image.width), int(image.height), 0);
    // A row stride of 0 means tightly packed rows. The result goes to a local surface, so on
    // failure *s keeps its old content.
    if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) {
        if (error) *error = "cannot read " + path + ": " + image.message;
        return false;
    }
    *s = std::move(out);
    return true;
}

}  // namespace device::screen
