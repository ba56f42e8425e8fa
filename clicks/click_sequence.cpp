#include "clicks/click_sequence.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <utility>

#include "clicks/click_actions.h"
#include "core/overlays/overlays.h"
#include "settings/settings.h"

namespace vantrel {

namespace {

constexpr std::int32_t kBusyWaitIterations = 100000;

// A short spin before each paced sleep; volatile keeps the optimiser from
// dropping it. The sleep, not this, spaces the clicks.
void BusyWait() {
    volatile std::int32_t counter = 0;
    while (counter < kBusyWaitIterations) counter = counter + 1;
}

void Move(Vantrel& v, const OverlayMove& move) {
    platform::Window& window = Form(v, move.window);
    if (move.edge == OverlayMove::Left)
        window.setLeft(0);
    else
        window.setTop(0);
}

constexpr std::array<OverlayMove, 1> kAllMoves = {{{FormId::frmMain, OverlayMove::Top}}};

constexpr std::array<OverlayMove, 10> kMoldMoves = {{
    {FormId::frmMain, OverlayMove::Top},
    {FormId::frmMain, OverlayMove::Left},
    {FormId::frmCustom, OverlayMove::Left},
    {FormId::frmCustom, OverlayMove::Top},
    {FormId::frmPress1, OverlayMove::Left},
    {FormId::frmPress1, OverlayMove::Top},
    {FormId::frmPress2, OverlayMove::Left},
    {FormId::frmPress2, OverlayMove::Top},
    {FormId::frmPress3, OverlayMove::Left},
    {FormId::frmPress3, OverlayMove::Top},
}};

}  // namespace

std::optional<platform::Point> ParseClickItem(std::string_view item) {
    const ClickItem read = ReadClickItem(item);
    if (!read.ok()) return std::nullopt;
    return platform::Point{read.x, read.y};
}

void RunClickSequence(Vantrel& v, ClickSequence sequence, std::span<const OverlayMove> moves,
                      bool paced) {
    platform::Platform& desktop = v.desktop;
    for (const OverlayMove& move : moves) Move(v, move);
    const std::optional<platform::Point> saved = CursorNow(desktop);

    // The last item, the text after the last "|", is never clicked.
    const std::ptrdiff_t highest = std::ssize(sequence) - 1;
    for (std::ptrdiff_t i = 0; i < highest; ++i) {
        const auto point = ParseClickItem(sequence[static_cast<std::size_t>(i)]);
        if (!point) continue;
        // Once the desktop takes no click, the rest would land on a screen
        // nobody sees: the action's clicks are dropped.
        if (!ClickPoint(desktop, point->x, point->y)) break;
        ++v.counts.clicks;
        if (paced) {
            BusyWait();
            desktop.sleep(kPacedClickPauseMs);
        }
    }

    // The cursor goes back once, after the last click.
    if (saved) desktop.setCursorPos(saved->x, saved->y);
    v.Timer1->setEnabled(true);  // puts the moved windows back
}

void RunAllSequence(Vantrel& v) { RunClickSequence(v, v.settings.ALL, kAllMoves, false); }

void RunMoldSequence(Vantrel& v, int mold) {
    const Settings& s = v.settings;
    ClickSequence sequence;
    switch (mold) {
        case 1: sequence = s.MOL1D; break;
        case 2: sequence = s.MOL2D; break;
        case 3: sequence = s.MOL3D; break;
        case 4: sequence = s.MOL4D; break;
        case 5: sequence = s.MOL5D; break;
        default: break;
    }
    RunClickSequence(v, std::move(sequence), kMoldMoves, true);
}

void RunAlarmSequence(Vantrel& v) { RunClickSequence(v, v.settings.ALMMUL, {}, true); }

}  // namespace vantrel
