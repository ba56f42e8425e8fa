// Vantrel's windows as the sim keeps them: the handle the core holds, their
// rectangles, creation and stacking.
#include "platform/sim/sim_desktop.h"

#include <algorithm>
#include <cmath>
#include <fstream>

#include "platform/sim/log_text.h"

namespace vantrel::sim {

using detail::Number;

namespace {

namespace fs = std::filesystem;

// The leading bytes decide, not the file's extension. A file that can't be opened is not a
// picture; one with the right first bytes is, even if the rest of it is damaged, because nothing
// is decoded.
bool IsPictureFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return false;
    unsigned char head[8] = {};
    in.read(reinterpret_cast<char*>(head), sizeof head);
    // A file shorter than the buffer ends the read early, so the byte count tells how much of head
    // is real. A two-byte file "BM" passes as BMP, while the three-byte JPEG signature is refused
    // before it is compared.
    const auto got = static_cast<std::size_t>(in.gcount());
    auto starts = [&](std::initializer_list<unsigned char> signature) {
        if (got < signature.size()) return false;
        return std::equal(signature.begin(), signature.end(), head);
    };
    return starts({0xFF, 0xD8, 0xFF}) ||                                  // JPEG
           starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A}) ||       // PNG
           starts({'B', 'M'}) ||                                          // BMP
           starts({'G', 'I', 'F', '8', '7', 'a'}) || starts({'G', 'I', 'F', '8', '9', 'a'});
}

}  // namespace

// --- Windows as the core holds them -----------------------------------------

class SimWindowHandle : public platform::Window {
public:
    // w_ is bound to what keep_ owns. Members are initialised in declaration order, so keep_ must
    // stay declared before w_.
    SimWindowHandle(SimDesktop& desktop, std::shared_ptr<SimWindow> window)
        : d_(desktop), keep_(std::move(window)), w_(*keep_) {}
    // Only marks the window. Its SimWindow stays in the desktop's list, so window() and
    // creationOrder() still find it, while byHandle(), activeWindow() and zOrder() pass over it.
    ~SimWindowHandle() override { w_.alive = false; }

    double left() const override { return w_.left; }
    double top() const override { return w_.top; }
    double width() const override { return w_.width; }
    double height() const override { return w_.height; }
    void setLeft(double twips) override {
        w_.left = twips;
        d_.record(w_.name() + " left " + Number(twips));
    }
    void setTop(double twips) override {
        w_.top = twips;
        d_.record(w_.name() + " top " + Number(twips));
    }
    void setWidth(double twips) override {
        w_.width = twips;
        d_.record(w_.name() + " width " + Number(twips));
    }
    void setHeight(double twips) override {
        w_.height = twips;
        d_.record(w_.name() + " height " + Number(twips));
    }
    bool visible() const override { return w_.visible; }
    void setVisible(bool visible) override {
        // Showing a hidden window brings it to the front of its band.
        if (visible && !w_.visible) d_.raise(w_);
        w_.visible = visible;
        d_.record(w_.name() + " visible " + (visible ? "1" : "0"));
    }
    std::int16_t windowState() const override { return w_.windowState; }
    void setWindowState(std::int16_t state) override {
        w_.windowState = state;
        d_.record(w_.name() + " state " + std::to_string(state));
    }
    platform::WindowHandle hWnd() const override { return w_.hWnd; }
    // A failed load also drops the picture loaded before: the flag and the file name are both
    // reset. The image's size and visibility stay as they were.
    bool loadPicture(const std::string& relativeFile) override {
        const bool ok = IsPictureFile(d_.pathOf(relativeFile));
        w_.pictureLoaded = ok;
        w_.picture = ok ? relativeFile : std::string();
        d_.record(w_.name() + " picture " + relativeFile + (ok ? " loaded" : " not loaded"));
        return ok;
    }
    void setImageSize(double widthTwips, double heightTwips) override {
        w_.imageWidth = widthTwips;
        w_.imageHeight = heightTwips;
        d_.record(w_.name() + " image size " + Number(widthTwips) + "x" + Number(heightTwips));
    }
    void setImageVisible(bool visible) override {
        w_.imageVisible = visible;
        d_.record(w_.name() + " image visible " + (visible ? "1" : "0"));
    }

private:
    SimDesktop& d_;
    std::shared_ptr<SimWindow> keep_;  // so that destroying in any order is safe
    SimWindow& w_;
};

// --- SimWindow ------------------------------------------------------------------

