// What the process on Linux and other POSIX systems is given, and has.
#include "platform.hpp"

#include <cstdint>
#include <string>
#include <vector>

#include <unistd.h>

namespace fendix::platform {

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
