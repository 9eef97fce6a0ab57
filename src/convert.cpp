#include "convert.hpp"

#include "contents.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace fendix {

namespace {

constexpr std::uint64_t memory_kept_free = 2000;
constexpr std::uint16_t largest_buffer = 32767;
constexpr std::size_t name_column = 12;

// A refusal, as a German sentence in code page 437.
constexpr std::string_view refusal_words(platform::Refusal refusal) {
    switch (refusal) {
    case platform::Refusal::ReadOnly:
        return "Die Datei ist schreibgesch\x81tzt";
    case platform::Refusal::InUse:
        return "Ein anderes Programm hat die Datei zum Schreiben offen";
    case platform::Refusal::ChangedMeanwhile:
        return "Die Datei wurde w\x84hrend der Wandlung ver\x84ndert";
    case platform::Refusal::DirectoryInUse:
        return "Ein anderer Lauf von fendix arbeitet in diesem Verzeichnis";
    case platform::Refusal::TemporaryNameInUse:
        return "fendix.$$$ geh\x94rt einem anderen Lauf oder l\x84sst sich nicht entfernen";
    case platform::Refusal::NamesFixed:
        return "In diesem Verzeichnis lassen sich Namen weder entfernen noch umbenennen";
    case platform::Refusal::OwnerNotKept:
        return "Besitzer und Gruppe der Datei lassen sich nicht behalten";
    case platform::Refusal::Stopped:
        return "Auf Wunsch abgebrochen";
    case platform::Refusal::None:
        break;
    }
    return "Ursache unbekannt";
}

// What the verdict on a whole file makes of its conversion.
Outcome outcome_of(Verdict verdict) {
    switch (verdict) {
    case Verdict::Converts:
    case Verdict::ChangesNothing:
        return Outcome::Converted;
    case Verdict::ProgramFile:
        return Outcome::ProgramFile;
    case Verdict::Utf8Text:
        return Outcome::Utf8Text;
    case Verdict::HoldsTargetLetters:
        break;
    }
    return Outcome::HoldsTargetLetters;
}

// The buffer that a copy reads the found file through, buffer after buffer. Never smaller
// than the longest signature, which a file of that length or more then has whole in its
// first buffer, since a read that gives less has reached the end of the file; the bytes
// written are the same whatever the size. Left uninitialised: every byte is read into
// before it is used, and clearing it would cost more than copying a small file.
class CopyBuffer {
public:
    explicit CopyBuffer(const Settings& settings)
        : size_(std::max<std::size_t>(settings.buffer_size, longest_program_signature)),
          storage_(std::make_unique_for_overwrite<std::uint8_t[]>(size_)) {}

