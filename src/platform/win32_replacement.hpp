// The replacement of one found file on Windows.
#pragma once

#include "platform.hpp"
#include "win32_files.hpp"

#include <memory>
#include <string>

namespace fendix::platform {

// The replacement through `file`, the temporary file just made in `directory`, the final
// path of the directory, ending in "\\".
std::unique_ptr<Replacement> make_replacement_in(std::wstring directory, Abilities& abilities,
                                                 Handle file, const Settings& settings);

} // namespace fendix::platform
