// Single-point clicks on the host application: the overlay over the point
// is moved out of the way, the click goes in, the cursor goes back, and a
// restore timer puts the overlay back a moment later.
#pragma once

#include <cstdint>
#include <optional>

#include "core/record/vantrel.h"
#include "platform/platform.h"

namespace vantrel {

// Moves `overlay` to Top 0, clicks at x, y (screen pixels), puts the cursor
// back where it was and enables `restoreTimer`. A click the desktop does not
// take is dropped; the rest of the action runs as ever.
void ClickAt(Vantrel& v, FormId overlay, std::int32_t x, std::int32_t y,
             platform::Timer& restoreTimer);

void ClickStart(Vantrel& v);       // "10": STRX, STRY under frmMain
void ClickStop(Vantrel& v);        // "20": STPX, STPY under frmMain
void ClickStartTwo(Vantrel& v);    // "30": STRX2, STRY2 under frmTwo
void ClickStartThree(Vantrel& v);  // "33": STRX3, STRY3 under frmThree
// "70": RETX2, RETY2 under frmMain; the state watcher runs again and the
// press overlays are shown.
void ClickReturn(Vantrel& v);

// One left click, button down then up: at the point this handler last set
// the cursor to, or at the cursor when it set none. False when the desktop
// refused the press or the release.
bool InjectLeftClick(platform::Platform& desktop);

// A click carries its point: the cursor to x, y, then one left click there,
// which lands at x, y whatever moves the cursor meanwhile. False, with no
// click made anywhere, when the cursor cannot be moved there or the desktop
// refused the click (a locked station, the secure desktop).
bool ClickPoint(platform::Platform& desktop, std::int32_t x, std::int32_t y);

// The cursor now, or nothing when the desktop cannot say. A position that
// could not be read is never used: not as 0,0, not as a place to go back to.
std::optional<platform::Point> CursorNow(platform::Platform& desktop);
// In a window's click handler, where that click was made; nothing elsewhere.
std::optional<platform::Point> ClickMadeAt(platform::Platform& desktop);

}  // namespace vantrel
