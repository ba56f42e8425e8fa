#include "watch/colour.h"

#include <string_view>
#include <utility>

namespace vantrel {

namespace {

// Upper-case hex without leading zeros; a value with the top bit set is
// its eight-digit two's complement, which is what the unsigned form gives.
std::string Hex(std::uint32_t value) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string reversed;
    do {
        reversed.push_back(kDigits[value & 0xF]);
        value >>= 4;
    } while (value != 0);
    return std::string(reversed.rbegin(), reversed.rend());
}

void RemoveAll(std::string& text, std::string_view what) {
    for (auto at = text.find(what); at != std::string::npos; at = text.find(what, at))
        text.erase(at, what.size());
}

std::string ColourKeyOfText(const std::string& colourText) {
    std::string key = colourText;
    RemoveAll(key, "R:");
    RemoveAll(key, " G:");
    RemoveAll(key, " B:");
    return key;
}

}  // namespace

std::string ColourText(std::uint32_t pixel) {
    const std::string padded = "000000" + Hex(pixel);
    const std::string bgr = padded.substr(padded.size() - 6);  // BBGGRR
    const std::string red = bgr.substr(4, 2);
    const std::string green = bgr.substr(2, 2);
    const std::string blue = bgr.substr(0, 2);
    return "R:" + red + " G:" + green + " B:" + blue;
}

std::string ColourKey(std::uint32_t pixel) { return ColourKeyOfText(ColourText(pixel)); }

std::optional<std::string> PollWatchPoint(ScreenContext& screen, WatchPoint point,
                                          std::string& slot) {
    if (!point.configured()) return std::nullopt;
    const std::uint32_t pixel = screen.pixel(point.x, point.y);
    if (pixel == platform::kUnreadablePixel) return std::nullopt;
    std::string text = ColourText(pixel);
    if (text == slot) return std::nullopt;
    // A locked or disconnected session gives black or worse: never a colour.
    // A point outside the screen reads FFFFFF whatever the screen shows.
    if (pixel != platform::kInvalidColour && !screen.readable()) return std::nullopt;
    std::string key = ColourKeyOfText(text);
    slot = std::move(text);
    return key;
}

}  // namespace vantrel
