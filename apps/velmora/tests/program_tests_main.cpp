// The main function of the program tests' shared executables: --vm_sources=a.cpp,b.cpp (paths from the
// checkout's top) runs only the cases defined in those sources, each test of the suite as an executable of
// its own would; --gtest_filter narrows them further. Without --vm_sources every case runs.
#include <fnmatch.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace {

constexpr std::string_view kSourcesFlag = "--vm_sources=";

std::vector<std::string> split(std::string_view text, char sep) {
    std::vector<std::string> parts;
    while (!text.empty()) {
        const std::size_t at = text.find(sep);
        if (at != 0) parts.emplace_back(text.substr(0, at));
        if (at == std::string_view::npos) break;
        text.remove_prefix(at + 1);
    }
    return parts;
}

// Whether `file` (as the compiler named the source: absolute, or relative to the build folder) is `source`.
bool same_source(std::string_view file, std::string_view source) {
    return file == source || (file.size() > source.size() && file.ends_with(source) &&
                              file[file.size() - source.size() - 1] == '/');
}

bool matches_any(const std::vector<std::string>& patterns, const std::string& name) {
    for (const auto& p : patterns)
        if (::fnmatch(p.c_str(), name.c_str(), 0) == 0) return true;
    return false;
}

}  // namespace

int main(int argc, char** argv) {
    testing::InitGoogleTest(&argc, argv);
    std::vector<std::string> sources;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!arg.starts_with(kSourcesFlag)) {
            std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
            return 2;
        }
        for (auto& s : split(arg.substr(kSourcesFlag.size()), ',')) sources.push_back(std::move(s));
    }
    if (!sources.empty()) {
        // GoogleTest's filter: positive patterns, then after a '-' the negative ones, ':' between patterns.
        const std::string filter = GTEST_FLAG_GET(filter);
        const std::size_t dash = filter.find('-');
        std::vector<std::string> positive = split(std::string_view(filter).substr(0, dash), ':');
        const std::vector<std::string> negative = dash == std::string::npos
                                                      ? std::vector<std::string>{}
                                                      : split(std::string_view(filter).substr(dash + 1), ':');
        if (positive.empty()) positive.emplace_back("*");
        std::string chosen;
        const testing::UnitTest& unit = *testing::UnitTest::GetInstance();
        for (int s = 0; s < unit.total_test_suite_count(); ++s) {
            const testing::TestSuite& suite = *unit.GetTestSuite(s);
            for (int t = 0; t < suite.total_test_count(); ++t) {
                const testing::TestInfo& info = *suite.GetTestInfo(t);
                const std::string name = std::string(info.test_suite_name()) + "." + info.name();
                bool ours = false;
                for (const auto& source : sources) ours = ours || same_source(info.file(), source);
                if (!ours || !matches_any(positive, name) || matches_any(negative, name)) continue;
                chosen += (chosen.empty() ? "" : ":") + name;
            }
        }
        if (chosen.empty()) {
            std::string named;
            for (const auto& source : sources) named += " " + source;
            std::fprintf(stderr, "no case of%s matches the filter \"%s\"\n", named.c_str(), filter.c_str());
            return 1;
        }
        GTEST_FLAG_SET(filter, chosen);
    }
    return RUN_ALL_TESTS();
}
