#include "settings/reader.h"

#include <algorithm>

namespace vantrel {
namespace {

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsLineEnd(char c) { return c == '\r' || c == '\n'; }

// Steps over one line end (CR LF, LF or CR) at `i`; returns the index after it.
std::size_t SkipLineEnd(std::string_view file, std::size_t i) {
    if (file[i] == '\r' && i + 1 < file.size() && file[i + 1] == '\n') return i + 2;
    return i + 1;
}

std::string_view TrimBlanks(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    return text.substr(begin, end - begin);
}

std::string RemoveAll(std::string_view text, std::string_view what) {
    std::string result;
    result.reserve(text.size());
    std::size_t i = 0;
    while (i < text.size()) {
        if (text.compare(i, what.size(), what) == 0) {
            i += what.size();
        } else {
            result += text[i++];
        }
    }
    return result;
}

std::vector<std::string> SplitList(std::string_view value) {
    std::vector<std::string> elements;
    if (value.empty()) return elements;
    std::size_t start = 0;
    while (true) {
        std::size_t bar = value.find('|', start);
        if (bar == std::string_view::npos) {
            elements.emplace_back(value.substr(start));
            return elements;
        }
        elements.emplace_back(value.substr(start, bar - start));
        start = bar + 1;
    }
}

}  // namespace

std::string EncodingFault(std::string_view file) {
    const char* kind = nullptr;
    if (file.substr(0, 2) == "\xFF\xFE") {
        kind = "UTF-16 little-endian";
    } else if (file.substr(0, 2) == "\xFE\xFF") {
        kind = "UTF-16 big-endian";
    } else if (file.size() >= 4) {
        // Without a mark: text whose every other byte is NUL.
        const std::size_t n = std::min<std::size_t>(file.size() & ~std::size_t{1}, 256);
        bool evenNul = true, oddNul = true, evenText = false, oddText = false;
        for (std::size_t k = 0; k < n; ++k) {
            const bool nul = file[k] == '\0';
            if (k % 2 == 0) {
                evenNul = evenNul && nul;
                evenText = evenText || !nul;
            } else {
                oddNul = oddNul && nul;
                oddText = oddText || !nul;
            }
        }
        if (oddNul && evenText) kind = "UTF-16 little-endian without a byte-order mark";
        if (evenNul && oddText) kind = "UTF-16 big-endian without a byte-order mark";
    }
    if (!kind) return {};
    return std::string("the file is saved as ") + kind +
           " (\"Unicode\"), which Vantrel cannot read: save it again as ANSI or UTF-8 (in "
           "Notepad: File, Save As, Encoding)";
}

std::string DamageFault(std::string_view file) {
    if (file.empty() || file.find_first_not_of('\0') != std::string_view::npos) return {};
    return "it holds only NUL bytes, as after a power cut; restore it from a copy";
}

std::vector<Item> SplitItems(std::string_view file) {
    std::vector<Item> items;
    if (file.substr(0, kUtf8ByteOrderMark.size()) == kUtf8ByteOrderMark)
        file.remove_prefix(kUtf8ByteOrderMark.size());
    std::size_t i = 0;
    int line = 1;
    while (i < file.size()) {
        Item item;
        item.line = line;
        std::size_t start = i;
        while (i < file.size() && IsBlank(file[i])) ++i;
        if (i < file.size() && file[i] == '"') {
            item.quoted = true;
            std::size_t close = file.find('"', i + 1);
            if (close == std::string_view::npos) {
                item.unterminated = true;
                close = file.size();
            }
            std::string_view inside = file.substr(i + 1, close - i - 1);
            item.text.assign(inside);
            for (char c : inside)
                if (c == '\n' || (c == '\r')) ++line;
            // A CR LF inside the quotes counted twice above.
            for (std::size_t k = 0; k + 1 < inside.size(); ++k)
                if (inside[k] == '\r' && inside[k + 1] == '\n') --line;
            i = close < file.size() ? close + 1 : close;
            // Whatever follows the closing quote on its line is dropped.
            while (i < file.size() && file[i] != ',' && !IsLineEnd(file[i])) ++i;
        } else {
            i = start;
            while (i < file.size() && file[i] != ',' && !IsLineEnd(file[i])) ++i;
            item.text.assign(TrimBlanks(file.substr(start, i - start)));
        }
        items.push_back(std::move(item));
        if (i < file.size()) {
            if (file[i] == ',') {
                ++i;
                // A comma at the very end of the file still closes an empty item.
                if (i == file.size()) items.push_back(Item{"", line, false, false});
            } else {
                i = SkipLineEnd(file, i);
                ++line;
            }
        }
    }
    return items;
}

ReadOutcome ReadSettings(std::string_view file, const Settings& settings,
                         std::int16_t frameTwoEnabled, std::int16_t frameThreeEnabled) {
    ReadOutcome out;
    out.settings = settings;
    out.frameTwoEnabled = frameTwoEnabled;
    out.frameThreeEnabled = frameThreeEnabled;
    out.damage = DamageFault(file);
    if (!out.damage.empty()) return out;
    out.encodingFault = EncodingFault(file);
    if (!out.encodingFault.empty()) return out;

    for (Item& item : SplitItems(file)) {
        ItemEffect effect;
        if (item.unterminated) {
            out.faults.push_back({item.line, "\"" + item.text,
                                  "has an opening double quote and no closing one"});
        }
        for (const KeyInfo& key : KeyTable()) {
            if (item.text.find(key.text) != std::string::npos) {
                effect.key = &key;
                break;
            }
        }
        if (effect.key && !item.unterminated) {
            const KeyInfo& key = *effect.key;
            effect.value = RemoveAll(item.text, key.text);
            switch (key.kind) {
                case KeyKind::Integer:
                case KeyKind::Conf: {
                    Integer16 number = ToInteger(effect.value);
                    effect.fault = number.fault;
                    if (!number.ok()) {
                        out.faults.push_back({item.line, item.text,
                                              std::string(key.text.substr(0, key.text.size() - 1)) +
                                                  " " + std::string(DescribeFault(number.fault))});
                        break;
                    }
                    out.settings.*key.integer = number.value;
                    if (key.kind == KeyKind::Conf) out.timer3Enabled = number.value == kConfLiveReload;
                    break;
                }
                case KeyKind::Text:
                    out.settings.*key.textField = effect.value;
                    break;
                case KeyKind::List:
                    out.settings.*key.list = SplitList(effect.value);
                    break;
                case KeyKind::Frame:
                    if (effect.value == "1") {
                        out.frameTwoEnabled = 0;
                    } else if (effect.value == "2") {
                        out.frameTwoEnabled = -1;
                    } else if (effect.value == "3") {
                        out.frameTwoEnabled = -1;
                        out.frameThreeEnabled = -1;
                    }
                    break;
            }
        }
        effect.item = std::move(item);
        out.effects.push_back(std::move(effect));
    }
    return out;
}

std::string DescribeFaults(const std::vector<SettingsFault>& faults) {
    constexpr std::size_t kShown = 10;
    constexpr std::size_t kItemShown = 60;
    std::string text;
    for (std::size_t i = 0; i < faults.size() && i < kShown; ++i) {
        const SettingsFault& fault = faults[i];
        std::string item = fault.item.size() > kItemShown
                               ? fault.item.substr(0, kItemShown) + "..."
                               : fault.item;
        // Control bytes would garble a message box line.
        for (char& c : item)
            if (static_cast<unsigned char>(c) < 0x20) c = '?';
        text += "line " + std::to_string(fault.line) + ": \"" + item + "\": " + fault.problem + "\n";
    }
    if (faults.size() > kShown) text += "and " + std::to_string(faults.size() - kShown) + " more\n";
    return text;
}

}  // namespace vantrel
