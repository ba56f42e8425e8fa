#include "platform/win32/click_point.h"

#include <algorithm>

namespace vantrel::win32 {

namespace {

constexpr std::int64_t kNormalisedSpan = 65536;

std::int32_t Normalise(std::int32_t pixel, std::int32_t origin, std::int32_t extent) {
    if (extent <= 1) return 1;
    const std::int64_t offset = std::clamp<std::int64_t>(std::int64_t(pixel) - origin, 0, extent - 1);
    // The smallest n with floor(n * extent / 65536) == offset: rounded up.
    const std::int64_t n = (offset * kNormalisedSpan + extent - 1) / extent;
    // Some Windows 10 builds ignore an absolute 0; 1 is the same first pixel.
    return static_cast<std::int32_t>(std::clamp<std::int64_t>(n, 1, kNormalisedSpan - 1));
}

}  // namespace

NormalisedPoint NormaliseClickPoint(std::int32_t x, std::int32_t y, const VirtualScreen& screen) {
    return {Normalise(x, screen.left, screen.width), Normalise(y, screen.top, screen.height)};
}

}  // namespace vantrel::win32
