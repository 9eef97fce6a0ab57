/*
 * Turns the argument list into a Command. The first argument is tried as a DOS switch before
 * anything else; what remains goes to OptionReader, which walks it from left to right, looks
 * options up in a table and lets the entry found change the Command. Its methods share one
 * position, so an option can consume the argument after it. The first mistake ends the reading and
 * becomes a request for the usage text, with the reason.
 */
#include "command_line.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace fendix {

namespace {

// The DOS program's switches, only ever its first argument: any piece of these, so "-h",
// "H", "h-" and even "" all ask for the usage text.
constexpr std::string_view help_switches = "-h-H";
// Pieces count here too, so a first argument of "d" is the switch and not a file name. "-dv" is no
// piece of it and goes to the option reader as a group.
constexpr std::string_view direction_switches = "-d-D";

// The same text as long_prefix, so an argument must be compared with this first; otherwise "--"
// would be looked up as an option with an empty name and refused.
constexpr std::string_view end_of_options = "--";
constexpr std::string_view long_prefix = "--";

// The lines that say why the usage text follows, in code page 437.
constexpr std::string_view unknown_option = "Unbekannte Option: ";
constexpr std::string_view value_missing = "Die Option braucht einen Wert: ";
constexpr std::string_view value_refused = "Diesen Wert nimmt die Option nicht: ";
constexpr std::string_view value_unwanted = "Die Option nimmt keinen Wert: ";
constexpr std::string_view no_pattern = "Kein MUSTER angegeben.";

// The lambdas capture nothing, which lets each become the plain function pointer that Option
// holds.
constexpr auto options = std::to_array<Option>({
    {'d', "to-7bit", false,
     [](Command& command, std::string_view) {
         command.settings.direction = Direction::IbmToSevenBit;
         return true;
     }},
    {'f', "force", false,
     [](Command& command, std::string_view) {
         command.settings.force = Force::Yes;
         return true;
     }},
    {'i', "info", false,
     [](Command& command, std::string_view) {
         command.settings.info = true;
         return true;
     }},
    {'k', "keep-date", false,
     [](Command& command, std::string_view) {
         command.settings.keep_date = true;
         return true;
     }},
    {'v', "verbose", false,
     [](Command& command, std::string_view) {
         command.settings.verbose = true;
         return true;
     }},
    {'\0', "help", false,
     [](Command& command, std::string_view) {
         command.request = Request::Help;
         return true;
     }},
    {'\0', "version", false,
     [](Command& command, std::string_view) {
         command.request = Request::Version;
         return true;
     }},
});

bool is_switch(std::string_view arg, std::string_view switches) {
    return switches.find(arg) != std::string_view::npos;
}

// "-" alone is a name, as it is to every getopt tool.
bool is_option(std::string_view arg) {
    return arg.size() > 1 && arg.front() == '-';
}

// `text` is kept as a view and must outlive the Command; `named` is owned by it.
Command mistaken(std::string_view text, std::string named) {
    return {.request = Request::Usage, .mistake = Mistake{text, std::move(named)}};
}

// Reads the options and patterns from args[first] on, into `command`.
class OptionReader {
public:
    OptionReader(std::span<const std::string_view> args, std::span<const Option> known)
        : args_(args), known_(known) {}

