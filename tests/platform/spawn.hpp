// Runs of the program that go on while a test works, to be killed or waited for.
#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fendix::test {

struct Ending {
    int status = -1;     // the exit status, or -1 when the program did not exit normally
    bool killed = false; // ended by SIGKILL
    int signal = 0;      // the signal that ended it, if one did
};

// A run that has not been waited for is killed and reaped when this ends, so that no
// run outlives its test and goes on writing into a directory being removed.
class StartedRun {
public:
    StartedRun(const std::filesystem::path& program, const std::vector<std::string>& args,
               const std::filesystem::path& directory,
               const std::filesystem::path& output_file = "/dev/null",
               const std::optional<std::filesystem::path>& error_file = std::nullopt);
    StartedRun(StartedRun&& other) noexcept;
    StartedRun(const StartedRun&) = delete;
    StartedRun& operator=(const StartedRun&) = delete;
    StartedRun& operator=(StartedRun&&) = delete;
    ~StartedRun();

    // Whether the run ends before `delay` has passed, watched closely all the while; it is
    // not reaped, so wait() still gives its ending.
    bool ended_within(std::chrono::microseconds delay);
    // Sends the signal once `delay` has passed, unless the run has ended by then: whether
    // it was sent.
    bool signal_unless_ended(std::chrono::microseconds delay, int signal);
    Ending wait();

private:
    int process_;
};

} // namespace fendix::test
