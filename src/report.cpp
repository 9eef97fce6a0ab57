/*
 * Writes one text line per file for a listing: letter counts per encoding, other bytes beyond
 * ASCII, the kind, and a verdict for each direction. For each name, take() fills a Finding,
 * reading the file through the shared buffer unless the name alone marks a program; line_of()
 * turns that into padded columns, and the name goes out last. show_header() lays out its titles
 * with the same widths and in the same order, so the two must change together. finish() comes
 * after the last file, since only then does the state of the console cover all output.
 */
#include "report.hpp"

#include "exit_status.hpp"

#include <array>
#include <optional>
#include <span>
#include <string>

namespace fendix {

namespace {

// Large enough that the calls cost nothing beside the bytes they bring.
constexpr std::size_t read_size = 1 << 16;

// Widths count bytes and leave out the separating space. The verdict column just fits
// "abgelehnt:Programm": 9 + 1 + 8 = 18.
constexpr std::size_t count_width = 10;
constexpr std::size_t kind_width = 8;
constexpr std::size_t verdict_width = 18;

// The directions the report tells, each in its column, as the user would run them.
struct DirectionColumn {
    Direction direction;
    std::string_view title;
};

// Header and lines both walk this array, so its order is the column order. The second title holds
// a space, so a split at blanks finds one field more in the header than in the columns below.
constexpr std::array<DirectionColumn, 2> direction_columns{{
    {Direction::SevenBitToIbm, "fendix"},
    {Direction::IbmToSevenBit, "fendix -d"},
}};

constexpr std::string_view other_bytes_title = "andere";
constexpr std::string_view kind_title = "Art";
constexpr std::string_view name_title = "Datei";
constexpr std::string_view unknown = "-";

// Right-aligns: "42" at width 10 becomes eight spaces, "42" and the separator. Longer text is
// never cut; it shifts the rest of the line but stays a field of its own.
void pad_right(std::string& line, std::string_view text, std::size_t width) {
    if (text.size() < width) {
        line.append(width - text.size(), ' ');
    }
    line += text;
    line += ' ';
}

void pad_left(std::string& line, std::string_view text, std::size_t width) {
    line += text;
    if (text.size() < width) {
        line.append(width - text.size(), ' ');
    }
    line += ' ';
}

// What the file is, as far as converting it goes; nothing for a file that could not be read.
struct Finding {
    std::optional<Contents> contents;
    bool program_name = false;
};

std::string_view kind_of(const Finding& finding) {
    // Tested first because a file refused by name has no contents either, and would otherwise show
    // as unknown.
    if (finding.program_name || (finding.contents && finding.contents->program)) {
        return "Programm";
    }
    if (!finding.contents) {
        return unknown;
    }
    return finding.contents->utf8_text ? "UTF-8" : "Text";
}

// One word, so that awk sees one field.
std::string verdict_word(Verdict verdict, Direction direction) {
    switch (verdict) {
    case Verdict::Converts:
        return "wandelt";
    case Verdict::ChangesNothing:
        return "unver\x84ndert";
    case Verdict::ProgramFile:
        return "abgelehnt:Programm";
    case Verdict::Utf8Text:
        return "abgelehnt:UTF-8";
    case Verdict::HoldsTargetLetters:
        break;
    }
    return "abgelehnt:hat-" + std::string(encoding_tables[index_of(way_of(direction).to)].name);
}

// By the conversion's own rules: a program's name is refused before the file is opened.
std::string verdict_of_finding(const Finding& finding, Direction direction, Force force) {
    // Must precede the test for contents, which would call this unopened file a read error. Force
    // has no say here.
    if (finding.program_name) {
        return verdict_word(Verdict::ProgramFile, direction);
    }
    if (!finding.contents) {
        return "Fehler:Lesen";
    }
    return verdict_word(verdict_of(*finding.contents, direction, force), direction);
}

std::string line_of(const Finding& finding, Force force) {
    std::string line;
    // Counts follow the index order of the encodings, which has to match the order of
    // encoding_tables in the header.
    for (std::size_t encoding = 0; encoding < encoding_count; ++encoding) {
        pad_right(line,
                  finding.contents ? std::to_string(finding.contents->letters[encoding]) : unknown,
                  count_width);
    }
    pad_right(line,
              finding.contents ? std::to_string(finding.contents->other_beyond_ascii) : unknown,
              count_width);
    pad_left(line, kind_of(finding), kind_width);
    for (const DirectionColumn& column : direction_columns) {
        pad_left(line, verdict_of_finding(finding, column.direction, force), verdict_width);
    }
    return line;
}

// Nothing when the file could not be opened or read through.
std::optional<Contents> read_contents(platform::Reading& reading, std::span<std::uint8_t> buffer) {
    Survey survey;
    for (;;) {
        const auto count = reading.read(buffer);
        // A stop gives the same empty result as a failed read, so the caller has to ask for the
        // stop itself.
        if (!count || platform::stop_requested()) {
            return std::nullopt;
        }
        // Zero bytes mean the end; an empty file gets here at once and yields the contents of a
        // survey fed nothing.
        if (*count == 0) {
            return survey.contents();
        }
        survey.feed(buffer.first(*count));
    }
}

} // namespace

Report::Report(const Settings& settings, platform::Console& console)
    : settings_(settings), console_(console),
      buffer_(std::make_unique_for_overwrite<std::uint8_t[]>(read_size)) {}

Report::~Report() = default;

void Report::show_header() {
    std::string line;
    for (const EncodingTable& table : encoding_tables) {
        pad_right(line, table.name, count_width);
    }
    pad_right(line, other_bytes_title, count_width);
    pad_left(line, kind_title, kind_width);
    for (const DirectionColumn& column : direction_columns) {
        pad_left(line, column.title, verdict_width);
    }
    line += name_title;
    line += '\n';
    console_.text(line);
}

int Report::take(platform::Directory& directory, std::string_view directory_part,
                 std::string_view name) {
    Finding finding{.contents = std::nullopt, .program_name = is_program_name(name)};
    bool unreadable = false;
    if (!finding.program_name) {
        const auto reading = directory.open_to_read(name);
        if (reading) {
            finding.contents = read_contents(*reading, {buffer_.get(), read_size});
        }
        // Comes before the line is written: an interrupted file gets no line and is not mistaken
        // for an unreadable one.
        if (platform::stop_requested()) {
            return status_stopped;
        }
        unreadable = !finding.contents;
    }
    // An unreadable file still gets its line, with dashes and "Fehler:Lesen", before its status
    // ends the run.
    console_.text(line_of(finding, settings_.force));
    console_.name(std::string(directory_part) + std::string(name));
    console_.text("\n");
    return unreadable ? status_refused : status_done;
}

int Report::finish() {
    // Flushed first, so that a failure while flushing counts too.
    console_.flush();
    return console_.failed() ? status_not_writable : status_done;
}

} // namespace fendix
