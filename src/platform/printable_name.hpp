// Names as the console shows them.
#pragma once

#include <string>
#include <string_view>

namespace fendix::platform {

// A line feed in a name would split its status line and an escape byte would command the
// terminal, so control bytes show as "?", as ls shows them.
std::string printable_name(std::string_view name);

} // namespace fendix::platform
