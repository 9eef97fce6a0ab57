// The Windows calls of fendix.exe, one of which fails when the environment says so, as
// platform/win32_faults.hpp tells. Linked into fendix_faulty.exe only, in place of the
// program's own calls (src/platform/win32_calls.cpp), for the fault tests that run it under
// Wine.
#include "platform/win32_calls.hpp"
#include "platform/win32_console.hpp"
#include "platform/win32_faults.hpp"

#include <array>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string>

namespace fendix::platform::win {

namespace {

using test::win32::Call;

// One planned failure. It strikes when a call of this kind meets this target after `passes`
// matching calls have gone through: with 2, the third one strikes.
struct Fault {
    Call call;
    std::wstring target;
    int passes = 0;
    DWORD error = 0;
    std::wstring pause;
    bool stop = false;
};

// Widens each char by itself, which is right for ASCII only.
std::wstring wide_of_ascii(const std::string& text) {
    return {text.begin(), text.end()};
}

// Reads four fields parted by white space: call, target, passes, error. A target therefore cannot
// hold a space. A missing field or an unknown call name arms nothing, and every call then goes
// straight to Windows.
std::optional<Fault> fault_from_environment() {
    const char* setting = std::getenv("FENDIX_FAULT");
    if (setting == nullptr) {
        return std::nullopt;
    }
    std::istringstream fields(setting);
    Fault fault;
    std::string call;
    std::string target;
    if (!(fields >> call >> target >> fault.passes >> fault.error)) {
        return std::nullopt;
    }
    const std::optional<Call> named = test::win32::call_named(call);
    if (!named) {
        return std::nullopt;
    }
    fault.call = *named;
    fault.target = wide_of_ascii(target);
    if (const char* pause = std::getenv("FENDIX_FAULT_PAUSE")) {
        fault.pause = wide_of_ascii(pause);
    }
    fault.stop = std::getenv("FENDIX_FAULT_STOP") != nullptr;
    return fault;
}

// One program run, one thread: this is all the state needed.
std::optional<Fault>& armed() {
    // The environment is read once, at the first call. After strikes() empties this, it stays
    // empty, so a run has at most one strike.
    static std::optional<Fault> fault = fault_from_environment();
    return fault;
}

std::wstring last_component(std::wstring path) {
    // Trailing separators go first, so that "C:\dir\" gives "dir" and not an empty name.
    while (path.size() > 1 && (path.back() == L'\\' || path.back() == L'/')) {
        path.pop_back();
    }
    const std::size_t end = path.find_last_of(L"\\/");
    return end == std::wstring::npos ? path : path.substr(end + 1);
}

std::wstring name_of_handle(HANDLE file) {
    std::array<wchar_t, 32768> path{};
    const DWORD size =
        GetFinalPathNameByHandleW(file, path.data(), static_cast<DWORD>(path.size()), 0);
    // When the path does not fit, the result is the size needed and the buffer holds no path. The
    // empty name returned then matches no target, as a target read by >> has at least one
    // character.
    if (size == 0 || size >= path.size()) {
        return {};
    }
    return last_component(std::wstring(path.data(), size));
}

// Creating the marker shows that the call has been reached; deleting it lets the run go on. If the
// marker cannot be created, for one because it exists already, there is no wait.
void wait_while_paused(const std::wstring& marker) {
    constexpr DWORD pause = 10;
    constexpr int pauses = 6000;
    const HANDLE made = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                                    FILE_ATTRIBUTE_NORMAL, nullptr);
    if (made == INVALID_HANDLE_VALUE) {
        return;
    }
    // Opened without sharing, the marker could not be deleted by another process while this handle
    // was open.
    CloseHandle(made);
    // Gives up after 6000 sleeps of 10 ms, about a minute, so that a marker nobody deletes cannot
    // hang the run.
    for (int i = 0; i < pauses && GetFileAttributesW(marker.c_str()) != INVALID_FILE_ATTRIBUTES;
         ++i) {
        Sleep(pause);
    }
}

// Whether the call fails, with the error to be set when it does.
bool strikes(Call call, const std::wstring& target) {
    std::optional<Fault>& fault = armed();
    // The order matters: `passes` is counted down only when call and target both match. With 1,
    // the first match finds 1 and goes through, the second finds 0 and strikes.
    if (!fault || fault->call != call || fault->target != target || fault->passes-- > 0) {
        return false;
    }
    // Copied and disarmed before the pause and the console event, so that no call made during them
    // can strike again.
    const Fault struck = *fault;
    fault.reset();
    if (!struck.pause.empty()) {
        wait_while_paused(struck.pause);
    }
    if (struck.stop) {
        static_cast<void>(on_console_event(CTRL_C_EVENT));
    }
    // Set last, since the calls made while pausing change the last error. With error 0 the fault
    // only pauses or stops, and the real call still goes ahead.
    SetLastError(struck.error);
    return struck.error != 0;
}

bool strikes_handle(Call call, HANDLE file) {
    // The kind is compared first, so that the file's name is looked up only for calls that could
    // strike.
    return armed() && armed()->call == call && strikes(call, name_of_handle(file));
}

Call call_of(FILE_INFO_BY_HANDLE_CLASS kind) {
    if (kind == FileRenameInfo || kind == file_rename_info_ex) {
        return Call::rename;
    }
    return kind == FileDispositionInfo ? Call::remove : Call::set_information;
}

} // namespace

