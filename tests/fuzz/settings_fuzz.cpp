// libFuzzer target: any bytes as korvane.ini, NUL and all, of any length.
//
// Beyond not crashing, a read must be repeatable: every item is an
// assignment and the last one wins, so reading the same file again on top of
// what it gave changes nothing. And the fault message must stay readable:
// one line per fault for the first ten, then one "and N more" line, and no
// control byte but the line ends.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "clicks/click_sequence.h"
#include "settings/reader.h"
#include "settings/settings.h"

namespace {

using vantrel::KeyKind;
using vantrel::ReadOutcome;
using vantrel::Settings;

[[noreturn]] void Fail(const char* what, std::string_view key = {}) {
    std::fprintf(stderr, "settings_fuzz: %s %.*s\n", what, static_cast<int>(key.size()), key.data());
    std::abort();
}

bool SameSettings(const Settings& a, const Settings& b, std::string_view& differs) {
    for (const vantrel::KeyInfo& key : vantrel::KeyTable()) {
        bool same = true;
        switch (key.kind) {
            case KeyKind::Integer:
            case KeyKind::Conf: same = a.*key.integer == b.*key.integer; break;
            case KeyKind::Text: same = a.*key.textField == b.*key.textField; break;
            case KeyKind::List: same = a.*key.list == b.*key.list; break;
            case KeyKind::Frame: break;
        }
        if (!same) {
            differs = key.text;
            return false;
        }
    }
    return true;
}

void CheckFaultMessage(const ReadOutcome& read) {
    const std::string message = vantrel::DescribeFaults(read.faults);
    std::size_t lines = 0;
    for (char c : message) {
        if (c == '\n') {
            ++lines;
        } else if (static_cast<unsigned char>(c) < 0x20) {
            Fail("a control byte in the fault message");
        }
    }
    const std::size_t n = read.faults.size();
    const std::size_t expected = n <= 10 ? n : 11;
    if (lines != expected) Fail("the fault message has the wrong number of lines");
    if (n > 10 && message.find("and " + std::to_string(n - 10) + " more") == std::string::npos)
        Fail("the fault message does not say how many more faults there are");
}

void CheckLines(std::string_view file, const ReadOutcome& read) {
    std::size_t lineEnds = 0;
    for (std::size_t i = 0; i < file.size(); ++i) {
        if (file[i] == '\n' || (file[i] == '\r' && (i + 1 == file.size() || file[i + 1] != '\n')))
            ++lineEnds;
    }
    int previous = 1;
    for (const vantrel::ItemEffect& effect : read.effects) {
        if (effect.item.line < previous) Fail("item lines go backwards");
        if (static_cast<std::size_t>(effect.item.line) > lineEnds + 1) Fail("an item past the last line");
        previous = effect.item.line;
    }
    for (const vantrel::SettingsFault& fault : read.faults) {
        if (fault.line < 1 || static_cast<std::size_t>(fault.line) > lineEnds + 1)
            Fail("a fault on a line that does not exist");
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view file(reinterpret_cast<const char*>(data), size);

    const ReadOutcome first = vantrel::ReadSettings(file, Settings{}, 0, 0);
    CheckFaultMessage(first);
    CheckLines(file, first);

    const ReadOutcome again =
        vantrel::ReadSettings(file, first.settings, first.frameTwoEnabled, first.frameThreeEnabled);
    std::string_view differs;
    if (!SameSettings(first.settings, again.settings, differs))
        Fail("a second read of the same file changed", differs);
    if (again.frameTwoEnabled != first.frameTwoEnabled ||
        again.frameThreeEnabled != first.frameThreeEnabled)
        Fail("a second read of the same file changed the frame flags");
    if (again.timer3Enabled != first.timer3Enabled) Fail("a second read changed Timer3");
    if (again.faults.size() != first.faults.size()) Fail("a second read found other faults");

    // What the values feed: the port number and the click-sequence items.
    (void)vantrel::ToInteger(first.settings.CP);
    for (const vantrel::KeyInfo& key : vantrel::KeyTable()) {
        if (key.kind != KeyKind::List) continue;
        for (const std::string& item : first.settings.*key.list) (void)vantrel::ParseClickItem(item);
    }
    return 0;
}
