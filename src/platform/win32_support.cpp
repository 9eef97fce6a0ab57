/*
 * Converts text between UTF-8, the system's wide characters and the console's code page, writes
 * whole buffers, and words a failed system call for the user. Each conversion calls the system
 * twice, first for the size and then to fill a string of that size. system_words sends its message
 * through oem_of, so only the call's name skips the conversion.
 */
#include "win32_support.hpp"

#include "platform.hpp"

#include <algorithm>
#include <climits>
#include <string>

namespace fendix::platform {

namespace {

constexpr DWORD largest_transfer = 1U << 30U;

// A character that the code page lacks shows as "?", never as a look-alike.
std::string narrow(std::wstring_view wide, UINT code_page, DWORD flags) {
    // Given a length, the system counts no terminator. Empty text or a failed conversion gives 0,
    // and so an empty string.
    const int size = WideCharToMultiByte(code_page, flags, wide.data(), int_size(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<std::size_t>(std::max(size, 0)), '\0');
    WideCharToMultiByte(code_page, flags, wide.data(), int_size(wide.size()), narrow.data(), size,
                        nullptr, nullptr);
    return narrow;
}

} // namespace

// A plain cast could turn a huge size into -1, which the conversion calls take as text that ends
// at a null.
int int_size(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

// One call may cover only part of the buffer, so the caller must go by the count it gets back.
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
        // A write that succeeds with no bytes counts as failure, or the loop would never end.
        // After 4 of 10 bytes, the next turn writes the other 6.
        if (win::write_file(file, bytes.data(), transfer_size(bytes.size()), &written) == 0 ||
            written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

// In the console's OEM code page, as every other line.
std::string system_words(const Cause& cause) {
    if (cause.call.empty()) {
        return {};
    }
    wchar_t* message = nullptr;
    // The system allocates the text and stores its address in message, hence the cast and the
    // LocalFree below. Inserts such as %1 stay as they are, since no arguments are passed.
    const DWORD size = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM |
                                          FORMAT_MESSAGE_IGNORE_INSERTS,
                                      nullptr, static_cast<DWORD>(cause.error), 0,
                                      reinterpret_cast<wchar_t*>(&message), 0, nullptr);
    std::wstring words = size != 0 && message != nullptr ? std::wstring(message, size)
                                                         : L"error " + std::to_wstring(cause.error);
    LocalFree(message);
    // System messages end in a full stop and a line break: "Access is denied.\r\n" from ReadFile
    // becomes "ReadFile: Access is denied".
    while (!words.empty() && (words.back() == L'\n' || words.back() == L'\r' ||
                              words.back() == L' ' || words.back() == L'.')) {
        words.pop_back();
    }
    return std::string(cause.call) + ": " + oem_of(words);
}

} // namespace fendix::platform
