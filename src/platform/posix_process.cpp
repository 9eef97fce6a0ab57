// What the process on Linux and other POSIX systems is given, and has.
#include "platform.hpp"
#include "posix_signals.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace fendix::platform {

namespace {

// A closed standard stream would hand its number to the next file opened, and status
// lines would be written into the temporary file. Each closed one is held by /dev/null
// instead; false when standard output was closed, so that nothing is converted unseen.
bool hold_standard_streams() {
    bool output_open = true;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) >= 0) {
            continue;
        }
        output_open = output_open && fd != STDOUT_FILENO;
        const int held = ::open("/dev/null", O_RDWR);
        if (held != fd) {
            return false;
        }
    }
    return output_open;
}

// A run keeps every directory it opens open until it ends, and find or xargs may hand over
// names in thousands of directories, so it may have as many files open as the hard limit
// allows. Where even that is too few, the directory that cannot be opened ends the run.
bool allow_every_open_file_the_system_allows() {
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) {
        return false;
    }
    limit.rlim_cur = limit.rlim_max;
    return ::setrlimit(RLIMIT_NOFILE, &limit) == 0;
}

} // namespace

Process prepare_process() {
    const Process process{.output_closed = !hold_standard_streams()};
    prepare_signals();
    static_cast<void>(allow_every_open_file_the_system_allows());
    return process;
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
    // A program may be started with no arguments at all, not even its own name.
    if (argc < 1) {
        return {};
    }
    return {argv + 1, argv + argc};
}

std::uint64_t free_memory() {
    const long pages = ::sysconf(_SC_AVPHYS_PAGES);
    const long page_size = ::sysconf(_SC_PAGESIZE);
    if (pages < 0 || page_size < 0) {
        return 0;
    }
    return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

} // namespace fendix::platform
