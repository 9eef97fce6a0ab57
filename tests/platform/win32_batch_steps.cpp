// Takes found files through the steps of a batch on Windows, which fendix.exe never does
// itself, since its folders let no file wait, and says how each step went:
//
//   fendix_batch_steps [-k] PATH...
//
// Each file is converted from 7-bit into code page 437 letters, into its temporary
// file, and sealed; then the first file's folder makes them durable, each is put in place
// and the folder of each file put in place is flushed. Each step writes one line, "STEP
// PATH: ok" ("make_durable: ok" for the one of all), or the failed call and its Windows
// error, or the refusal; "open PATH" stands for making the temporary file, opening the
// found file and copying it. The last line tells whether the folders are on "one file
// system" or "several". -k keeps the found files' times. Built with the calls that fail on
// demand (platform/win32_faults.hpp), so that a test can pause a step or fail it.
#include "letters.hpp"
#include "platform/platform.hpp"
#include "settings.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace fendix {
namespace {

using platform::Refusal;
using platform::Step;

constexpr std::string_view name_of(Refusal refusal) {
    switch (refusal) {
    case Refusal::None:
        return "none";
    case Refusal::ReadOnly:
        return "read-only";
    case Refusal::InUse:
        return "in use";
    case Refusal::ChangedMeanwhile:
        return "changed meanwhile";
    case Refusal::DirectoryInUse:
        return "folder in use";
    case Refusal::TemporaryNameInUse:
        return "temporary name in use";
    case Refusal::NamesFixed:
        return "names fixed";
    case Refusal::OwnerNotKept:
        return "owner not kept";
    case Refusal::Stopped:
        return "stopped";
    }
    return "?";
}

void say(std::string_view step, std::string_view path, const Step& outcome) {
    const platform::Cause& cause = outcome.cause();
    const std::string told = outcome ? "ok"
                             : cause.refusal != Refusal::None
                                 ? std::string(name_of(cause.refusal))
                                 : std::string(cause.call) + " " + std::to_string(cause.error);
    std::printf("%.*s%s%.*s: %s\n", static_cast<int>(step.size()), step.data(),
                path.empty() ? "" : " ", static_cast<int>(path.size()), path.data(), told.c_str());
}

struct File {
    std::string path;
    std::shared_ptr<platform::Directory> directory;
    std::unique_ptr<platform::Replacement> replacement;
};

// Each folder is opened once, as a run opens it, whatever files are found there.
using Folders = std::map<std::string, std::shared_ptr<platform::Directory>, std::less<>>;

// A buffer small enough that the tests' files take several.
constexpr std::size_t buffer_size = 4096;

Step copy_converted(platform::Replacement& replacement, std::string_view name) {
    const platform::Replacement::Opening opening = replacement.open_found(name);
    if (opening.found != platform::Replacement::Found::Opened) {
        return opening.cause;
    }
    std::vector<std::uint8_t> buffer(buffer_size);
    for (;;) {
        const platform::Replacement::Count count = replacement.read(buffer);
        if (!count.bytes) {
            return count.cause;
        }
        if (*count.bytes == 0) {
            return {};
        }
        const std::span<std::uint8_t> part(buffer.data(), *count.bytes);
        translate_buffer(part, Direction::SevenBitToIbm);
        if (const Step written = replacement.write(part); !written) {
            return written;
        }
    }
}

// The file sealed, or nothing of it when a step before failed.
File sealed(const std::string& path, Folders& folders, const Settings& settings) {
    const platform::PatternParts parts = platform::split_pattern(path);
    auto folder = folders.find(parts.directory);
    if (folder == folders.end()) {
        platform::DirectoryOpening opening = platform::open_directory(parts.directory);
        if (!opening.directory) {
            say("open", path, opening.cause);
            return {};
        }
        folder = folders.emplace(std::string(parts.directory), std::move(opening.directory)).first;
    }
    platform::Made made = folder->second->make_replacement(settings);
    Step step = made.replacement ? copy_converted(*made.replacement, parts.name) : made.cause;
    say("open", path, step);
    if (!step) {
        return {};
    }
    step = made.replacement->seal();
    say("seal", path, step);
    if (!step) {
        return {};
    }
    return {path, folder->second, std::move(made.replacement)};
}

int take_through_the_steps(std::span<const std::string> arguments) {
    Settings settings;
    settings.keep_date = !arguments.empty() && arguments.front() == "-k";
    const std::span<const std::string> paths = arguments.subspan(settings.keep_date ? 1 : 0);
    if (paths.empty()) {
        return 2;
    }
    // Given up after the files, which leave nothing waiting there.
    Folders folders;
    std::vector<File> files;
    for (const std::string& path : paths) {
        if (File file = sealed(path, folders, settings); file.replacement) {
            files.push_back(std::move(file));
        }
    }
    if (files.empty()) {
        return 0;
    }
    const Step durable = files.front().directory->make_durable();
    say("make_durable", "", durable);
    if (!durable) {
        return 0;
    }
    for (File& file : files) {
        const Step put = file.replacement->put_in_place();
        say("put_in_place", file.path, put);
        if (put) {
            say("flush", file.path, file.directory->flush());
        }
    }
    const std::uint64_t first = files.front().directory->file_system();
    const bool one = std::all_of(files.begin(), files.end(), [&](const File& file) {
        return file.directory->file_system() == first;
    });
    std::puts(one ? "one file system" : "several file systems");
    return 0;
}

} // namespace
} // namespace fendix

int main(int argc, char** argv) {
    static_cast<void>(fendix::platform::prepare_process());
    const std::vector<std::string> arguments = fendix::platform::command_line_arguments(argc, argv);
    return fendix::take_through_the_steps(arguments);
}