    std::span<std::uint8_t> whole() const { return {storage_.get(), size_}; }

private:
    std::size_t size_;
    std::unique_ptr<std::uint8_t[]> storage_;
};

// The next bytes of the found file: empty at its end; or, when reading failed or a stop
// came, how the copy ends.
struct NextBytes {
    std::span<std::uint8_t> bytes;
    std::optional<Ending> ended;
};

NextBytes read_next(platform::Replacement& replacement, std::span<std::uint8_t> buffer) {
    const platform::Replacement::Count count = replacement.read(buffer);
    // A stop interrupts the read, which then fails or ends early.
    if (platform::stop_requested()) {
        return {{}, stopped_on_request};
    }
    if (!count.bytes) {
        return {{}, Ending{Outcome::ReadFailed, count.cause}};
    }
    return {buffer.first(*count.bytes), std::nullopt};
}

// Copies the whole file through one buffer. What the file holds is known only at its end,
// so the copy surveys every buffer before translating it, and a file that may not be
// converted never gets past the copy to be committed. A program is known by its first
// buffer, before anything is written.
Ending copy_translated(platform::Replacement& replacement, const Settings& settings,
                       std::uint64_t& bytes) {
    const CopyBuffer storage(settings);
    const std::span<std::uint8_t> buffer = storage.whole();
    Survey survey(Tally::Presence);
    for (;;) {
        const NextBytes next = read_next(replacement, buffer);
        if (next.ended) {
            return *next.ended;
        }
        if (next.bytes.empty()) {
            bytes = survey.contents().bytes;
            return {outcome_of(verdict_of(survey.contents(), settings.direction, settings.force))};
        }
        const auto chunk = next.bytes;
        survey.feed(chunk);
        if (survey.program()) {
            return {Outcome::ProgramFile};
        }
        // Letters of the target refuse the file for good once it can be no UTF-8 text,
        // which would be refused in other words: the rest of a long file need not be read.
        // A buffer that is not filled has mostly met the end already.
        if (chunk.size() == buffer.size() && survey.not_utf8_text() &&
            verdict_of(survey.contents(), settings.direction, settings.force) ==
                Verdict::HoldsTargetLetters) {
            return {Outcome::HoldsTargetLetters};
        }
        translate_buffer(chunk, settings.direction);
        if (const platform::Step written = replacement.write(chunk); !written) {
            return {Outcome::NotWritten, written.cause()};
        }
    }
}

Outcome outcome_of(Refusal refusal) {
    switch (refusal) {
    case Refusal::NotSevenBit:
        return Outcome::NotSevenBit;
    case Refusal::Utf8Text:
        return Outcome::Utf8Text;
    case Refusal::NotInTarget:
        return Outcome::NotInTarget;
    case Refusal::NotUtf8:
        break;
    }
    return Outcome::NotUtf8;
}

// A file whose length changes as it is converted: the Transcoder's output goes to the
// temporary file buffer after buffer, and a refusal, which may be known only at the end,
// stops the copy before anything is committed.
Ending copy_transcoded(platform::Replacement& replacement, const Settings& settings,
                       std::uint64_t& bytes) {
    const CopyBuffer storage(settings);
    const std::span<std::uint8_t> buffer = storage.whole();
    const Way way = way_of(settings.direction);
    Transcoder transcoder(way.from, way.to);
    OutputBuffer out;
    // The Transcoder tells what is not text of the source, or UTF-8 text already; beyond the
    // first buffer, which tells a program, the survey looks for letters only where the
    // verdict asks for them: into 7-bit, where { | } [ \ ] ~ in the file refuse it.
    Survey survey(Tally::Presence);
    const bool counts_letters = way.to == Encoding::SevenBit;
    const auto refused = [&] {
        const Refused refusal = *transcoder.refusal();
        return Ending{.outcome = outcome_of(refusal.reason), .place = refusal.place};
    };
    for (bool first = true;; first = false) {
        const NextBytes next = read_next(replacement, buffer);
        if (next.ended) {
            return *next.ended;
        }
        if (next.bytes.empty()) {
            transcoder.finish();
            if (transcoder.refusal()) {
                return refused();
            }
            return {outcome_of(verdict_of(survey.contents(), settings.direction, settings.force))};
        }
        const auto chunk = next.bytes;
        if (first || counts_letters) {
            survey.feed(chunk);
        }
        if (survey.program()) {
            return {Outcome::ProgramFile};
        }
        out.clear();
        transcoder.feed(chunk, out);
        if (transcoder.refused_for_good()) {
            return refused();
        }
        bytes += out.bytes().size();
        if (transcoder.refusal()) {
            continue;
        }
        if (const platform::Step written = replacement.write(out.bytes()); !written) {
            return {Outcome::NotWritten, written.cause()};
        }
    }
}

// What keeps the found file from being converted, or nothing once it is open.
std::optional<Ending> refusal_of_opening(const platform::Replacement::Opening& opening) {
    switch (opening.found) {
    case platform::Replacement::Found::Opened:
        return std::nullopt;
    case platform::Replacement::Found::NotOpened:
        return Ending{Outcome::NotOpened, opening.cause};
    case platform::Replacement::Found::ReadOnly:
    case platform::Replacement::Found::InUse:
        break;
    }
    return Ending{Outcome::NotWritten, opening.cause};
}

// Says which letters the file holds already, in the form of the other refusals: " FENDIX
// darf nicht auf Dateien mit IBM-Umlauten (...) angewandt werden.", the seven letters as
// they are in code page 437.
std::string holds_target_letters_refusal(Direction direction) {
    const EncodingTable& target = encoding_tables[index_of(way_of(direction).to)];
    std::string line = " FENDIX darf nicht auf Dateien mit ";
    line += target.name;
    line += "-Umlauten (";
    line.append(target.letters.begin(), target.letters.end());
    line += ") angewandt werden.\nAbbruch\n";
    return line;
}

// Where a conversion through UTF-8 refused the file: " in Zeile 3, Spalte 14".
std::string place_words(const Place& place) {
    return " in Zeile " + std::to_string(place.line) + ", Spalte " + std::to_string(place.column);
}

// What a failure's line on standard error says: the system's own words for the call that
// failed, or which refusal it was.
std::string cause_of(const Ending& ending) {
    switch (ending.outcome) {
    case Outcome::ProgramFile:
        return "Programmdateien werden nie gewandelt";
    case Outcome::Utf8Text:
        // Into UTF-8 not even --force converts it a second time.
        return ending.place ? "Die Datei ist schon UTF-8-Text" + place_words(*ending.place)
                            : "UTF-8-Texte werden nur mit --force gewandelt";
    case Outcome::NotSevenBit:
        return "Ein Byte \x81"
               "ber 0x7F" +
               place_words(*ending.place);
    case Outcome::NotInTarget:
        return "Ein Zeichen, das die Zielkodierung nicht hat" + place_words(*ending.place);
    case Outcome::NotUtf8:
        return "Bytes, die kein UTF-8 sind" + place_words(*ending.place);
    case Outcome::HoldsTargetLetters:
        return "Die Datei enth\x84lt schon Umlaute der Zielkodierung und wird nur mit --force "
               "gewandelt";
    case Outcome::Converted:
    case Outcome::NotOpened:
    case Outcome::ReadFailed:
    case Outcome::NotWritten:
    case Outcome::Stopped:
        break;
    }
    if (!ending.cause.call.empty()) {
        return platform::system_words(ending.cause);
    }
    return std::string(refusal_words(ending.cause.refusal));
}

int report_read_failure(std::string_view name, platform::Console& console) {
    console.text(" ");
    console.name(name);
    console.text(":Fehler beim Lesen. Abbruch\n");
    return status_refused;
}

int report_outcome(Outcome outcome, std::string_view name, Direction direction,
                   platform::Console& console) {
    switch (outcome) {
    case Outcome::Converted:
        console.text(" OK.\n");
        return status_done;
    case Outcome::ProgramFile:
        console.text(" FENDIX darf nicht auf COM- oder EXE-Files angewandt werden.\nAbbruch\n");
        return status_refused;
    case Outcome::Utf8Text:
        console.text(" FENDIX darf nicht auf UTF-8-Dateien angewandt werden.\nAbbruch\n");
        return status_refused;
    case Outcome::HoldsTargetLetters:
        console.text(holds_target_letters_refusal(direction));
        return status_refused;
    case Outcome::NotSevenBit:
        console.text(" Die Datei ist kein 7Bit-Text.\nAbbruch\n");
        return status_refused;
    case Outcome::NotInTarget:
        console.text(way_of(direction).to == Encoding::SevenBit
                         ? " Die Datei enth\x84lt ein Zeichen ohne 7Bit-Entsprechung.\nAbbruch\n"
                         : " Die Datei enth\x84lt ein Zeichen ohne IBM-Entsprechung.\nAbbruch\n");
        return status_refused;
    case Outcome::NotUtf8:
        console.text(" Die Datei ist kein UTF-8-Text.\nAbbruch\n");
        return status_refused;
    case Outcome::NotOpened:
        console.text(" ");
        console.name(name);
        console.text(":Fehler beim \x99"
                     "ffnen. Abbruch\n");
        return status_refused;
    case Outcome::ReadFailed:
        return report_read_failure(name, console);
    case Outcome::Stopped:
        console.text(" Abbruch\n");
        return status_stopped;
    case Outcome::NotWritten:
        break;
    }
    console.text(" Fehler beim Schreiben. Abbruch\n");
    return status_not_writable;
}

} // namespace

