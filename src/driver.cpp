#include "driver.hpp"

#include "convert.hpp"

#include <string>

namespace fendix {

namespace {

// A switch is any piece of these, so "-h", "H", "h-" and even "" all ask for help.
constexpr std::string_view help_switches = "-h-H";
constexpr std::string_view direction_switches = "-d-D";
constexpr std::size_t name_column = 12;

constexpr Command usage_command{
    .show_usage = true, .direction = Direction::SevenBitToIbm, .pattern = {}};

constexpr std::string_view usage_text =
    "\nFENDIX v1.0 - Utility zur Wandlung IBM/7Bit-Umlaute. (von den fendix-Entwicklern)\n"
    "Benutzung:\n"
    "\nfendix text.txt     Umlaute 7Bit -> IBM in Datei 'text.txt' wandeln\n"
    "fendix -d text.txt     \"    IBM -> 7Bit \"    \"        \"        \"\n"
    "\nDie Verwendung von Ersatzzeichen (*.txt usw) ist erlaubt.\n\n";

constexpr std::string_view seven_bit_to_ibm_header =
    "7Bit-Umlaute in IBM-Umlaute wandeln ({|}[\\]~ --> \x84\x94\x81\x8E\x99\x9A\xE1).\n\n";
constexpr std::string_view ibm_to_seven_bit_header =
    "IBM-Umlaute in 7Bit-Umlaute wandeln (\x84\x94\x81\x8E\x99\x9A\xE1 --> {|}[\\]~).\n\n";

bool is_switch(std::string_view arg, std::string_view switches) {
    return switches.find(arg) != std::string_view::npos;
}

void print_name_column(platform::Console& console, std::string_view name) {
    const std::size_t shown = console.name(name);
    if (shown < name_column) {
        console.text(std::string(name_column - shown, ' '));
    }
    console.text(":");
}

// A directory that cannot be read ends the run as a file that cannot be read does, so that
// a run that looked at nothing never reports success.
int report_unreadable_directory(std::string_view path, platform::Console& console) {
    const std::string_view shown = path.empty() ? std::string_view{"."} : path;
    print_name_column(console, shown);
    return report_read_failure(shown, console);
}

} // namespace

Command parse_command_line(std::span<const std::string_view> args) {
    if (args.empty() || is_switch(args[0], help_switches)) {
        return usage_command;
    }
    if (args.size() != 2) {
        return {.show_usage = false, .direction = Direction::SevenBitToIbm, .pattern = args[0]};
    }
    // Two arguments without a direction switch are what a shell makes of an unquoted
    // pattern that matched two files; guessing could convert the wrong ones.
    if (!is_switch(args[0], direction_switches)) {
        return usage_command;
    }
    return {.show_usage = false, .direction = Direction::IbmToSevenBit, .pattern = args[1]};
}

int convert_matches(platform::Directory& directory, std::string_view directory_path,
                    std::string_view pattern, Direction direction, std::uint16_t buffer_size,
                    platform::Console& console) {
    const platform::SearchStart start = directory.find_first(pattern);
    if (start.listing != platform::Listing::Read) {
        return report_unreadable_directory(directory_path, console);
    }
    const auto& search = start.search;
    if (!search) {
        return status_done;
    }
    const std::string first_name{search->name()};
    for (bool found = true; found;) {
        print_name_column(console, search->name());
        // Whoever cannot see the status lines must not have files converted unseen.
        if (console.failed()) {
            return status_not_writable;
        }
        const int status = convert_file(directory, search->name(), direction, buffer_size, console);
        if (status != status_converted) {
            return status;
        }
        if (platform::stop_requested()) {
            return status_stopped;
        }
        found = search->find_next();
        // The converted first file is a new directory entry, which a search that walks
        // the directory as it changes can meet again.
        // cppcheck-suppress knownConditionTrueFalse ; name() is the search's new position
        if (found && search->name() == first_name) {
            if (platform::stop_requested()) {
                return status_stopped;
            }
            found = search->find_next();
        }
    }
    return status_done;
}

int run(std::span<const std::string_view> args, platform::Console& console) {
    const Command command = parse_command_line(args);
    if (command.show_usage) {
        console.text(usage_text);
        return status_usage;
    }
    const auto [directory_path, wildcard] = platform::split_pattern(command.pattern);
    const std::string pattern = upper_case(wildcard);
    const std::uint16_t buffer_size = stream_buffer_size();
    console.text(command.direction == Direction::SevenBitToIbm ? seven_bit_to_ibm_header
                                                               : ibm_to_seven_bit_header);
    const platform::DirectoryOpening opening = platform::open_directory(directory_path);
    int status = status_done;
    if (opening.listing == platform::Listing::Unreadable) {
        status = report_unreadable_directory(directory_path, console);
    } else if (opening.directory) {
        status = convert_matches(*opening.directory, directory_path, pattern, command.direction,
                                 buffer_size, console);
    }
    if (status == status_done && console.failed()) {
        return status_not_writable;
    }
    return status;
}

} // namespace fendix