HANDLE create_file(const wchar_t* path, DWORD access, DWORD sharing, DWORD disposition,
                   DWORD flags_and_attributes) {
    if (strikes(Call::create, last_component(path))) {
        return INVALID_HANDLE_VALUE;
    }
    return CreateFileW(path, access, sharing, nullptr, disposition, flags_and_attributes, nullptr);
}

BOOL read_file(HANDLE file, void* into, DWORD size, DWORD* count) {
    // On a strike the real call is skipped: nothing is read, `count` stays as it was and the last
    // error is the planned one.
    return !strikes_handle(Call::read, file) && ReadFile(file, into, size, count, nullptr);
}

BOOL write_file(HANDLE file, const void* bytes, DWORD size, DWORD* count) {
    return !strikes_handle(Call::write, file) && WriteFile(file, bytes, size, count, nullptr);
}

BOOL flush_file_buffers(HANDLE file) {
    return !strikes_handle(Call::flush, file) && FlushFileBuffers(file);
}

BOOL set_file_information(HANDLE file, FILE_INFO_BY_HANDLE_CLASS kind, void* information,
                          DWORD size) {
    return !strikes_handle(call_of(kind), file) &&
           SetFileInformationByHandle(file, kind, information, size);
}

BOOL set_file_time(HANDLE file, const FILETIME* access, const FILETIME* write) {
    return !strikes_handle(Call::set_time, file) && SetFileTime(file, nullptr, access, write);
}

// A failed close has still closed the handle.
BOOL close_handle(HANDLE handle) {
    if (strikes_handle(Call::close, handle)) {
        // Kept aside because the real close may change the last error.
        const DWORD error = GetLastError();
        CloseHandle(handle);
        SetLastError(error);
        return FALSE;
    }
    return CloseHandle(handle);
}

DWORD get_security_info(HANDLE file, SECURITY_INFORMATION what, PACL* dacl,
                        PSECURITY_DESCRIPTOR* descriptor) {
    if (strikes_handle(Call::get_security, file)) {
        // This function returns its error instead of leaving it as the last error. It is never 0
        // here, as strikes() returns true only for a nonzero error.
        return GetLastError();
    }
    return GetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr, descriptor);
}

DWORD set_security_info(HANDLE file, SECURITY_INFORMATION what, PACL dacl) {
    if (strikes_handle(Call::set_security, file)) {
        return GetLastError();
    }
    return SetSecurityInfo(file, SE_FILE_OBJECT, what, nullptr, nullptr, dacl, nullptr);
}

} // namespace fendix::platform::win
