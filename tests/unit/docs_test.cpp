// The documents an integrator downloads name every key, every text Vantrel
// sends and every command code it answers, read from the code itself.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "serial/catalogue.h"
#include "serial/dispatcher.h"
#include "settings/settings.h"

namespace vantrel {
namespace {

std::string ReadDocument(const std::string& name) {
    std::ifstream in(std::string(VANTREL_SOURCE_DIR) + "/docs/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << "docs/" << name << " is missing";
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::string Quoted(std::string_view text) { return "`" + std::string(text) + "`"; }

TEST(Documents, SettingsReferenceNamesEveryKeyInTestOrder) {
    const std::string doc = ReadDocument("settings.md");
    std::size_t previous = 0;
    for (const KeyInfo& key : KeyTable()) {
        // Each key has its own row: "| N | `KEY:` |".
        std::size_t row = doc.find("| " + Quoted(key.text) + " |");
        ASSERT_NE(row, std::string::npos) << key.text << " is not documented";
        EXPECT_GT(row, previous) << key.text << " is out of order";
        previous = row;
    }
}

TEST(Documents, ProtocolNamesEveryOutgoingTextAndCommandCode) {
    const std::string doc = ReadDocument("controller-protocol.md");
    for (std::string_view text : catalogue::AllTexts())
        EXPECT_NE(doc.find(Quoted(text)), std::string::npos) << text << " is not documented";
    for (std::string_view code : CommandCodes())
        EXPECT_NE(doc.find(Quoted(code)), std::string::npos) << code << " is not documented";
}

}  // namespace
}  // namespace vantrel
