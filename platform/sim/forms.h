// Vantrel's windows as the sim keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "platform/platform.h"

namespace vantrel::sim {

inline constexpr double kTwipsPerPixel = 15.0;
// Where a window appears before anything places it (the system's default
// position), in twips.
inline constexpr double kDefaultLeftTwips = 1200.0;
inline constexpr double kDefaultTopTwips = 900.0;
// The extended style every window starts with: WS_EX_TOOLWINDOW.
inline constexpr std::int32_t kInitialExStyle = 0x80;

struct LayeredAttributes {
    bool set = false;
    std::uint32_t colourKey = 0;
    std::uint8_t alpha = 0;
    std::uint32_t flags = 0;
};

// What the sim knows of one of Vantrel's windows.
struct SimWindow {
    platform::WindowDesign design;
    platform::WindowHandle hWnd = 0;
    int creationIndex = 0;
    bool alive = true;  // false once the core's Window object is gone
    double left = kDefaultLeftTwips, top = kDefaultTopTwips, width = 0, height = 0;
    bool visible = false;
    std::int16_t windowState = platform::kWindowStateNormal;
    std::int32_t exStyle = kInitialExStyle;
    bool topmost = false;
    LayeredAttributes layered;
    bool pictureLoaded = false;
    std::string picture;  // the file last loaded successfully
    double imageWidth = 0, imageHeight = 0;
    bool imageVisible = true;
    int clicks = 0;  // click events delivered to its handler
    std::uint64_t raisedAt = 0;  // z-order stamp: higher is nearer the front
    std::function<void()> onClick;

    const std::string& name() const { return design.name; }
    // The rectangle in screen pixels that hit testing uses.
    std::int32_t pixelLeft() const;
    std::int32_t pixelTop() const;
    std::int32_t pixelRight() const;   // exclusive
    std::int32_t pixelBottom() const;  // exclusive
};

}  // namespace vantrel::sim