// The replacement is made before the found file is opened, so that of two runs only the
// one that will write the file reads it.
Prepared copy_to_replacement(platform::Directory& directory, std::string_view name,
                             const Settings& settings) {
    if (is_program_name(name)) {
        return {{Outcome::ProgramFile}, nullptr};
    }
    if (platform::stop_requested()) {
        return {stopped_on_request, nullptr};
    }
    platform::Made made = directory.make_replacement(settings);
    if (!made.replacement) {
        return {{Outcome::NotWritten, made.cause}, nullptr};
    }
    auto& replacement = made.replacement;
    if (const auto refused = refusal_of_opening(replacement->open_found(name))) {
        return {*refused, nullptr};
    }
    std::uint64_t bytes = 0;
    const Ending copied = keeps_length(settings.direction)
                              ? copy_translated(*replacement, settings, bytes)
                              : copy_transcoded(*replacement, settings, bytes);
    if (copied.outcome != Outcome::Converted) {
        return {copied, nullptr};
    }
    return {{Outcome::Converted}, std::move(replacement), bytes};
}

// Once the file has been replaced, it is finished like any other.
Ending ending_of_putting_in_place(const platform::Step& put) {
    if (put) {
        return {Outcome::Converted};
    }
    return platform::stop_requested() ? stopped_on_request
                                      : Ending{Outcome::NotWritten, put.cause()};
}