std::int32_t SimWindow::pixelLeft() const {
    // Rounds to the nearest pixel, halves away from zero: the default left of 1200 twips gives 80.
    return static_cast<std::int32_t>(std::lround(left / kTwipsPerPixel));
}
std::int32_t SimWindow::pixelTop() const {
    return static_cast<std::int32_t>(std::lround(top / kTwipsPerPixel));
}
std::int32_t SimWindow::pixelRight() const {
    // Rounds the sum, not the width on its own, so windows that meet in twips also meet in pixels.
    // With left and width both 1207, the edge is 2414 / 15, rounded to 161; adding two rounded
    // values would give 160.
    return static_cast<std::int32_t>(std::lround((left + width) / kTwipsPerPixel));
}
std::int32_t SimWindow::pixelBottom() const {
    return static_cast<std::int32_t>(std::lround((top + height) / kTwipsPerPixel));
}

// --- Windows ---------------------------------------------------------------------------

std::unique_ptr<platform::Window> SimDesktop::createWindow(const platform::WindowDesign& design,
                                                           std::function<void()> onClick) {
    auto w = std::make_shared<SimWindow>();
    w->design = design;
    // Index and handle both come from the list's size before this window joins it: the first
    // window gets 0 and 0x10010, the second 1 and 0x10020. Adding the window earlier would shift
    // both.
    w->creationIndex = static_cast<int>(windows_.size());
    w->hWnd = 0x10010 + static_cast<platform::WindowHandle>(windows_.size()) * 0x10;
    w->width = design.width;
    w->height = design.height;
    w->imageWidth = design.imageWidth;
    w->imageHeight = design.imageHeight;
    w->onClick = std::move(onClick);
    // The list keeps one reference and the returned handle gets the other, so the state outlives
    // the core's object. The handle's setters also log through the desktop, which must still exist
    // when they are called.
    windows_.push_back(w);
    record(w->name() + " created");
    return std::make_unique<SimWindowHandle>(*this, std::move(w));
}

// Own windows and other programs' windows draw stamps from this one counter, which is what makes
// them comparable. The topmost flag is untouched, so a window rises only within its band.
void SimDesktop::raise(SimWindow& w) { w.raisedAt = ++raiseStamp_; }

// Activation changes neither the stacking stamp nor the visibility; a caller that wants the window
// in front must also raise it.
void SimDesktop::activate(SimWindow& w) {
    active_ = w.hWnd;
    ++activations_;
    record(w.name() + " activated");
}

// active_ holds a handle, not a pointer, and may outlast its window. Once that window is destroyed
// the lookup finds nothing and returns null.
const SimWindow* SimDesktop::activeWindow() const {
    for (const auto& w : windows_) {
        if (w->alive && w->hWnd == active_) return w.get();
    }
    return nullptr;
}

SimWindow* SimDesktop::byHandle(platform::WindowHandle hWnd) {
    for (auto& w : windows_) {
        if (w->alive && w->hWnd == hWnd) return w.get();
    }
    return nullptr;
}

// Unlike byHandle(), this also finds windows already destroyed. If two share a name, the one
// created first is returned.
const SimWindow* SimDesktop::window(std::string_view name) const {
    for (const auto& w : windows_) {
        if (w->name() == name) return w.get();
    }
    return nullptr;
}

std::vector<std::string> SimDesktop::creationOrder() const {
    std::vector<std::string> names;
    for (const auto& w : windows_) names.push_back(w->name());
    return names;
}

// --- Other programs' windows ------------------------------------------------------------

namespace {

// Right and bottom edges are exclusive, hence the strict comparisons: spans 0 to 100 and 100 to
// 200 touch but do not overlap.
bool Overlap(std::int32_t l1, std::int32_t t1, std::int32_t r1, std::int32_t b1, std::int32_t l2,
             std::int32_t t2, std::int32_t r2, std::int32_t b2) {
    return l1 < r2 && l2 < r1 && t1 < b2 && t2 < b1;
}

}  // namespace

void SimDesktop::otherWindowShown(std::int64_t t, std::string name, std::int32_t x,
                                  std::int32_t y, std::int32_t w, std::int32_t h, bool topmost) {
    // The work runs at virtual time t, after this call may have returned, so the closure owns its
    // copy of the name.
    at(t, [this, name = std::move(name), x, y, w, h, topmost] {
        // Showing a name again replaces the earlier entry, so a name stands in the list once, with
        // its newest rectangle and stamp.
        others_.erase(std::remove_if(others_.begin(), others_.end(),
                                     [&](const OtherWindow& o) { return o.name == name; }),
                      others_.end());
        // Size becomes exclusive edges here: x 100 with width 50 is stored as left 100, right 150.
        others_.push_back({name, x, y, x + w, y + h, topmost, ++raiseStamp_});
        record("other window " + name + " shown" + (topmost ? " topmost" : ""));
        otherWindowRose();
    });
}

