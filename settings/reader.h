// Reading korvane.ini: items, key texts, values. Pure functions over the
// file's bytes, so that Vantrel and korvane-check read a file identically.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/settings.h"

namespace vantrel {

struct Item {
    std::string text;  // quotes removed; blanks around an unquoted item removed
    int line = 0;      // 1-based line on which the item starts
    bool quoted = false;
    bool unterminated = false;  // a quoted item that reached the end of the file
};

// Editors that save "UTF-8 with BOM" put this at the very start of the file;
// it is not part of the first item.
inline constexpr std::string_view kUtf8ByteOrderMark = "\xEF\xBB\xBF";

// Why the file's bytes are no settings text at all: saved as UTF-16 (what
// Notepad calls "Unicode"), with or without its byte-order mark. Empty when
// the file can be read.
std::string EncodingFault(std::string_view file);

// Why the file's bytes are no settings text any more: NUL bytes only, which is
// what a power cut during a save leaves. Empty otherwise; NUL bytes among
// other bytes are the items' own.
std::string DamageFault(std::string_view file);

// Cuts the file into items: at commas and line ends (CR LF, LF, CR); an item
// that begins with a double quote runs to the next one, and what follows
// the closing quote up to the next comma or line end is dropped.
std::vector<Item> SplitItems(std::string_view file);

// What one item did.
struct ItemEffect {
    Item item;
    const KeyInfo* key = nullptr;  // nullptr: no key text, skipped
    std::string value;             // the item with every occurrence of the key text removed
    NumberFault fault = NumberFault::None;  // for integer keys
};

struct SettingsFault {
    int line = 0;
    std::string item;
    std::string problem;  // "is not a whole number", ...
};

// The outcome of reading one file on top of the values that were there.
struct ReadOutcome {
    Settings settings;
    std::int16_t frameTwoEnabled = 0;
    std::int16_t frameThreeEnabled = 0;
    std::optional<bool> timer3Enabled;  // set when a "CONF:" item was read
    std::vector<ItemEffect> effects;    // one per item, in file order
    std::vector<SettingsFault> faults;  // empty when the file is sound
    std::string encodingFault;          // EncodingFault: then nothing was read
    std::string damage;                 // DamageFault: then nothing was read
};

// Applies every item of `file`, in file order, to a copy of `settings` and
// of the two frame flags.
ReadOutcome ReadSettings(std::string_view file, const Settings& settings,
                         std::int16_t frameTwoEnabled, std::int16_t frameThreeEnabled);

// The message that lists the faults: one line each, the first ten, then
// "and N more".
std::string DescribeFaults(const std::vector<SettingsFault>& faults);

}  // namespace vantrel
