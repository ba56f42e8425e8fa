// Settings: every value read from korvane.ini, one field per key, and the
// key table in the order in which the reader tests the key texts.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vantrel {

// The settings file, in the working directory.
inline constexpr const char* kSettingsFileName = "korvane.ini";

// The modes some settings select.
inline constexpr std::int16_t kAutoconnOpensPort = 1;   // AUTOCONN: open the port at start-up
inline constexpr std::int16_t kVersionOpaque = 101;     // VERSION: overlays nearly opaque
inline constexpr std::int16_t kConfCalibration = 101;   // CONF: frmMain maximised, clicks show x y
inline constexpr std::int16_t kConfLiveReload = 102;    // CONF: korvane.ini read every second

// Fields are named by their key without the colon. Integers start at 0,
// texts empty, lists with no elements. "FRA:" has no field: it sets the
// frame flags of the runtime state.
struct Settings {
    std::int16_t AUTOCONN = 0;
    std::int16_t VERSION = 0;
    std::string CP;
    std::int16_t PT = 0;
    std::int16_t PL = 0;
    std::int16_t FW = 0;
    std::int16_t FH = 0;
    std::int16_t CX = 0;
    std::int16_t CY = 0;
    std::int16_t CW = 0;
    std::int16_t CH = 0;
    std::int16_t STRX = 0;
    std::int16_t STRY = 0;
    std::int16_t STPX = 0;
    std::int16_t STPY = 0;
    std::int16_t PT2 = 0;
    std::int16_t PL2 = 0;
    std::int16_t FW2 = 0;
    std::int16_t FH2 = 0;
    std::int16_t PT3 = 0;
    std::int16_t PL3 = 0;
    std::int16_t FW3 = 0;
    std::int16_t FH3 = 0;
    std::int16_t STRX2 = 0;
    std::int16_t STRY2 = 0;
    std::int16_t STRX3 = 0;
    std::int16_t STRY3 = 0;
    std::int16_t TRDX = 0;
    std::int16_t TRDY = 0;
    std::vector<std::string> ALL;
    std::vector<std::string> ALMMUL;
    std::vector<std::string> MOL1E;
    std::vector<std::string> MOL1D;
    std::vector<std::string> MOL2E;
    std::vector<std::string> MOL2D;
    std::vector<std::string> MOL3E;
    std::vector<std::string> MOL3D;
    std::vector<std::string> MOL4E;
    std::vector<std::string> MOL4D;
    std::vector<std::string> MOL5E;
    std::vector<std::string> MOL5D;
    std::int16_t CONF = 0;
    std::string COLA;
    std::string COLI;
    std::string COLR;
    std::string COLM;
    std::int16_t MOL1X = 0;
    std::int16_t MOL2X = 0;
    std::int16_t MOL3X = 0;
    std::int16_t MOL4X = 0;
    std::int16_t MOL5X = 0;
    std::int16_t MOL1Y = 0;
    std::int16_t MOL2Y = 0;
    std::int16_t MOL3Y = 0;
    std::int16_t MOL4Y = 0;
    std::int16_t MOL5Y = 0;
    std::int16_t ZON1X = 0;
    std::int16_t ZON2X = 0;
    std::int16_t ZON3X = 0;
    std::int16_t ZON4X = 0;
    std::int16_t ZON5X = 0;
    std::int16_t ZON1Y = 0;
    std::int16_t ZON2Y = 0;
    std::int16_t ZON3Y = 0;
    std::int16_t ZON4Y = 0;
    std::int16_t ZON5Y = 0;
    std::int16_t MOL1ALX = 0;
    std::int16_t MOL1ALY = 0;
    std::int16_t MOL2ALX = 0;
    std::int16_t MOL2ALY = 0;
    std::int16_t MOL3ALX = 0;
    std::int16_t MOL3ALY = 0;
    std::int16_t MOL4ALX = 0;
    std::int16_t MOL4ALY = 0;
    std::int16_t MOL5ALX = 0;
    std::int16_t MOL5ALY = 0;
    std::int16_t ZON1ALX = 0;
    std::int16_t ZON1ALY = 0;
    std::int16_t ZON2ALX = 0;
    std::int16_t ZON2ALY = 0;
    std::int16_t ZON3ALX = 0;
    std::int16_t ZON3ALY = 0;
    std::int16_t ZON4ALX = 0;
    std::int16_t ZON4ALY = 0;
    std::int16_t ZON5ALX = 0;
    std::int16_t ZON5ALY = 0;
    std::int16_t RETX = 0;
    std::int16_t RETY = 0;
    std::int16_t RETX2 = 0;
    std::int16_t RETY2 = 0;
    std::int16_t FRA3VX = 0;
    std::int16_t FRA3VY = 0;
    std::string COLFRA3C;
    std::int16_t POPUPX = 0;
    std::int16_t POPUPY = 0;
    std::int16_t PRESSCLK1X = 0;
    std::int16_t PRESSCLK1Y = 0;
    std::int16_t PRESSCLK2X = 0;
    std::int16_t PRESSCLK2Y = 0;
    std::int16_t PRESSCLK3X = 0;
    std::int16_t PRESSCLK3Y = 0;
    std::int16_t PRESSCLKH = 0;
    std::int16_t PRESSCLKW = 0;
    std::int16_t ADDONLOX = 0;
    std::int16_t ADDONLOY = 0;
    std::int16_t ADDONLOH = 0;
    std::int16_t ADDONLOW = 0;
    std::int16_t SSFRAX = 0;
    std::int16_t SSFRAY = 0;
    std::int16_t SSFRAH = 0;
    std::int16_t SSFRAW = 0;
    std::int16_t COLMX = 0;
    std::int16_t COLMY = 0;
    std::int16_t COLAPPLYX = 0;
    std::int16_t COLAPPLYY = 0;
    std::string COLAPPLY;};

