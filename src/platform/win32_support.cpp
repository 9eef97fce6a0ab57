#include "win32_support.hpp"

#include <algorithm>
#include <climits>

namespace fendix::platform {

namespace {

constexpr DWORD largest_transfer = 1U << 30U;

// A character that the code page lacks shows as "?", never as a look-alike.
std::string narrow(std::wstring_view wide, UINT code_page, DWORD flags) {
    const int size = WideCharToMultiByte(code_page, flags, wide.data(), int_size(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), int_size(wide.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

} // namespace

int int_size(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

DWORD transfer_size(std::size_t size) {
    return static_cast<DWORD>(std::min<std::size_t>(size, largest_transfer));
}

std::wstring wide_of(std::string_view utf8) {
    const int size =
        MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int_size(utf8.size()), nullptr, 0);
    std::wstring wide(static_cast<std::size_t>(std::max(size, 0)), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int_size(utf8.size()), wide.data(), size);
    return wide;
}

std::string utf8_of(std::wstring_view wide) {
    return narrow(wide, CP_UTF8, 0);
}

// UTF-8, which Windows can be set to use as its OEM code page, takes no flags.
std::string oem_of(std::wstring_view wide) {
    const UINT code_page = GetOEMCP();
    return narrow(wide, code_page, code_page == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS);
}

bool write_all(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        if (win::write_file(file, bytes.data(), transfer_size(bytes.size()), &written) == 0 ||
            written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

} // namespace fendix::platform