Ending convert_in_place(platform::Directory& directory, std::string_view name,
                        const Settings& settings, std::optional<platform::FileId>& made) {
    const Prepared prepared = copy_to_replacement(directory, name, settings);
    if (prepared.ending.outcome != Outcome::Converted) {
        return prepared.ending;
    }
    const platform::FileId converted = prepared.replacement->made_file();
    const Ending ending = ending_of_putting_in_place(prepared.replacement->commit());
    if (ending.outcome == Outcome::Converted) {
        made = converted;
    }
    return ending;
}

int finish_status_line(const Ending& ending, std::string_view shown, std::string_view name,
                       const Settings& settings, platform::Console& console) {
    const int status = report_outcome(ending.outcome, name, settings.direction, console);
    tell_cause(ending, shown, settings, console);
    return status;
}

int write_status_line(const Ending& ending, std::string_view shown, std::string_view name,
                      const Settings& settings, platform::Console& console) {
    print_name_column(console, "", shown);
    return finish_status_line(ending, shown, name, settings, console);
}

void tell_cause(const Ending& ending, std::string_view shown, const Settings& settings,
                platform::Console& console) {
    if (settings.verbose && ending.outcome != Outcome::Converted) {
        console.error_line(shown, cause_of(ending));
    }
}

std::uint16_t buffer_size_for(std::uint64_t free_memory) {
    if (free_memory <= memory_kept_free) {
        return 0;
    }
    return static_cast<std::uint16_t>(
        std::min<std::uint64_t>((free_memory - memory_kept_free) / 2, largest_buffer));
}

std::uint16_t stream_buffer_size() {
    return buffer_size_for(platform::free_memory());
}

int convert_file(platform::Directory& directory, std::string_view name, const Settings& settings,
                 platform::Console& console) {
    std::optional<platform::FileId> made;
    return finish_status_line(convert_in_place(directory, name, settings, made), name, name,
                              settings, console);
}

void print_name_column(platform::Console& console, std::string_view directory_part,
                       std::string_view name) {
    std::string shown{directory_part};
    shown += name;
    const std::size_t columns = console.name(shown);
    if (columns < name_column) {
        console.text(std::string(name_column - columns, ' '));
    }
    console.text(":");
}

} // namespace fendix
