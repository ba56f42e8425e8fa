// What the sim records of Vantrel's calls and of the world, with the virtual
// time of each.
#pragma once

#include <cstdint>
#include <string>

namespace vantrel::sim {

struct Record {
    std::int64_t time = 0;
    std::string what;
};

struct PixelRead {
    std::int64_t time = 0;
    std::int32_t x = 0, y = 0;
};

struct CursorMove {
    std::int64_t time = 0;
    std::int32_t x = 0, y = 0;
};

struct ButtonEvent {
    std::int64_t time = 0;
    std::uint32_t flags = 0;
    std::int32_t x = 0, y = 0;  // where it acted: the handler's click point, else the cursor
    std::int32_t dx = 0, dy = 0, data = 0;
    std::uintptr_t extraInfo = 0;
};

struct HostClick {
    std::int64_t time = 0;
    std::int32_t x = 0, y = 0;
};

struct TimedText {
    std::int64_t time = 0;
    std::string text;
};

struct SleepRecord {
    std::int64_t time = 0;  // when the sleep began
    std::uint32_t ms = 0;
};

}  // namespace vantrel::sim
