// The command line: the DOS program's first argument as it had it, and options the way
// Linux tools take them.
#pragma once

#include "settings.hpp"

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fendix {

enum class Request { Convert, Usage, Help, Version };

// An argument that names files: a name or a DOS wildcard pattern, with a directory part if
// the user wrote one.
struct Pattern {
    std::string_view given;
    // False only for the DOS program's lone switch, `fendix -d`, which stays a pattern that
    // may find nothing, as it always did.
    bool names_something = true;
};

// Why the usage text is shown unasked: a German line, and the argument it names, if any,
// as the user wrote it.
struct Mistake {
    std::string_view text;
    std::string named;
};

struct Command {
    Request request = Request::Convert;
    Settings settings{};
    // In the order given; they point into the arguments.
    std::vector<Pattern> patterns{};
    // For Request::Usage, what was wrong; nothing when the usage text was asked for.
    std::optional<Mistake> mistake{};
};

// One option: its letter for the short form ('\0' for none), its long name without the
// "--", whether it takes a value, and what it does to the command. `apply` is given the
// value, empty for an option that takes none, and returns false for a value that the
// option does not take.
struct Option {
    char letter;
    std::string_view name;
    bool takes_value;
    bool (*apply)(Command& command, std::string_view value);
};

// The options that fendix knows.
std::span<const Option> known_options();

// Takes the user's arguments, without the program's own name, with the options given.
Command parse_command_line(std::span<const std::string_view> args,
                           std::span<const Option> options = known_options());

} // namespace fendix
