// The run's settings: what the command line asked for, and what the run reckoned once at its
// start. Every layer that acts on them takes them whole, so that an option added later
// reaches the one place that uses it without new parameters on the way there.
#pragma once

#include "contents.hpp"
#include "letters.hpp"

#include <cstdint>

namespace fendix {

struct Settings {
    Direction direction = Direction::SevenBitToIbm;
    // The buffer that every file is copied through, as free memory allows it; set by the
    // run, not by an option.
    std::uint16_t buffer_size = 0;
    // Each failure's cause, on standard error.
    bool verbose = false;
    // Converts what the other direction could not bring back, and UTF-8 text.
    Force force = Force::No;
    // The converted file keeps the found file's modification and access times.
    bool keep_date = false;
    // Reports what each file holds and what a conversion would do with it, touching none.
    bool info = false;
};

} // namespace fendix
