// Where the station map's labels go: each where it covers no mark and no
// other label, near its mark first (above right, as the eye expects), else at
// the nearest free place with a leader line back to its mark; a label that
// finds no room at all is left off the picture, for the page to list.
#pragma once

#include <optional>
#include <vector>

namespace korvane_check {

struct LabelBox {
    int x = 0, y = 0, w = 0, h = 0;
    // Closer than `gap` pixels, or overlapping.
    bool Meets(const LabelBox& o, int gap) const {
        return x < o.x + o.w + gap && o.x < x + w + gap && y < o.y + o.h + gap && o.y < y + h + gap;
    }
    int cx() const { return x + w / 2; }
    int cy() const { return y + h / 2; }
};

inline constexpr int kLabelGap = 4;    // between labels, and from a mark
inline constexpr int kLeaderFrom = 8;  // a label farther from its mark than this gets a leader

// Pixels between two boxes along the axis where they are farthest apart (0 or
// less when they touch or overlap).
int Apart(const LabelBox& a, const LabelBox& b);

struct WantedLabel {
    LabelBox anchor;  // the mark it names
    int w = 0, h = 0;
    std::optional<LabelBox> inside;  // an overlay's rectangle, where its name is tried first
};

struct PlacedLabel {
    std::optional<LabelBox> at;  // none: no room on the picture
    bool leader = false;         // drawn from the anchor's centre to the label
};

// Places `labels` in order on a picture of `width` x `height` pixels that
// bears `marks`; each label keeps clear of every mark and of the labels placed
// before it, and its leader crosses none of them where that can be had. A
// bound on the work keeps a file of thousands of items quick: past it the
// rest are left without room.
std::vector<PlacedLabel> PlaceLabels(int width, int height, const std::vector<LabelBox>& marks,
                                     const std::vector<WantedLabel>& labels);

}  // namespace korvane_check
