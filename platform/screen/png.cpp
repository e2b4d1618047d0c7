// Screenshots as PNG files, through libpng.
#include <png.h>

#include <cstring>
#include <vector>

#include "device_screen.h"

namespace device::screen {

bool WritePng(const gdi::Surface& s, const std::string& path, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    image.width = png_uint_32(s.width);
    image.height = png_uint_32(s.height);
    image.format = PNG_FORMAT_RGB;
    std::vector<uint8_t> rgb(size_t(s.width) * size_t(s.height) * 3);
    for (size_t i = 0; i < s.px.size(); ++i) {
        uint32_t p = s.px[i];
        rgb[3 * i] = uint8_t(p >> 16);
        rgb[3 * i + 1] = uint8_t(p >> 8);
        rgb[3 * i + 2] = uint8_t(p);
    }
    if (!png_image_write_to_file(&image, path.c_str(), 0, rgb.data(), 0, nullptr)) {
        if (error) *error = "cannot write " + path + ": " + image.message;
        return false;
    }
    return true;
}

bool ReadPng(const std::string& path, gdi::Surface* s, std::string* error) {
    png_image image;
    std::memset(&image, 0, sizeof image);
    image.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_file(&image, path.c_str())) {
        if (error) *error = "cannot read " + path + ": " + image.message;
        return false;
    }
    image.format = PNG_FORMAT_BGRA;
    if (image.width == 0 || image.height == 0 || image.width > 8192 || image.height > 8192) {
        png_image_free(&image);
        if (error) *error = "picture too large: " + path;
        return false;
    }
    gdi::Surface out(int(image.width), int(image.height), 0);
    if (!png_image_finish_read(&image, nullptr, out.px.data(), 0, nullptr)) {
        if (error) *error = "cannot read " + path + ": " + image.message;
        return false;
    }
    *s = std::move(out);
    return true;
}

}  // namespace device::screen
