// Screenshots for the station map: PNG and BMP read with stb_image, the live
// capture written as PNG with stb_image_write. Bad files give a message that
// names the file, never a crash.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace korvane_check {

// Screen coordinates are 16-bit, so no screen is wider or higher; the pixel
// count keeps a decoded picture within a few hundred megabytes.
inline constexpr int kMaxImageSide = 32767;
inline constexpr std::int64_t kMaxImagePixels = std::int64_t{64} * 1024 * 1024;

struct Image {
    int width = 0;
    int height = 0;
    std::vector<std::uint8_t> rgb;  // 3 bytes a pixel, rows from the top

    bool Inside(std::int32_t x, std::int32_t y) const {
        return x >= 0 && y >= 0 && x < width && y < height;
    }
    // 0x00BBGGRR, as GetPixel gives it; only for a pixel inside.
    std::uint32_t Pixel(std::int32_t x, std::int32_t y) const;
    void SetPixel(std::int32_t x, std::int32_t y, std::uint32_t bgr);
};

// Decodes `bytes`, the file `fileName`, as a PNG or BMP picture. False with
// `error` ("FILE: what is wrong") for an empty file, another format, a cut
// short or damaged picture, and dimensions of zero or beyond the limits.
bool DecodeScreenshot(std::string_view fileName, std::string_view bytes, Image& image,
                      std::string& error);

// The picture as PNG bytes.
std::string EncodePng(const Image& image);

}  // namespace korvane_check