void SimDesktop::otherWindowGone(std::int64_t t, const std::string& name) {
    at(t, [this, name] {
        others_.erase(std::remove_if(others_.begin(), others_.end(),
                                     [&](const OtherWindow& o) { return o.name == name; }),
                      others_.end());
        record("other window " + name + " gone");
    });
}

void SimDesktop::otherWindowRaisesItself(std::int64_t t, const std::string& name) {
    at(t, [this, name] {
        for (OtherWindow& o : others_) {
            if (o.name != name) continue;
            // The new stamp beats those given before it, but only within the band: a window that
            // is not topmost stays behind those that are.
            o.raisedAt = ++raiseStamp_;
            record("other window " + name + " raises itself");
        }
    });
}

// Several rises before the pending one is dealt with count as one, and it keeps the time and
// sequence number of the first.
void SimDesktop::otherWindowRose() {
    if (otherRosePending_) return;
    otherRosePending_ = true;
    otherRoseKey_ = Key{now_, nextSeq()};
}

// Finds the frontmost of the other programs' windows at a point, or null if none contains it.
// Vantrel's own windows are not considered.
const SimDesktop::OtherWindow* SimDesktop::otherWindowInFront(std::int32_t x, std::int32_t y) const {
    const OtherWindow* best = nullptr;
    for (const OtherWindow& o : others_) {
        if (x < o.left || x >= o.right || y < o.top || y >= o.bottom) continue;
        // A topmost window beats one that is not, whatever their stamps; the stamp decides only
        // within the same band.
        if (!best || o.topmost > best->topmost ||
            (o.topmost == best->topmost && o.raisedAt > best->raisedAt))
            best = &o;
    }
    return best;
}

std::vector<platform::StackedWindow> SimDesktop::ownWindowsFrontToBack() {
    std::vector<platform::StackedWindow> stack;
    for (const std::string& name : zOrder()) {
        // The names come from zOrder(), which lists only windows in windows_, so the lookup can't
        // return null.
        const SimWindow& w = *window(name);
        bool covered = false;
        for (const OtherWindow& o : others_) {
            // For an own window with stamp 5 that is not topmost, another with stamp 7 is in
            // front; one with stamp 3 is in front only if it is topmost.
            const bool inFront =
                o.topmost > w.topmost || (o.topmost == w.topmost && o.raisedAt > w.raisedAt);
            // One shared pixel is enough to count as covered.
            covered = covered || (inFront && Overlap(o.left, o.top, o.right, o.bottom, w.pixelLeft(),
                                                     w.pixelTop(), w.pixelRight(), w.pixelBottom()));
        }
        stack.push_back({w.hWnd, covered});
    }
    return stack;
}

std::vector<std::string> SimDesktop::zOrderWithOthers() const {
    struct Entry {
        std::string name;
        bool topmost;
        std::uint64_t raisedAt;
    };
    std::vector<Entry> all;
    for (const auto& w : windows_)
        if (w->alive && w->visible) all.push_back({w->name(), w->topmost, w->raisedAt});
    // Other programs' windows have no hidden state: each is listed from when it is shown until it
    // is gone.
    for (const OtherWindow& o : others_) all.push_back({o.name, o.topmost, o.raisedAt});
    // Topmost windows come first, then higher stamps. The sort is stable, so own windows with
    // equal stamps, such as those never raised, stay in creation order.
    std::stable_sort(all.begin(), all.end(), [](const Entry& a, const Entry& b) {
        if (a.topmost != b.topmost) return a.topmost;
        return a.raisedAt > b.raisedAt;
    });
    std::vector<std::string> names;
    for (const Entry& e : all) names.push_back(e.name);
    return names;
}

std::vector<std::string> SimDesktop::zOrder() const {
    std::vector<const SimWindow*> shown;
    for (const auto& w : windows_) {
        if (w->alive && w->visible) shown.push_back(w.get());
    }
    // Must rank windows as zOrderWithOthers() does, or the two lists would disagree about the
    // order of Vantrel's own windows.
    std::stable_sort(shown.begin(), shown.end(), [](const SimWindow* a, const SimWindow* b) {
        if (a->topmost != b->topmost) return a->topmost;
        return a->raisedAt > b->raisedAt;
    });
    std::vector<std::string> names;
    for (const SimWindow* w : shown) names.push_back(w->name());
    return names;
}

}  // namespace vantrel::sim