enum class KeyKind {
    Integer,  // 16-bit signed, from the integer conversion
    Conf,     // an integer that also switches Timer3
    Text,     // stored exactly as read
    List,     // cut at every "|"
    Frame,    // "FRA:": exactly "1", "2" or "3"
};

struct KeyInfo {
    std::string_view text;  // "PT:", the name in upper case and a colon
    KeyKind kind;
    std::int16_t Settings::*integer;
    std::string Settings::*textField;
    std::vector<std::string> Settings::*list;
    bool withoutEffect;  // read and stored, but nothing in Vantrel uses it
};

// All 117 keys, in test order.
std::span<const KeyInfo> KeyTable();
// The key whose text is `keyText` ("PT:"), or nullptr.
const KeyInfo* FindKey(std::string_view keyText);

enum class NumberFault { None, Empty, NotANumber, OutOfRange };

struct Integer16 {
    std::int16_t value = 0;
    NumberFault fault = NumberFault::None;
    bool ok() const { return fault == NumberFault::None; }
};

// The integer conversion of every integer setting, of CP when the port is
// opened and of the parts of a click-sequence item: blanks around the
// number, an optional sign, digits, optionally "." and more digits; a
// fraction rounds to the nearest integer, half-way to the even one; the
// result must lie in -32768..32767.
Integer16 ToInteger(std::string_view text);

// A short description of a fault, for messages: "is empty", ...
std::string_view DescribeFault(NumberFault fault);

// A click-sequence item read as it is clicked: split at "-", the first two
// parts through ToInteger, later parts ignored. Not ok when there is no "-"
// or a part is no 16-bit number; the item is then skipped.
struct ClickItem {
    enum class Problem { None, NoDash, BadX, BadY };
    Problem problem = Problem::None;
    std::int16_t x = 0, y = 0;
    NumberFault fault = NumberFault::None;  // of the bad part
    std::string_view badPart;               // the text of the bad part
    bool ok() const { return problem == Problem::None; }
};
ClickItem ReadClickItem(std::string_view item);

// CP as a port number: the integer conversion, and at least 1.
std::optional<std::int16_t> ReadPortNumber(std::string_view cp);

}  // namespace vantrel
