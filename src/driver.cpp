#include "driver.hpp"

#include "convert.hpp"
#include "report.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#ifndef FENDIX_VERSION
#error "FENDIX_VERSION comes from the build, from the project's one version number"
#endif

namespace fendix {

namespace {

constexpr std::string_view usage_text =
    "\nFENDIX v1.0 - Utility zur Wandlung IBM/7Bit-Umlaute. (von den fendix-Entwicklern)\n"
    "Benutzung:\n"
    "\nfendix text.txt     Umlaute 7Bit -> IBM in Datei 'text.txt' wandeln\n"
    "fendix -d text.txt     \"    IBM -> 7Bit \"    \"        \"        \"\n"
    "\nDie Verwendung von Ersatzzeichen (*.txt usw) ist erlaubt.\n\n";

// What --help adds to the DOS text: the command line as it is read today and what a script
// needs, in German like every other text, its letters in code page 437. Double quotes, as
// they keep a pattern whole both in a Unix shell and in cmd.exe.
constexpr std::string_view help_text =
    "Aufruf: fendix [-d] [--from=KOD] [--to=KOD] MUSTER...\n"
    "\n"
    "  -d         IBM-Umlaute in 7Bit-Umlaute wandeln (--from=437 --to=7bit)\n"
    "  --from=KOD die Kodierung der Dateien: 7bit (Vorgabe), 437 oder utf8\n"
    "  --to=KOD   die Kodierung, in die sie gewandelt werden: 437 (Vorgabe), 7bit\n"
    "             oder utf8; auch iconvs Namen: DIN_66003, ISO646-DE, CP437,\n"
    "             IBM437, UTF-8\n"
    "  --help     diese Hilfe zeigen (nur als einziges Argument)\n"
    "  --version  Version und Lizenz zeigen (nur als einziges Argument)\n"
    "\n"
    "Ein MUSTER nennt eine Datei oder ist ein DOS-Muster mit * und ?, auch mit\n"
    "Verzeichnisteil. In Anf\x81hrungszeichen (\"*.TXT\") sucht fendix die Dateien\n"
    "selbst, ohne auf Gro\xE1- und Kleinschreibung zu achten; ohne sie setzt die\n"
    "Shell die Namen ein.\n"
    "\n"
    "Exit-Status:\n"
    "  0  alle passenden Dateien gewandelt, oder keine gefunden\n"
    "  1  Programmdatei, UTF-8-Text oder nicht wandelbarer Text abgelehnt, oder\n"
    "     etwas nicht lesbar\n"
    "  2  Hilfetext ungefragt gezeigt, nichts angetastet\n"
    "  3  Datei nicht schreib- oder ersetzbar, oder Ausgabe verloren\n"
    "\n"
    "Ausf\x81hrlich: man fendix\n";

constexpr std::string_view version_text = "fendix " FENDIX_VERSION "\n"
                                          "Copyright (c) 2026 the fendix developers\n"
                                          "MIT License\n";

constexpr std::string_view seven_bit_to_ibm_header =
    "7Bit-Umlaute in IBM-Umlaute wandeln ({|}[\\]~ --> \x84\x94\x81\x8E\x99\x9A\xE1).\n\n";
constexpr std::string_view ibm_to_seven_bit_header =
    "IBM-Umlaute in 7Bit-Umlaute wandeln (\x84\x94\x81\x8E\x99\x9A\xE1 --> {|}[\\]~).\n\n";

constexpr std::string_view seven_bit_to_utf8_header =
    "7Bit-Umlaute in UTF-8-Umlaute wandeln ({|}[\\]~ --> \x84\x94\x81\x8E\x99\x9A\xE1).\n\n";
constexpr std::string_view ibm_to_utf8_header = "IBM-Zeichen in UTF-8-Zeichen wandeln "
                                                "(\x84\x94\x81\x8E\x99\x9A\xE1... --> "
                                                "\x84\x94\x81\x8E\x99\x9A\xE1...).\n\n";
constexpr std::string_view utf8_to_ibm_header = "UTF-8-Zeichen in IBM-Zeichen wandeln "
                                                "(\x84\x94\x81\x8E\x99\x9A\xE1... --> "
                                                "\x84\x94\x81\x8E\x99\x9A\xE1...).\n\n";
constexpr std::string_view utf8_to_seven_bit_header =
    "UTF-8-Umlaute in 7Bit-Umlaute wandeln (\x84\x94\x81\x8E\x99\x9A\xE1 --> {|}[\\]~).\n\n";

constexpr std::string_view header_of(Direction direction) {
    switch (direction) {
    case Direction::SevenBitToIbm:
        return seven_bit_to_ibm_header;
    case Direction::IbmToSevenBit:
        return ibm_to_seven_bit_header;
    case Direction::SevenBitToUtf8:
        return seven_bit_to_utf8_header;
    case Direction::IbmToUtf8:
        return ibm_to_utf8_header;
    case Direction::Utf8ToIbm:
        return utf8_to_ibm_header;
    case Direction::Utf8ToSevenBit:
        break;
    }
    return utf8_to_seven_bit_header;
}

void show_usage(const std::optional<Mistake>& mistake, platform::Console& console) {
    if (mistake) {
        console.text(mistake->text);
        console.name(mistake->named);
        console.text("\n");
    }
    console.text(usage_text);
}

// A directory that cannot be read ends the run as a file that cannot be read does, so that
// a run that looked at nothing never reports success. The files waiting before it come
// first, as their lines do.
template <typename Run>
int report_unreadable_directory(Run& run, std::string_view directory_part,
                                platform::Console& console) {
    const int status = run.finish();
    if (status != status_done) {
        return status;
    }
    const std::string_view shown = directory_part.empty() ? std::string_view{"."} : directory_part;
    print_name_column(console, "", shown);
    return report_read_failure(shown, console);
}

// Every directory that the run has opened, by its directory part as written, kept for the
// whole run: a directory part named again is the directory first opened, never looked up
// again by its path, which someone may have pointed elsewhere meanwhile. The names that a
// shell or find hands over mostly share their directory, which is then opened and read
// once. A directory that was not there stays not there for the run.
// Two directory parts that lead to one directory share it, and with it the files that wait
// there and its lock against other runs.
class OpenDirectories {
public:
    // Nothing for a part not yet opened; a null directory for one that is not there.
    std::optional<platform::Directory*> find(std::string_view part) const {
        const auto known = by_part_.find(part);
        return known == by_part_.end() ? std::nullopt : std::optional{known->second};
    }
    platform::Directory* keep(std::string_view part,
                              std::unique_ptr<platform::Directory> directory) {
        platform::Directory* kept = directory.get();
        if (directory) {
            const auto same = std::find_if(opened_.begin(), opened_.end(), [&](const auto& open) {
                return open->identity() == directory->identity();
            });
            if (same == opened_.end()) {
                opened_.push_back(std::move(directory));
            } else {
                kept = same->get();
            }
        }
        by_part_.emplace(part, kept);
        return kept;
    }

private:
    std::vector<std::unique_ptr<platform::Directory>> opened_;
    std::map<std::string_view, platform::Directory*> by_part_;
};

// What a run does with each file found: a conversion converts it through the batch, a
// report reads it.
int take(Batch& batch, platform::Directory& directory, std::string_view directory_part,
         std::string_view name) {
    return batch.convert(directory, directory_part, name);
}

int take(Report& report, platform::Directory& directory, std::string_view directory_part,
         std::string_view name) {
    return report.take(directory, directory_part, name);
}

// Every file that `given` stands for, as convert_matches tells, through `run`.
template <typename Run>
int take_matches(Run& run, platform::Directory& directory, std::string_view directory_part,
                 std::string_view given, platform::Console& console) {
    const platform::SearchStart start = directory.find_first(given);
    if (start.listing != platform::Listing::Read) {
        return report_unreadable_directory(run, directory_part, console);
    }
    const auto& search = start.search;
    if (!search) {
        return status_done;
    }
    const std::string first_name{search->name()};
    for (bool found = true; found;) {
        const int status = take(run, directory, directory_part, search->name());
        if (status != status_done) {
            return status;
        }
        // The files waiting are dropped, the first of them ending the run's last line.
        if (platform::stop_requested()) {
            const int dropped = run.finish();
            return dropped != status_done ? dropped : status_stopped;
        }
        found = search->find_next();
        // The converted first file is a new directory entry, which a search that walks
        // the directory as it changes can meet again.
        // cppcheck-suppress knownConditionTrueFalse ; name() is the search's new position
        if (found && search->name() == first_name) {
            found = search->find_next();
        }
    }
    return status_done;
}

// A directory that is not there is a search that finds nothing.
template <typename Run>
int convert_pattern(std::string_view pattern, Run& batch, OpenDirectories& opened,
                    platform::Console& console) {
    const auto [directory_part, name] = platform::split_pattern(pattern);
    std::optional<platform::Directory*> directory = opened.find(directory_part);
    if (!directory) {
        platform::DirectoryOpening opening = platform::open_directory(directory_part);
        if (opening.listing == platform::Listing::Unreadable) {
            return report_unreadable_directory(batch, directory_part, console);
        }
        directory = opened.keep(directory_part, std::move(opening.directory));
    }
    if (*directory == nullptr) {
        return status_done;
    }
    return take_matches(batch, **directory, directory_part, name, console);
}

// The same files as a conversion, by the same rules, each read and shown on its line.
int report_patterns(const Command& command, platform::Console& console) {
    Report report(command.settings, console);
    report.show_header();
    OpenDirectories opened;
    for (const Pattern& pattern : command.patterns) {
        const int status = convert_pattern(pattern.given, report, opened, console);
        if (status != status_done) {
            static_cast<void>(report.finish());
            return status;
        }
    }
    return report.finish();
}

int carry_out(Command command, platform::Console& console) {
    switch (command.request) {
    case Request::Usage:
        show_usage(command.mistake, console);
        return status_usage;
    case Request::Help:
        console.text(usage_text);
        console.text(help_text);
        return status_done;
    case Request::Version:
        console.text(version_text);
        return status_done;
    case Request::Convert:
        break;
    }
    if (command.settings.info) {
        return report_patterns(command, console);
    }
    command.settings.buffer_size = stream_buffer_size();
    console.text(header_of(command.settings.direction));
    // Each pattern is searched on its own; a file that two of them name is converted once,
    // as the batch passes over what it has converted. The directories outlive the files
    // that wait in them.
    OpenDirectories opened;
    Batch batch(command.settings, console);
    for (const Pattern& pattern : command.patterns) {
        const int status = convert_pattern(pattern.given, batch, opened, console);
        if (status != status_done) {
            return status;
        }
    }
    return batch.finish();
}

} // namespace

int convert_matches(Batch& batch, platform::Directory& directory, std::string_view directory_part,
                    std::string_view given, platform::Console& console) {
    return take_matches(batch, directory, directory_part, given, console);
}

int run(std::span<const std::string_view> args, platform::Console& console) {
    const int status = carry_out(parse_command_line(args), console);
    console.flush();
    // What was asked for has been written, unless standard output was lost on the way.
    return status == status_done && console.failed() ? status_not_writable : status;
}

} // namespace fendix
