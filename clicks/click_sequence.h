// Click sequences: the x-y|x-y lists of the settings clicked in order.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/record/vantrel.h"
#include "platform/platform.h"

namespace vantrel {

// The items of a list setting, still text; read when clicked.
using ClickSequence = std::vector<std::string>;

// x-y: the first two parts between "-" as 16-bit integers, later parts
// ignored. Nothing when there is no second part or a part is no number
// that fits in 16 bits.
std::optional<platform::Point> ParseClickItem(std::string_view item);

// The pause after each click of a paced sequence.
inline constexpr std::uint32_t kPacedClickPauseMs = 200;

// A window move done before the clicks: Left 0 or Top 0.
struct OverlayMove {
    FormId window;
    enum Edge { Left, Top } edge;
};

// Moves `moves` in order, clicks items 0 up to but not including the last
// one (an item that cannot be read is skipped), pausing after each click
// when `paced`, then puts the cursor back and enables Timer1. A click the
// desktop does not take ends the clicking, not the action.
void RunClickSequence(Vantrel& v, ClickSequence sequence, std::span<const OverlayMove> moves,
                      bool paced);

// "60": ALL under frmMain, back to back.
void RunAllSequence(Vantrel& v);
// "21".."25": MOL1D..MOL5D with every overlay of Timer1 in the corner,
// paced. Any other number clicks nothing but still moves and restores.
void RunMoldSequence(Vantrel& v, int mold);
// "31", "32", "34".."39": ALMMUL, nothing moved, paced.
void RunAlarmSequence(Vantrel& v);

}  // namespace vantrel
