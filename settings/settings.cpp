#include "settings/settings.h"

#include <array>

namespace vantrel {
namespace {

constexpr KeyInfo kKeys[] = {
    {"AUTOCONN:", KeyKind::Integer, &Settings::AUTOCONN, nullptr, nullptr, false},
    {"VERSION:", KeyKind::Integer, &Settings::VERSION, nullptr, nullptr, false},
    {"CP:", KeyKind::Text, nullptr, &Settings::CP, nullptr, false},
    {"PT:", KeyKind::Integer, &Settings::PT, nullptr, nullptr, false},
    {"PL:", KeyKind::Integer, &Settings::PL, nullptr, nullptr, false},
    {"FW:", KeyKind::Integer, &Settings::FW, nullptr, nullptr, false},
    {"FH:", KeyKind::Integer, &Settings::FH, nullptr, nullptr, false},
    {"CX:", KeyKind::Integer, &Settings::CX, nullptr, nullptr, true},
    {"CY:", KeyKind::Integer, &Settings::CY, nullptr, nullptr, true},
    {"CW:", KeyKind::Integer, &Settings::CW, nullptr, nullptr, true},
    {"CH:", KeyKind::Integer, &Settings::CH, nullptr, nullptr, true},
    {"STRX:", KeyKind::Integer, &Settings::STRX, nullptr, nullptr, false},
    {"STRY:", KeyKind::Integer, &Settings::STRY, nullptr, nullptr, false},
    {"STPX:", KeyKind::Integer, &Settings::STPX, nullptr, nullptr, false},
    {"STPY:", KeyKind::Integer, &Settings::STPY, nullptr, nullptr, false},
    {"PT2:", KeyKind::Integer, &Settings::PT2, nullptr, nullptr, false},
    {"PL2:", KeyKind::Integer, &Settings::PL2, nullptr, nullptr, false},
    {"FW2:", KeyKind::Integer, &Settings::FW2, nullptr, nullptr, false},
    {"FH2:", KeyKind::Integer, &Settings::FH2, nullptr, nullptr, false},
    {"PT3:", KeyKind::Integer, &Settings::PT3, nullptr, nullptr, false},
    {"PL3:", KeyKind::Integer, &Settings::PL3, nullptr, nullptr, false},
    {"FW3:", KeyKind::Integer, &Settings::FW3, nullptr, nullptr, false},
    {"FH3:", KeyKind::Integer, &Settings::FH3, nullptr, nullptr, false},
    {"STRX2:", KeyKind::Integer, &Settings::STRX2, nullptr, nullptr, false},
    {"STRY2:", KeyKind::Integer, &Settings::STRY2, nullptr, nullptr, false},
    {"STRX3:", KeyKind::Integer, &Settings::STRX3, nullptr, nullptr, false},
    {"STRY3:", KeyKind::Integer, &Settings::STRY3, nullptr, nullptr, false},
    {"TRDX:", KeyKind::Integer, &Settings::TRDX, nullptr, nullptr, true},
    {"TRDY:", KeyKind::Integer, &Settings::TRDY, nullptr, nullptr, true},
    {"FRA:", KeyKind::Frame, nullptr, nullptr, nullptr, false},
    {"ALL:", KeyKind::List, nullptr, nullptr, &Settings::ALL, false},
    {"ALMMUL:", KeyKind::List, nullptr, nullptr, &Settings::ALMMUL, false},
    {"MOL1E:", KeyKind::List, nullptr, nullptr, &Settings::MOL1E, true},
    {"MOL1D:", KeyKind::List, nullptr, nullptr, &Settings::MOL1D, false},
    {"MOL2E:", KeyKind::List, nullptr, nullptr, &Settings::MOL2E, true},
    {"MOL2D:", KeyKind::List, nullptr, nullptr, &Settings::MOL2D, false},
    {"MOL3E:", KeyKind::List, nullptr, nullptr, &Settings::MOL3E, true},
    {"MOL3D:", KeyKind::List, nullptr, nullptr, &Settings::MOL3D, false},
    {"MOL4E:", KeyKind::List, nullptr, nullptr, &Settings::MOL4E, true},
    {"MOL4D:", KeyKind::List, nullptr, nullptr, &Settings::MOL4D, false},
    {"MOL5E:", KeyKind::List, nullptr, nullptr, &Settings::MOL5E, true},
    {"MOL5D:", KeyKind::List, nullptr, nullptr, &Settings::MOL5D, false},
    {"CONF:", KeyKind::Conf, &Settings::CONF, nullptr, nullptr, false},
    {"COLA:", KeyKind::Text, nullptr, &Settings::COLA, nullptr, false},
    {"COLI:", KeyKind::Text, nullptr, &Settings::COLI, nullptr, false},
    {"COLR:", KeyKind::Text, nullptr, &Settings::COLR, nullptr, false},
    {"COLM:", KeyKind::Text, nullptr, &Settings::COLM, nullptr, false},
    {"MOL1X:", KeyKind::Integer, &Settings::MOL1X, nullptr, nullptr, false},
    {"MOL2X:", KeyKind::Integer, &Settings::MOL2X, nullptr, nullptr, false},
    {"MOL3X:", KeyKind::Integer, &Settings::MOL3X, nullptr, nullptr, false},
    {"MOL4X:", KeyKind::Integer, &Settings::MOL4X, nullptr, nullptr, false},
    {"MOL5X:", KeyKind::Integer, &Settings::MOL5X, nullptr, nullptr, false},
    {"MOL1Y:", KeyKind::Integer, &Settings::MOL1Y, nullptr, nullptr, false},
    {"MOL2Y:", KeyKind::Integer, &Settings::MOL2Y, nullptr, nullptr, false},
    {"MOL3Y:", KeyKind::Integer, &Settings::MOL3Y, nullptr, nullptr, false},
    {"MOL4Y:", KeyKind::Integer, &Settings::MOL4Y, nullptr, nullptr, false},
    {"MOL5Y:", KeyKind::Integer, &Settings::MOL5Y, nullptr, nullptr, false},
    {"ZON1X:", KeyKind::Integer, &Settings::ZON1X, nullptr, nullptr, false},
    {"ZON2X:", KeyKind::Integer, &Settings::ZON2X, nullptr, nullptr, false},
    {"ZON3X:", KeyKind::Integer, &Settings::ZON3X, nullptr, nullptr, false},
    {"ZON4X:", KeyKind::Integer, &Settings::ZON4X, nullptr, nullptr, false},
    {"ZON5X:", KeyKind::Integer, &Settings::ZON5X, nullptr, nullptr, false},
    {"ZON1Y:", KeyKind::Integer, &Settings::ZON1Y, nullptr, nullptr, false},
    {"ZON2Y:", KeyKind::Integer, &Settings::ZON2Y, nullptr, nullptr, false},
    {"ZON3Y:", KeyKind::Integer, &Settings::ZON3Y, nullptr, nullptr, false},
    {"ZON4Y:", KeyKind::Integer, &Settings::ZON4Y, nullptr, nullptr, false},
    {"ZON5Y:", KeyKind::Integer, &Settings::ZON5Y, nullptr, nullptr, false},
    {"MOL1ALX:", KeyKind::Integer, &Settings::MOL1ALX, nullptr, nullptr, true},
    {"MOL1ALY:", KeyKind::Integer, &Settings::MOL1ALY, nullptr, nullptr, true},
    {"MOL2ALX:", KeyKind::Integer, &Settings::MOL2ALX, nullptr, nullptr, true},
    {"MOL2ALY:", KeyKind::Integer, &Settings::MOL2ALY, nullptr, nullptr, true},
    {"MOL3ALX:", KeyKind::Integer, &Settings::MOL3ALX, nullptr, nullptr, true},
    {"MOL3ALY:", KeyKind::Integer, &Settings::MOL3ALY, nullptr, nullptr, true},
    {"MOL4ALX:", KeyKind::Integer, &Settings::MOL4ALX, nullptr, nullptr, true},
    {"MOL4ALY:", KeyKind::Integer, &Settings::MOL4ALY, nullptr, nullptr, true},
    {"MOL5ALX:", KeyKind::Integer, &Settings::MOL5ALX, nullptr, nullptr, true},
    {"MOL5ALY:", KeyKind::Integer, &Settings::MOL5ALY, nullptr, nullptr, true},
    {"ZON1ALX:", KeyKind::Integer, &Settings::ZON1ALX, nullptr, nullptr, true},
    {"ZON1ALY:", KeyKind::Integer, &Settings::ZON1ALY, nullptr, nullptr, true},
    {"ZON2ALX:", KeyKind::Integer, &Settings::ZON2ALX, nullptr, nullptr, true},
    {"ZON2ALY:", KeyKind::Integer, &Settings::ZON2ALY, nullptr, nullptr, true},
    {"ZON3ALX:", KeyKind::Integer, &Settings::ZON3ALX, nullptr, nullptr, true},
    {"ZON3ALY:", KeyKind::Integer, &Settings::ZON3ALY, nullptr, nullptr, true},
    {"ZON4ALX:", KeyKind::Integer, &Settings::ZON4ALX, nullptr, nullptr, true},
    {"ZON4ALY:", KeyKind::Integer, &Settings::ZON4ALY, nullptr, nullptr, true},
    {"ZON5ALX:", KeyKind::Integer, &Settings::ZON5ALX, nullptr, nullptr, true},
    {"ZON5ALY:", KeyKind::Integer, &Settings::ZON5ALY, nullptr, nullptr, true},
    {"RETX:", KeyKind::Integer, &Settings::RETX, nullptr, nullptr, true},
    {"RETY:", KeyKind::Integer, &Settings::RETY, nullptr, nullptr, true},
    {"RETX2:", KeyKind::Integer, &Settings::RETX2, nullptr, nullptr, false},
    {"RETY2:", KeyKind::Integer, &Settings::RETY2, nullptr, nullptr, false},
    {"FRA3VX:", KeyKind::Integer, &Settings::FRA3VX, nullptr, nullptr, false},
    {"FRA3VY:", KeyKind::Integer, &Settings::FRA3VY, nullptr, nullptr, false},
    {"COLFRA3C:", KeyKind::Text, nullptr, &Settings::COLFRA3C, nullptr, false},
    {"POPUPX:", KeyKind::Integer, &Settings::POPUPX, nullptr, nullptr, false},
    {"POPUPY:", KeyKind::Integer, &Settings::POPUPY, nullptr, nullptr, false},
    {"PRESSCLK1X:", KeyKind::Integer, &Settings::PRESSCLK1X, nullptr, nullptr, false},
    {"PRESSCLK1Y:", KeyKind::Integer, &Settings::PRESSCLK1Y, nullptr, nullptr, false},
    {"PRESSCLK2X:", KeyKind::Integer, &Settings::PRESSCLK2X, nullptr, nullptr, false},
    {"PRESSCLK2Y:", KeyKind::Integer, &Settings::PRESSCLK2Y, nullptr, nullptr, false},
    {"PRESSCLK3X:", KeyKind::Integer, &Settings::PRESSCLK3X, nullptr, nullptr, false},
    {"PRESSCLK3Y:", KeyKind::Integer, &Settings::PRESSCLK3Y, nullptr, nullptr, false},
    {"PRESSCLKH:", KeyKind::Integer, &Settings::PRESSCLKH, nullptr, nullptr, false},
    {"PRESSCLKW:", KeyKind::Integer, &Settings::PRESSCLKW, nullptr, nullptr, false},
    {"ADDONLOX:", KeyKind::Integer, &Settings::ADDONLOX, nullptr, nullptr, false},
    {"ADDONLOY:", KeyKind::Integer, &Settings::ADDONLOY, nullptr, nullptr, false},
    {"ADDONLOH:", KeyKind::Integer, &Settings::ADDONLOH, nullptr, nullptr, false},
    {"ADDONLOW:", KeyKind::Integer, &Settings::ADDONLOW, nullptr, nullptr, false},
    {"SSFRAX:", KeyKind::Integer, &Settings::SSFRAX, nullptr, nullptr, false},
    {"SSFRAY:", KeyKind::Integer, &Settings::SSFRAY, nullptr, nullptr, false},
    {"SSFRAH:", KeyKind::Integer, &Settings::SSFRAH, nullptr, nullptr, false},
    {"SSFRAW:", KeyKind::Integer, &Settings::SSFRAW, nullptr, nullptr, false},
    {"COLMX:", KeyKind::Integer, &Settings::COLMX, nullptr, nullptr, false},
    {"COLMY:", KeyKind::Integer, &Settings::COLMY, nullptr, nullptr, false},
    {"COLAPPLYX:", KeyKind::Integer, &Settings::COLAPPLYX, nullptr, nullptr, false},
    {"COLAPPLYY:", KeyKind::Integer, &Settings::COLAPPLYY, nullptr, nullptr, false},
    {"COLAPPLY:", KeyKind::Text, nullptr, &Settings::COLAPPLY, nullptr, false},};
static_assert(std::size(kKeys) == 117);

bool IsBlank(char c) { return c == ' ' || c == '\t'; }
bool IsDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

std::span<const KeyInfo> KeyTable() { return kKeys; }

const KeyInfo* FindKey(std::string_view keyText) {
    for (const KeyInfo& key : kKeys)
        if (key.text == keyText) return &key;
    return nullptr;
}

Integer16 ToInteger(std::string_view text) {
    std::size_t begin = 0, end = text.size();
    while (begin < end && IsBlank(text[begin])) ++begin;
    while (end > begin && IsBlank(text[end - 1])) --end;
    std::string_view number = text.substr(begin, end - begin);
    if (number.empty()) return {0, NumberFault::Empty};

    bool negative = false;
    std::size_t i = 0;
    if (number[0] == '+' || number[0] == '-') {
        negative = number[0] == '-';
        ++i;
    }
    std::string_view whole, fraction;
    std::size_t wholeStart = i;
    while (i < number.size() && IsDigit(number[i])) ++i;
    whole = number.substr(wholeStart, i - wholeStart);
    if (i < number.size() && number[i] == '.') {
        std::size_t fractionStart = ++i;
        while (i < number.size() && IsDigit(number[i])) ++i;
        fraction = number.substr(fractionStart, i - fractionStart);
    }
    if (i != number.size() || (whole.empty() && fraction.empty()))
        return {0, NumberFault::NotANumber};

    // Magnitude of the whole part, saturated well above the 16-bit range.
    std::int64_t magnitude = 0;
    for (char c : whole) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > 1'000'000) magnitude = 1'000'000;
    }
    // Round half to even, decided exactly on the digits.
    if (!fraction.empty()) {
        bool up = false;
        if (fraction[0] > '5') {
            up = true;
        } else if (fraction[0] == '5') {
            bool moreThanHalf = fraction.find_first_not_of('0', 1) != std::string_view::npos;
            up = moreThanHalf || (magnitude % 2 == 1);
        }
        if (up) ++magnitude;
    }
    std::int64_t value = negative ? -magnitude : magnitude;
    if (value < -32768 || value > 32767) return {0, NumberFault::OutOfRange};
    return {static_cast<std::int16_t>(value), NumberFault::None};
}

