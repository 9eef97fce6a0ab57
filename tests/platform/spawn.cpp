/*
 * Keeps a started program under control by its process id, which process_ holds until the run is
 * reaped. A test may poll it with ended_within or signal it any number of times, then call wait()
 * once for its ending; afterwards process_ is -1 and these calls throw.
 */
#include "spawn.hpp"

#include "process.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>

#include <sys/wait.h>
#include <unistd.h>

namespace fendix::test {

namespace {

// The wait status, or nothing when the process cannot be waited for.
std::optional<int> reap(pid_t process) {
    int status = 0;
    while (::waitpid(process, &status, 0) < 0) {
        if (errno != EINTR) {
            return std::nullopt;
        }
    }
    return status;
}

} // namespace

StartedRun::StartedRun(const std::filesystem::path& program, const std::vector<std::string>& args,
                       const std::filesystem::path& directory,
                       const std::filesystem::path& output_file,
                       const std::optional<std::filesystem::path>& error_file)
    : process_(start_program(program, args, directory,
                             {.output_file = output_file, .error_file = error_file})) {}

// The source is left with -1, so that only one object kills and reaps the run.
StartedRun::StartedRun(StartedRun&& other) noexcept : process_(std::exchange(other.process_, -1)) {}

StartedRun::~StartedRun() {
    // The check matters beyond saving a call: kill with -1 would signal every process that the
    // tests may signal.
    if (process_ > 0) {
        ::kill(process_, SIGKILL);
        static_cast<void>(reap(process_));
    }
}

bool StartedRun::ended_within(std::chrono::microseconds delay) {
    if (process_ <= 0) {
        throw std::logic_error("ended_within: the run has already been waited for");
    }
    const auto until = std::chrono::steady_clock::now() + delay;
    for (;;) {
        siginfo_t info{};
        // WNOWAIT leaves an ended run to be reaped later. With WNOHANG and no end yet, si_pid
        // stays 0 and the loop goes on; the deadline is checked after the query, so even a delay
        // of 0 asks once.
        if (::waitid(P_PID, static_cast<id_t>(process_), &info, WEXITED | WNOHANG | WNOWAIT) != 0 &&
            errno != EINTR) {
            throw std::runtime_error(std::string("waitid: ") + std::strerror(errno));
        }
        if (info.si_pid == process_) {
            return true;
        }
        if (std::chrono::steady_clock::now() >= until) {
            return false;
        }
        std::this_thread::yield();
    }
}

// Until it is reaped, an ended run stays a zombie that keeps its process id, so the
// signal cannot reach another process that has been given the same id.
bool StartedRun::signal_unless_ended(std::chrono::microseconds delay, int signal) {
    if (ended_within(delay)) {
        return false;
    }
    if (::kill(process_, signal) != 0) {
        throw std::runtime_error(std::string("kill: ") + std::strerror(errno));
    }
    return true;
}

Ending StartedRun::wait() {
    if (process_ <= 0) {
        throw std::logic_error("wait: the run has already been waited for");
    }
    // The id is given up before reaping, so the destructor cannot signal a process that has since
    // been given the same id.
    const auto status = reap(std::exchange(process_, -1));
    if (!status) {
        throw std::runtime_error(std::string("waitpid: ") + std::strerror(errno));
    }
    if (WIFEXITED(*status)) {
        return {.status = WEXITSTATUS(*status), .killed = false};
    }
    // A run ended by SIGTERM gives status -1, killed false and signal SIGTERM; only SIGKILL sets
    // killed.
    const int signal = WIFSIGNALED(*status) ? WTERMSIG(*status) : 0;
    return {.status = -1, .killed = signal == SIGKILL, .signal = signal};
}

} // namespace fendix::test
