#include "tools/korvane-check/image.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "tools/korvane-check/check.h"

#define STBI_NO_STDIO
#include <stb_image.h>
#define STBI_WRITE_NO_STDIO
#include <stb_image_write.h>

namespace korvane_check {
namespace {

// The bytes handed to stb through its callbacks, which tell us what a read
// from memory cannot: whether it wanted bytes past the end of the file.
struct Reader {
    std::string_view bytes;
    std::size_t at = 0;
    bool wantedMore = false;

    static int Read(void* user, char* data, int size) {
        auto& r = *static_cast<Reader*>(user);
        const std::size_t wanted = size > 0 ? static_cast<std::size_t>(size) : 0;
        const std::size_t n = std::min(wanted, r.bytes.size() - r.at);
        if (n > 0) std::memcpy(data, r.bytes.data() + r.at, n);
        r.at += n;
        if (n == 0 && wanted > 0) r.wantedMore = true;
        return static_cast<int>(n);
    }
    static void Skip(void* user, int n) {
        auto& r = *static_cast<Reader*>(user);
        if (n < 0) {
            const std::size_t back = static_cast<std::size_t>(-static_cast<long long>(n));
            r.at = back > r.at ? 0 : r.at - back;
        } else if (static_cast<std::size_t>(n) > r.bytes.size() - r.at) {
            r.at = r.bytes.size();
            r.wantedMore = true;
        } else {
            r.at += static_cast<std::size_t>(n);
        }
    }
    static int Eof(void* user) {
        auto& r = *static_cast<Reader*>(user);
        return r.at >= r.bytes.size() ? 1 : 0;
    }
};

const stbi_io_callbacks kCallbacks = {&Reader::Read, &Reader::Skip, &Reader::Eof};

bool StartsWith(std::string_view bytes, std::string_view prefix) {
    return bytes.substr(0, prefix.size()) == prefix;
}

// The format the first bytes announce, for PNG and BMP and for the formats a
// screenshot is often saved in by mistake.
std::string_view Format(std::string_view bytes) {
    if (StartsWith(bytes, "\x89PNG\r\n\x1a\n")) return "PNG";
    if (StartsWith(bytes, "BM")) return "BMP";
    if (StartsWith(bytes, "\xFF\xD8\xFF")) return "JPEG";
    if (StartsWith(bytes, "GIF8")) return "GIF";
    if (StartsWith(bytes, std::string_view("II*\0", 4)) || StartsWith(bytes, std::string_view("MM\0*", 4)))
        return "TIFF";
    if (StartsWith(bytes, "RIFF") && bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "WebP";
    return "";
}

// stb sizes its buffer for a PNG's image data from the lengths the chunks
// declare, so one that claims more than the file holds would have it ask for
// up to 2 GB before it finds the end.
bool PngChunksFit(std::string_view bytes) {
    auto be32 = [&](std::size_t i) {
        return (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])) << 24) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 1])) << 16) |
               (static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 2])) << 8) |
               static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i + 3]));
    };
    std::size_t at = 8;  // after the signature
    while (at + 8 <= bytes.size()) {
        const std::uint64_t length = be32(at);
        if (length + 12 > bytes.size() - at) return false;  // length, type, data, CRC
        if (bytes.substr(at + 4, 4) == "IEND") return true;
        at += static_cast<std::size_t>(length) + 12;
    }
    return at == bytes.size();
}

// The size a PNG or BMP header declares, read only to say why the decoder
// refused it (it tells its reason, not the size).
bool DeclaredSize(std::string_view bytes, std::string_view format, std::int64_t& width,
                  std::int64_t& height) {
    auto byte = [&](std::size_t i) { return static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[i])); };
    if (format == "PNG") {
        if (bytes.size() < 24 || bytes.substr(12, 4) != "IHDR") return false;
        width = (byte(16) << 24) | (byte(17) << 16) | (byte(18) << 8) | byte(19);
        height = (byte(20) << 24) | (byte(21) << 16) | (byte(22) << 8) | byte(23);
        return true;
    }
    if (bytes.size() < 26) return false;
    const std::uint32_t header = byte(14) | (byte(15) << 8) | (byte(16) << 16) | (byte(17) << 24);
    if (header == 12) {
        width = byte(18) | (byte(19) << 8);
        height = byte(20) | (byte(21) << 8);
        return true;
    }
    width = static_cast<std::int32_t>(byte(18) | (byte(19) << 8) | (byte(20) << 16) | (byte(21) << 24));
    height = static_cast<std::int32_t>(byte(22) | (byte(23) << 8) | (byte(24) << 16) | (byte(25) << 24));
    if (height < 0) height = -height;
    return true;
}

// stb words some reasons with bytes of the file (a chunk's name): shown as \xNN.
std::string Reason() {
    const char* reason = stbi_failure_reason();
    return reason ? Printable(reason) : "unknown";
}

std::string Size(int width, int height) {
    return std::to_string(width) + " x " + std::to_string(height) + " pixels";
}

const std::string kLimits = "at most " + std::to_string(kMaxImageSide) + " pixels a side and " +
                            std::to_string(kMaxImagePixels) + " pixels in all";

