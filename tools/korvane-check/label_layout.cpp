#include "tools/korvane-check/label_layout.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace korvane_check {
namespace {

struct Segment {
    double x0, y0, x1, y1;
};

// Where a leader from the anchor's centre meets the label's box.
Segment LeaderOf(const LabelBox& a, const LabelBox& b) {
    return {a.cx() + 0.5, a.cy() + 0.5, std::clamp(a.cx(), b.x, b.x + b.w) + 0.5,
            std::clamp(a.cy(), b.y, b.y + b.h) + 0.5};
}

bool Crosses(const Segment& s, const LabelBox& b) {
    // Liang-Barsky: the part of the segment inside the box, if any.
    double t0 = 0, t1 = 1;
    const double dx = s.x1 - s.x0, dy = s.y1 - s.y0;
    const double p[] = {-dx, dx, -dy, dy};
    const double q[] = {s.x0 - b.x, b.x + b.w - s.x0, s.y0 - b.y, b.y + b.h - s.y0};
    for (int i = 0; i < 4; ++i) {
        if (p[i] == 0) {
            if (q[i] < 0) return false;
            continue;
        }
        const double t = q[i] / p[i];
        if (p[i] < 0) t0 = std::max(t0, t);
        else t1 = std::min(t1, t);
        if (t0 > t1) return false;
    }
    return true;
}

class Layout {
public:
    Layout(int width, int height, const std::vector<LabelBox>& marks) : width_(width), height_(height), marks_(marks) {}

    std::vector<PlacedLabel> Place(const std::vector<WantedLabel>& labels) {
        std::vector<PlacedLabel> result;
        for (const WantedLabel& label : labels) {
            PlacedLabel placed;
            placed.at = Place(label);
            if (placed.at) {
                placed_.push_back(*placed.at);
                placed.leader = !label.inside && Apart(label.anchor, *placed.at) > kLeaderFrom;
                if (placed.leader) leaders_.push_back(LeaderOf(label.anchor, *placed.at));
            }
            result.push_back(placed);
        }
        return result;
    }

private:
    // `strict`: nor does its leader cross a label, nor the label an earlier leader.
    bool Free(const LabelBox& b, const WantedLabel& label, bool strict) {
        work_ += static_cast<long long>(marks_.size() + placed_.size() + (strict ? 2 * leaders_.size() : 0));
        if (work_ > kWorkLimit) return false;
        if (b.x < 0 || b.y < 0 || b.x + b.w > width_ || b.y + b.h > height_) return false;
        for (const LabelBox& m : marks_)
            if (b.Meets(m, kLabelGap)) return false;
        for (const LabelBox& l : placed_)
            if (b.Meets(l, kLabelGap)) return false;
        if (!strict) return true;
        const LabelBox grown{b.x - 1, b.y - 1, b.w + 2, b.h + 2};
        for (const Segment& s : leaders_)
            if (Crosses(s, grown)) return false;
        if (!label.inside && Apart(label.anchor, b) > kLeaderFrom) {
            const Segment mine = LeaderOf(label.anchor, b);
            for (const LabelBox& l : placed_)
                if (Crosses(mine, l)) return false;
        }
        return true;
    }

    std::optional<LabelBox> Place(const WantedLabel& label) {
        for (bool strict : {true, false})
            if (const auto b = Place(label, strict)) return b;
        return std::nullopt;
    }

    // Inside its overlay first; near the anchor, above right first, then round
    // it at growing distances; then anywhere, nearest first.
    std::optional<LabelBox> Place(const WantedLabel& label, bool strict) {
        const LabelBox& a = label.anchor;
        if (label.inside) {
            const LabelBox& r = *label.inside;
            for (const LabelBox b : {LabelBox{r.x + 5, r.y + 4, label.w, label.h},
                                     LabelBox{r.x + r.w - 5 - label.w, r.y + 4, label.w, label.h},
                                     LabelBox{r.x + 5, r.y + r.h - 4 - label.h, label.w, label.h},
                                     LabelBox{r.x + r.w - 5 - label.w, r.y + r.h - 4 - label.h, label.w, label.h}})
                if (b.x >= r.x && b.x + b.w <= r.x + r.w && b.y >= r.y && b.y + b.h <= r.y + r.h &&
                    Free(b, label, strict))
                    return b;
        }
        static constexpr int kRings[] = {0, 8, 20, 36, 56, 80, 110, 150, 200, 270};
        static constexpr int kAngles[] = {-45, 0, 45, -90, 90, -135, 180, 135,
                                          -22, 22, -68, 68, -112, 112, -158, 158};
        for (int r : kRings) {
            if (work_ > kWorkLimit) return std::nullopt;
            for (int degrees : kAngles) {
                const double angle = degrees * 3.14159265358979 / 180.0;
                const double dx = std::cos(angle), dy = std::sin(angle);
                const double rx = (a.w + label.w) / 2.0 + kLabelGap + 1 + r;
                const double ry = (a.h + label.h) / 2.0 + kLabelGap + 1 + r;
                // Along the direction until the boxes part: at least one axis clear.
                const double t = std::min(std::abs(dx) > 1e-9 ? rx / std::abs(dx) : 1e9,
                                          std::abs(dy) > 1e-9 ? ry / std::abs(dy) : 1e9);
                const LabelBox b{static_cast<int>(std::lround(a.cx() + dx * t - label.w / 2.0)),
                                 static_cast<int>(std::lround(a.cy() + dy * t - label.h / 2.0)), label.w, label.h};
                if (Free(b, label, strict)) return b;
            }
        }
        // The whole picture, in at most about 20000 places.
        const int step = std::max(6, static_cast<int>(std::sqrt(1.0 * width_ * height_ / 20000)));
        std::optional<LabelBox> best;
        long long bestDistance = 0;
        for (int y = 0; y + label.h <= height_ && work_ <= kWorkLimit; y += step) {
            for (int x = 0; x + label.w <= width_ && work_ <= kWorkLimit; x += step) {
                const LabelBox b{x, y, label.w, label.h};
                const long long d =
                    1LL * (b.cx() - a.cx()) * (b.cx() - a.cx()) + 1LL * (b.cy() - a.cy()) * (b.cy() - a.cy());
                if ((!best || d < bestDistance) && Free(b, label, strict)) {
                    best = b;
                    bestDistance = d;
                }
            }
        }
        return best;
    }

    // Box comparisons spent; beyond the limit the rest are left without room,
    // so that a file of thousands of clicks still maps in moments.
    static constexpr long long kWorkLimit = 300'000'000;

    int width_, height_;
    const std::vector<LabelBox>& marks_;
    std::vector<LabelBox> placed_;
    std::vector<Segment> leaders_;
    long long work_ = 0;
};

}  // namespace

int Apart(const LabelBox& a, const LabelBox& b) {
    return std::max({b.x - (a.x + a.w), a.x - (b.x + b.w), b.y - (a.y + a.h), a.y - (b.y + b.h)});
}

std::vector<PlacedLabel> PlaceLabels(int width, int height, const std::vector<LabelBox>& marks,
                                     const std::vector<WantedLabel>& labels) {
    return Layout(width, height, marks).Place(labels);
}

}  // namespace korvane_check
