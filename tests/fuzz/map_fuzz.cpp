// libFuzzer target: any bytes as the station map's screenshot file.
//
// Beyond not crashing: a file the decoder refuses gets one line of printable
// text that names the file; a picture it accepts lies within the limits, has
// all its pixels, comes back unchanged through the PNG the page embeds, and
// (when small enough to draw quickly) gives a map whose text, JSON and page
// hold no control byte but line ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "tools/korvane-check/image.h"
#include "tools/korvane-check/map.h"

namespace {

using korvane_check::Image;

[[noreturn]] void Fail(const char* what) {
    std::fprintf(stderr, "map_fuzz: %s\n", what);
    std::abort();
}

bool PrintableLines(std::string_view text) {
    for (char c : text) {
        const unsigned char b = static_cast<unsigned char>(c);
        if (b < 0x20 && c != '\n') return false;
    }
    return true;
}

// A station whose points and overlays fall on small pictures too.
const std::string kStation =
    "AUTOCONN:1\r\nCP:3\r\nFRA:3\r\nCOLA:FF0000\r\nCOLI:FFFF00\r\nCOLR:00FF00\r\nCOLM:0000FF\r\n"
    "MOL1X:1,MOL1Y:1\r\nMOL2X:3,MOL2Y:2\r\nZON1X:8,ZON1Y:8\r\nCOLMX:40,COLMY:2\r\n"
    "PL:15,PT:15,FW:90,FH:45\r\nPRESSCLK1X:60,PRESSCLK1Y:0,PRESSCLKW:150,PRESSCLKH:150\r\n"
    "STRX:5,STRY:5\r\nMOL1D:2-2|300-3|\r\n";

constexpr std::int64_t kDrawnPixels = 128 * 128;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view bytes(reinterpret_cast<const char*>(data), size);
    Image image;
    std::string error;
    if (!korvane_check::DecodeScreenshot("shot.png", bytes, image, error)) {
        if (error.rfind("shot.png: ", 0) != 0) Fail("an error that does not name the file");
        if (error.find('\n') != std::string::npos || !PrintableLines(error)) Fail("an error that is not one printable line");
        if (!image.rgb.empty()) Fail("pixels left behind by a refused picture");
        return 0;
    }
    if (image.width <= 0 || image.height <= 0 || image.width > korvane_check::kMaxImageSide ||
        image.height > korvane_check::kMaxImageSide ||
        std::int64_t{image.width} * image.height > korvane_check::kMaxImagePixels)
        Fail("a picture beyond the limits was accepted");
    if (image.rgb.size() != static_cast<std::size_t>(image.width) * image.height * 3)
        Fail("a picture without all its pixels");
    if (std::int64_t{image.width} * image.height > kDrawnPixels) return 0;

    Image back;
    if (!korvane_check::DecodeScreenshot("embedded", korvane_check::EncodePng(image), back, error) ||
        back.width != image.width || back.height != image.height || back.rgb != image.rgb)
        Fail("the embedded PNG does not give the picture back");

    korvane_check::ScreenSource screen;
    screen.name = "shot.png";
    screen.image = image;
    const korvane_check::StationMap map = korvane_check::MakeStationMap("korvane.ini", kStation, "", screen, 96);
    for (const korvane_check::MapWatchPoint& p : map.points) {
        const bool inside = image.Inside(p.point.at.x, p.point.at.y);
        if (p.inScreen != inside) Fail("a point inside or outside the picture wrongly");
        if (inside && p.pixel != image.Pixel(p.point.at.x, p.point.at.y)) Fail("a point read another pixel");
    }
    if (!PrintableLines(korvane_check::FormatMapText(map))) Fail("a control byte in the text");
    if (!PrintableLines(korvane_check::FormatMapJson(map))) Fail("a control byte in the JSON");
    if (!PrintableLines(korvane_check::RenderMapHtml(map, image))) Fail("a control byte in the page");
    return 0;
}
