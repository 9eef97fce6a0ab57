// How the tests start the program under test: as it is, or, where it was built for another
// processor, under its emulator, which the system starts for the emulated tests as it
// would start any program of its own.
#pragma once

#include "platform/process.hpp"

#include <filesystem>
#include <string>
#include <vector>

namespace fendix::test {

// `program` is the program under test or a copy of it.
inline std::vector<std::string> program_command(const std::vector<std::string>& args,
                                                const std::string& program = FENDIX_PROGRAM) {
#ifdef FENDIX_EMULATOR
    std::vector<std::string> command{FENDIX_EMULATOR, program};
#else
    std::vector<std::string> command{program};
#endif
    command.insert(command.end(), args.begin(), args.end());
    return command;
}

inline RunResult run_program_under_test(const std::vector<std::string>& args,
                                        const std::filesystem::path& directory,
                                        const RunOptions& options = {}) {
    const std::vector<std::string> command = program_command(args);
    return run_program(command.front(), {command.begin() + 1, command.end()}, directory, options);
}

// The checkout may be where nobody else may go, such as root's home: the user runs a copy
// of the program from a directory of the test's own.
inline RunResult run_program_under_test_as(Owner user, const std::vector<std::string>& args,
                                           const std::filesystem::path& directory) {
    namespace fs = std::filesystem;
    const fs::path program_directory = make_scratch_directory();
    fs::permissions(program_directory, fs::perms(0755));
    const fs::path program = program_directory / "fendix";
    fs::copy_file(FENDIX_PROGRAM, program);
    fs::permissions(program, fs::perms(0755));
    const std::vector<std::string> command = program_command(args, program.string());
    RunResult result = run_program(command.front(), {command.begin() + 1, command.end()}, directory,
                                   {.user = user});
    fs::remove_all(program_directory);
    return result;
}

} // namespace fendix::test
