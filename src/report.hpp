// The report of -i: what each found file holds and what a conversion in each direction
// would do with it, read by the rules of a conversion, touching nothing.
#pragma once

#include "contents.hpp"
#include "platform/platform.hpp"
#include "settings.hpp"

#include <cstdint>
#include <memory>
#include <string_view>

namespace fendix {

// One line per file, in fixed columns with the name last, under a header that names them.
class Report {
public:
    Report(const Settings& settings, platform::Console& console);
    Report(const Report&) = delete;
    Report& operator=(const Report&) = delete;
    ~Report();

    void show_header();
    // Reads one file and writes its line; returns the status with which the run must end,
    // or status_done when it goes on. A file that cannot be read ends it, as in a conversion.
    int take(platform::Directory& directory, std::string_view directory_part,
             std::string_view name);
    // Nothing waits; the lines are out once standard output has taken them.
    int finish();
    [[nodiscard]] const Settings& settings() const { return settings_; }

private:
    Settings settings_;
    platform::Console& console_;
    std::unique_ptr<std::uint8_t[]> buffer_;
};

} // namespace fendix