    // Nothing once every argument is read; otherwise what was wrong.
    std::optional<Mistake> read(std::size_t first, Command& command) {
        bool options_ended = false;
        // The loop also ends once an option has asked for help or the version, so "--help
        // --nonsense" is no mistake. next_ moves past an argument before that is interpreted, so a
        // value is looked for behind it.
        for (next_ = first; next_ < args_.size() && command.request == Request::Convert;) {
            const std::string_view arg = args_[next_++];
            if (options_ended || !is_option(arg)) {
                command.patterns.push_back({arg});
            } else if (arg == end_of_options) {
                options_ended = true;
            } else if (auto mistake = arg.starts_with(long_prefix)
                                          ? read_long(arg, command)
                                          : read_short_group(arg, command)) {
                return mistake;
            }
        }
        return std::nullopt;
    }

private:
    // "--name", "--name=VALUE" or "--name VALUE".
    std::optional<Mistake> read_long(std::string_view arg, Command& command) {
        const std::string_view body = arg.substr(long_prefix.size());
        const std::size_t equals = body.find('=');
        // Without "=" this is the whole body. Only the first "=" splits: "--name=a=b" gives the
        // value "a=b".
        const std::string_view name = body.substr(0, equals);
        const std::string shown = std::string(long_prefix) + std::string(name);
        const auto option = std::find_if(known_.begin(), known_.end(),
                                         [&](const Option& known) { return known.name == name; });
        if (option == known_.end()) {
            return Mistake{unknown_option, shown};
        }
        if (equals != std::string_view::npos) {
            if (!option->takes_value) {
                return Mistake{value_unwanted, shown};
            }
            // "--name=" comes here with an empty value, which the option itself takes or refuses;
            // it does not count as missing.
            return apply(*option, body.substr(equals + 1), arg, command);
        }
        return apply_with_next_value(*option, shown, command);
    }

    // "-dv", or "-fVALUE" and "-f VALUE" for an option that takes a value.
    std::optional<Mistake> read_short_group(std::string_view arg, Command& command) {
        for (std::size_t at = 1; at < arg.size(); ++at) {
            const char letter = arg[at];
            const std::string shown{'-', letter};
            const auto option =
                std::find_if(known_.begin(), known_.end(), [&](const Option& known) {
                    // Without the test for '\0', a zero byte in the group would match an option
                    // that has only a long name.
                    return known.letter != '\0' && known.letter == letter;
                });
            if (option == known_.end()) {
                return Mistake{unknown_option, shown};
            }
            // An option with a value ends the group: if f took one, "-dfv" would apply d and then
            // hand "v" to f instead of looking v up.
            if (option->takes_value) {
                const std::string_view rest = arg.substr(at + 1);
                return rest.empty() ? apply_with_next_value(*option, shown, command)
                                    : apply(*option, rest, shown + std::string(rest), command);
            }
            if (auto mistake = apply(*option, {}, shown, command)) {
                return mistake;
            }
        }
        return std::nullopt;
    }

    // The value, where the option takes one, is the next argument, whatever it begins with.
    std::optional<Mistake> apply_with_next_value(const Option& option, const std::string& shown,
                                                 Command& command) {
        if (!option.takes_value) {
            return apply(option, {}, shown, command);
        }
        if (next_ >= args_.size()) {
            return Mistake{value_missing, shown};
        }
        const std::string_view value = args_[next_++];
        return apply(option, value, shown + " " + std::string(value), command);
    }

    static std::optional<Mistake> apply(const Option& option, std::string_view value,
                                        std::string_view shown, Command& command) {
        if (!option.apply(command, value)) {
            return Mistake{value_refused, std::string(shown)};
        }
        return std::nullopt;
    }

    std::span<const std::string_view> args_;
    std::span<const Option> known_;
    // The first argument not yet read.
    std::size_t next_ = 0;
};

} // namespace

std::span<const Option> known_options() {
    return options;
}

Command parse_command_line(std::span<const std::string_view> args,
                           std::span<const Option> options) {
    // Tested before the direction switches, because "" and "-" are pieces of both and must ask for
    // the usage text. args[0] may be read only once the list is known not to be empty.
    if (args.empty() || is_switch(args[0], help_switches)) {
        return {.request = Request::Usage};
    }
    Command command;
    std::size_t first = 0;
    if (is_switch(args[0], direction_switches)) {
        // Alone, the switch is the pattern it always was on DOS.
        if (args.size() == 1) {
            command.patterns.push_back({.given = args[0], .names_something = false});
            return command;
        }
        command.settings.direction = Direction::IbmToSevenBit;
        first = 1;
    }
    // A new Command is returned, so settings and patterns gathered before the mistake are dropped.
    if (auto mistake = OptionReader(args, options).read(first, command)) {
        return {.request = Request::Usage, .mistake = std::move(mistake)};
    }
    // Help and version need no pattern. "-d --force" ends here as a mistake, while "-d" alone has
    // already returned above.
    if (command.request == Request::Convert && command.patterns.empty()) {
        return mistaken(no_pattern, {});
    }
    return command;
}

} // namespace fendix