struct StbFree {
    void operator()(unsigned char* p) const { stbi_image_free(p); }
};

}  // namespace

std::uint32_t Image::Pixel(std::int32_t x, std::int32_t y) const {
    const std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    return std::uint32_t{p[0]} | (std::uint32_t{p[1]} << 8) | (std::uint32_t{p[2]} << 16);
}

void Image::SetPixel(std::int32_t x, std::int32_t y, std::uint32_t bgr) {
    std::uint8_t* p = &rgb[(static_cast<std::size_t>(y) * width + x) * 3];
    p[0] = static_cast<std::uint8_t>(bgr & 0xFF);
    p[1] = static_cast<std::uint8_t>((bgr >> 8) & 0xFF);
    p[2] = static_cast<std::uint8_t>((bgr >> 16) & 0xFF);
}

bool DecodeScreenshot(std::string_view fileName, std::string_view bytes, Image& image,
                      std::string& error) {
    const std::string file(fileName);
    image = Image{};
    if (bytes.empty()) {
        error = file + ": the file is empty (0 bytes), not a PNG or BMP picture";
        return false;
    }
    const std::string_view format = Format(bytes);
    if (format.empty()) {
        error = file + ": not a PNG or BMP picture (it does not begin as one)";
        return false;
    }
    if (format != "PNG" && format != "BMP") {
        error = file + ": a " + std::string(format) +
                " picture; korvane-check reads PNG and BMP: save the screenshot as one of those";
        return false;
    }
    const std::string kind = std::string(format) + " picture";
    if (bytes.size() > static_cast<std::size_t>(INT32_MAX)) {
        error = file + ": a " + kind + " of more than 2 GB, larger than any screenshot";
        return false;
    }

    int width = 0, height = 0, channels = 0;
    Reader header{bytes};
    if (!stbi_info_from_callbacks(&kCallbacks, &header, &width, &height, &channels)) {
        const std::string reason = Reason();
        std::int64_t declaredWidth = 0, declaredHeight = 0;
        const bool declared = !header.wantedMore && DeclaredSize(bytes, format, declaredWidth, declaredHeight);
        if (declared && (declaredWidth <= 0 || declaredHeight <= 0))
            error = file + ": a " + kind + " with no pixels (a width or height of 0)";
        else if (declared && (declaredWidth > kMaxImageSide || declaredHeight > kMaxImageSide ||
                              declaredWidth * declaredHeight > kMaxImagePixels))
            error = file + ": a " + kind + " of " + std::to_string(declaredWidth) + " x " +
                    std::to_string(declaredHeight) + " pixels, larger than any screen korvane-check maps (" +
                    kLimits + ")";
        else if (reason == "0-pixel image")
            error = file + ": a " + kind + " with no pixels (a width or height of 0)";
        else if (reason == "too large")
            error = file + ": a " + kind + " larger than any screen korvane-check maps (" + kLimits + ")";
        else if (header.wantedMore)
            error = file + ": a " + kind + " cut short before the end of its header";
        else
            error = file + ": a " + kind + " whose header cannot be read (" + reason +
                    "): the file is damaged";
        return false;
    }
    if (width <= 0 || height <= 0) {
        error = file + ": a " + kind + " with no pixels (a width or height of 0)";
        return false;
    }
    if (width > kMaxImageSide || height > kMaxImageSide ||
        std::int64_t{width} * height > kMaxImagePixels) {
        error = file + ": a " + kind + " of " + Size(width, height) +
                ", larger than any screen korvane-check maps (" + kLimits + ")";
        return false;
    }

    if (format == "PNG" && !PngChunksFit(bytes)) {
        error = file + ": the " + kind + " of " + Size(width, height) +
                " is cut short: the file ends inside a part it declares";
        return false;
    }

    Reader body{bytes};
    int gotWidth = 0, gotHeight = 0;
    std::unique_ptr<unsigned char, StbFree> pixels(
        stbi_load_from_callbacks(&kCallbacks, &body, &gotWidth, &gotHeight, &channels, 3));
    if (!pixels || body.wantedMore) {
        error = file + ": the " + kind + " of " + Size(width, height) +
                (body.wantedMore ? " is cut short: the file ends before its last pixel"
                                 : " cannot be decoded (" + Reason() + "): the file is damaged");
        return false;
    }
    if (gotWidth != width || gotHeight != height) {
        error = file + ": the " + kind + " changed its size while being read";
        return false;
    }
    image.width = width;
    image.height = height;
    image.rgb.assign(pixels.get(), pixels.get() + static_cast<std::size_t>(width) * height * 3);
    return true;
}

std::string EncodePng(const Image& image) {
    std::string out;
    auto append = [](void* context, void* data, int size) {
        static_cast<std::string*>(context)->append(static_cast<const char*>(data),
                                                   static_cast<std::size_t>(size));
    };
    if (image.width <= 0 || image.height <= 0) return out;
    stbi_write_png_to_func(append, &out, image.width, image.height, 3, image.rgb.data(),
                           image.width * 3);
    return out;
}

}  // namespace korvane_check
