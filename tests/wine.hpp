// Running Windows programs under Wine, in the tests' own Wine prefix, for the tests that
// run fendix.exe.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

namespace fendix::test {

#ifdef FENDIX_WINE
inline const std::vector<std::string> wine = {"WINEPREFIX=" FENDIX_WINE_PREFIX, "WINEDEBUG=-all",
                                              FENDIX_WINE};
#else
inline const std::vector<std::string> wine = {};
#endif

// A Windows program runs through `env`, which sets Wine's variables.
inline const std::filesystem::path windows_launcher = "/usr/bin/env";

inline std::vector<std::string> under_wine(std::vector<std::string> command) {
    command.insert(command.begin(), wine.begin(), wine.end());
    return command;
}

// Waits, up to a bound far above any need, for what another process does.
template <typename Condition>
bool eventually(Condition condition) {
    constexpr auto pause = std::chrono::milliseconds(10);
    constexpr int pauses = 6000;
    for (int i = 0; i < pauses && !condition(); ++i) {
        std::this_thread::sleep_for(pause);
    }
    return condition();
}

// The Windows console ends every line with a carriage return; the lines without them.
inline std::string lines_of_console(const std::string& output) {
    std::string lines = output;
    for (std::size_t at = 0; (at = lines.find("\r\n", at)) != std::string::npos; ++at) {
        lines.erase(at, 1);
    }
    std::string again;
    for (const char c : lines) {
        again += c == '\n' ? "\r\n" : std::string(1, c);
    }
    EXPECT_EQ(again, output) << "a line end without its carriage return";
    return lines;
}

} // namespace fendix::test
