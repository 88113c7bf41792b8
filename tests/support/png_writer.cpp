/*
 * Reads the GL back buffer into tightly packed RGBA bytes and encodes such bytes as a PNG with
 * libpng. Both functions use four bytes per pixel without row padding, so one's result can feed
 * the other.
 */
#include <GL/glew.h>
#include <png.h>

#include <cstdio>

#include "tests/support/test_window.h"

namespace testsupport {

std::vector<uint8_t> readWindow(int width, int height)
{
    std::vector<uint8_t> px(static_cast<std::size_t>(width) * height * 4);
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadBuffer(GL_BACK);
    glReadPixels(0, 0, width, height, GL_RGBA, GL_UNSIGNED_BYTE, px.data());
    return px;
}

bool writePng(const std::string& path, int width, int height, const uint8_t* rgba, bool topFirst)
{
    FILE* f = std::fopen(path.c_str(), "wb");
    if (!f)
        return false;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png ? png_create_info_struct(png) : nullptr;
    // A libpng error in any later call jumps back here, so this branch also cleans up after a
    // failed write.
    if (!png || !info || setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(f);
        return false;
    }
    png_init_io(png, f);
    png_set_IHDR(png, info, static_cast<png_uint_32>(width), static_cast<png_uint_32>(height), 8, PNG_COLOR_TYPE_RGBA,
                 PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    png_write_info(png, info);
    const std::size_t stride = static_cast<std::size_t>(width) * 4;
    for (int row = 0; row < height; ++row) {
        // PNG stores the top row first: with height 3, bottom-first input is read as rows 2, 1, 0.
        const int y = topFirst ? row : height - 1 - row;
        png_write_row(png, rgba + static_cast<std::size_t>(y) * stride);
    }
    png_write_end(png, nullptr);
    png_destroy_write_struct(&png, &info);
    return std::fclose(f) == 0;
}

}  // namespace testsupport