std::string_view DescribeFault(NumberFault fault) {
    switch (fault) {
        case NumberFault::None: return "is a number";
        case NumberFault::Empty: return "has no value";
        case NumberFault::NotANumber: return "is not a whole number";
        case NumberFault::OutOfRange: return "is outside -32768 to 32767";
    }
    return "is not a number";
}

ClickItem ReadClickItem(std::string_view item) {
    ClickItem read;
    const std::size_t dash = item.find('-');
    if (dash == std::string_view::npos) {
        read.problem = ClickItem::Problem::NoDash;
        return read;
    }
    const std::string_view xText = item.substr(0, dash);
    const std::string_view rest = item.substr(dash + 1);
    const std::string_view yText = rest.substr(0, rest.find('-'));
    const Integer16 x = ToInteger(xText);
    const Integer16 y = ToInteger(yText);
    if (!x.ok()) return {ClickItem::Problem::BadX, 0, 0, x.fault, xText};
    if (!y.ok()) return {ClickItem::Problem::BadY, 0, 0, y.fault, yText};
    read.x = x.value;
    read.y = y.value;
    return read;
}

std::optional<std::int16_t> ReadPortNumber(std::string_view cp) {
    const Integer16 number = ToInteger(cp);
    if (!number.ok() || number.value < 1) return std::nullopt;
    return number.value;
}

}  // namespace vantrel
