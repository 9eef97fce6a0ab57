// The run's settings: what the command line asked for, and what the run reckoned once at its
// start. Every layer that acts on them takes them whole, so that an option added later
// reaches the one place that uses it without new parameters on the way there.
#pragma once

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
};

} // namespace fendix
