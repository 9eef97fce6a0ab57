#include "driver.hpp"

#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const std::vector<std::string_view> args(argv + 1, argv + argc);
    const auto console = fendix::platform::open_standard_output();
    return fendix::run(args, *console);
}
