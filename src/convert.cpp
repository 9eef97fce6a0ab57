#include "convert.hpp"

#include <algorithm>
#include <array>
#include <cstddef>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace fendix {

namespace {

enum class Outcome { Converted, ProgramFile, Utf8Text, NotOpened, ReadFailed, NotWritten, Stopped };

constexpr std::uint64_t memory_kept_free = 2000;
constexpr std::uint16_t largest_buffer = 32767;

// Compared with the upper-cased extension, so that "prog.exe" is refused like "PROG.EXE".
constexpr std::array<std::string_view, 2> program_file_extensions{"COM", "EXE"};

// What the programs of Linux begin with, whatever their names: an ELF header (0x7F, then
// "ELF"), or "#!" for a script that names its interpreter. Converting either would break it.
constexpr std::array<std::string_view, 2> program_signatures{"\177ELF", "#!"};
constexpr std::size_t longest_signature =
    std::ranges::max(program_signatures, {}, &std::string_view::size).size();

// An 8.3 name has one dot, so ".COM" or ".EXE" in it is its extension. A long name may
// hold more dots, and only its last one starts the extension: "brief.an.commerzbank.txt"
// and "my.exe.txt" are texts.
bool is_program_file(std::string_view name) {
    const std::size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) {
        return false;
    }
    const std::string extension = upper_case(name.substr(dot + 1));
    return std::find(program_file_extensions.begin(), program_file_extensions.end(), extension) !=
           program_file_extensions.end();
}

bool begins_as_program(std::span<const std::uint8_t> first_bytes) {
    const std::string_view start(reinterpret_cast<const char*>(first_bytes.data()),
                                 first_bytes.size());
    return std::any_of(program_signatures.begin(), program_signatures.end(),
                       [&](std::string_view signature) { return start.starts_with(signature); });
}

// Copies the whole file through one buffer. Whether the file is UTF-8 text is known only at
// its end, so the copy looks at every buffer before translating it, and a UTF-8 text never
// gets past the copy to be committed. A program is known by its first buffer, before
// anything is written.
Outcome copy_translated(platform::Replacement& replacement, Direction direction,
                        std::uint16_t buffer_size) {
    // Never smaller than the longest signature, which a file of that length or more then
    // has whole in its first buffer, since a read that gives less has reached the end of
    // the file; the bytes written are the same whatever the size. Left uninitialised:
    // every byte is read into before it is used, and clearing it would cost more than
    // copying a small file.
    const std::size_t size = std::max<std::size_t>(buffer_size, longest_signature);
    const auto storage = std::make_unique_for_overwrite<std::uint8_t[]>(size);
    const std::span<std::uint8_t> buffer(storage.get(), size);
    Utf8Check utf8;
    for (bool first = true;; first = false) {
        const auto count = replacement.read(buffer);
        // A stop interrupts the read, which then fails or ends early.
        if (platform::stop_requested()) {
            return Outcome::Stopped;
        }
        if (!count) {
            return Outcome::ReadFailed;
        }
        if (*count == 0) {
            return utf8.is_utf8_text() ? Outcome::Utf8Text : Outcome::Converted;
        }
        const auto chunk = buffer.first(*count);
        if (first && begins_as_program(chunk)) {
            return Outcome::ProgramFile;
        }
        utf8.feed(chunk);
        translate_buffer(chunk, direction);
        if (!replacement.write(chunk)) {
            return Outcome::NotWritten;
        }
    }
}

Outcome outcome_of_opening(platform::Replacement::Found found) {
    switch (found) {
    case platform::Replacement::Found::Opened:
        return Outcome::Converted;
    case platform::Replacement::Found::NotOpened:
        return Outcome::NotOpened;
    case platform::Replacement::Found::ReadOnly:
    case platform::Replacement::Found::InUse:
        break;
    }
    return Outcome::NotWritten;
}

// The file is left as it was unless the outcome is Converted; the replacement, once
// made, is removed on every other way out. It is made before the found file is opened,
// so that of two runs only the one that will write the file reads it.
Outcome convert(platform::Directory& directory, std::string_view name, Direction direction,
                std::uint16_t buffer_size) {
    if (is_program_file(name)) {
        return Outcome::ProgramFile;
    }
    if (platform::stop_requested()) {
        return Outcome::Stopped;
    }
    const auto replacement = directory.make_replacement();
    if (!replacement) {
        return Outcome::NotWritten;
    }
    const Outcome opened = outcome_of_opening(replacement->open_found(name));
    if (opened != Outcome::Converted) {
        return opened;
    }
    const Outcome copied = copy_translated(*replacement, direction, buffer_size);
    if (copied != Outcome::Converted) {
        return copied;
    }
    // Once the file has been replaced, it is finished like any other.
    if (replacement->commit()) {
        return Outcome::Converted;
    }
    return platform::stop_requested() ? Outcome::Stopped : Outcome::NotWritten;
}

} // namespace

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

int report_read_failure(std::string_view name, platform::Console& console) {
    console.text(" ");
    console.name(name);
    console.text(":Fehler beim Lesen. Abbruch\n");
    return status_refused;
}

int convert_file(platform::Directory& directory, std::string_view name, Direction direction,
                 std::uint16_t buffer_size, platform::Console& console) {
    switch (convert(directory, name, direction, buffer_size)) {
    case Outcome::Converted:
        console.text(" OK.\n");
        return status_converted;
    case Outcome::ProgramFile:
        console.text(" FENDIX darf nicht auf COM- oder EXE-Files angewandt werden.\nAbbruch\n");
        return status_refused;
    case Outcome::Utf8Text:
        console.text(" FENDIX darf nicht auf UTF-8-Dateien angewandt werden.\nAbbruch\n");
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

} // namespace fendix
