/*
 * Prepares the process, hands the arguments to the run and ends with its status.
 */
#include "driver.hpp"

#include <string>
#include <string_view>
#include <vector>

int main(int argc, char** argv) {
    const fendix::platform::Process process = fendix::platform::prepare_process();
    const auto console = fendix::platform::open_standard_output(process);
    const std::vector<std::string> arguments = fendix::platform::command_line_arguments(argc, argv);
    // The views point into `arguments`, which must outlive the run.
    const std::vector<std::string_view> args(arguments.begin(), arguments.end());
    const int status = fendix::run(args, *console);
    // A stop request takes precedence over the status.
    if (fendix::platform::stop_requested()) {
        fendix::platform::end_as_stopped();
    }
    return status;
}
