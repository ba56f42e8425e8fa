// The Prometheus text format as a textfile collector reads it, for the tests
// of the two metrics files.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <sstream>
#include <string>
#include <vector>

namespace vantrel {

// "name{labels}" -> value, for every sample line.
inline std::map<std::string, std::string> Samples(const std::string& text) {
    std::map<std::string, std::string> samples;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line[0] == '#') continue;
        const auto blank = line.rfind(' ');
        samples[line.substr(0, blank)] = line.substr(blank + 1);
    }
    return samples;
}

// The exposition format's rules as a textfile collector reads them: each
// family's HELP then TYPE before its samples, one family's samples together,
// no family without samples, counters named _total, a line feed at the end.
inline void ExpectWellFormed(const std::string& text, const std::string& prefix) {
    ASSERT_FALSE(text.empty());
    EXPECT_EQ(text.back(), '\n');
    std::istringstream lines(text);
    std::string family, type;
    std::vector<std::string> seen;
    int samplesOfFamily = 1;
    for (std::string line; std::getline(lines, line);) {
        SCOPED_TRACE(line);
        if (line.rfind("# HELP ", 0) == 0) {
            EXPECT_GT(samplesOfFamily, 0) << family << " has no samples";
            family = line.substr(7, line.find(' ', 7) - 7);
            EXPECT_EQ(std::count(seen.begin(), seen.end(), family), 0) << "twice: " << family;
            seen.push_back(family);
            EXPECT_EQ(family.rfind(prefix, 0), 0u) << family;
            EXPECT_GT(line.size(), 8 + family.size()) << "no help text";
            samplesOfFamily = 0;
            type.clear();
            continue;
        }
        if (line.rfind("# TYPE ", 0) == 0) {
            EXPECT_EQ(line.substr(7, family.size() + 1), family + " ");
            type = line.substr(8 + family.size());
            EXPECT_TRUE(type == "counter" || type == "gauge") << type;
            const bool total = family.size() > 6 && family.ends_with("_total");
            EXPECT_EQ(type == "counter", total) << family;
            continue;
        }
        EXPECT_FALSE(type.empty()) << "a sample before its TYPE";
        const std::string name = line.substr(0, line.find_first_of("{ "));
        EXPECT_EQ(name, family);
        ++samplesOfFamily;
    }
    EXPECT_GT(samplesOfFamily, 0) << family << " has no samples";
}

}  // namespace vantrel
