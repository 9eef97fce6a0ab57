// A Windows program under Wine held at the call that a fault names, while a test changes
// the world under it.
#pragma once

#include "files.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"
#include "platform/win32_faults.hpp"
#include "wine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace fendix::test::win32 {

// Runs a Windows program under Wine in `directory` up to the call that `fault` names, its
// output kept in `elsewhere`, lets `meanwhile` change the world, and then lets the call go
// on. `command` makes the program's command line from the settings that arm the fault and
// the pause.
inline RunResult
run_pausing(const Fault& fault,
            const std::function<std::vector<std::string>(const std::vector<std::string>&)>& command,
            const std::filesystem::path& directory, const std::filesystem::path& elsewhere,
            const std::function<void()>& meanwhile) {
    const std::filesystem::path paused = elsewhere / "paused";
    const std::filesystem::path output = elsewhere / "output";
    StartedRun run(windows_launcher,
                   command({setting_of(fault), "FENDIX_FAULT_PAUSE=" + paused.string()}), directory,
                   output, "/dev/null");
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(paused); })) << "never paused";
    meanwhile();
    std::filesystem::remove(paused);
    const Ending ending = run.wait();
    return {ending.status, lines_of_console(read_file(output))};
}

} // namespace fendix::test::win32
