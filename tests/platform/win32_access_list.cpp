// Shows a file's access list, or gives it one, in the string form of Windows' security
// descriptors, for the tests under Wine, which has no icacls:
//
//   fendix_access_list FILE          prints "D:P(A;;FA;;;SY)...", P when it is protected
//   fendix_access_list FILE LIST     gives the file the access list LIST, as printed
#include <cstdio>
#include <memory>

#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>

namespace {

struct LocalMemoryFreer {
    void operator()(void* memory) const { LocalFree(memory); }
};

int show(const wchar_t* path) {
    PACL access_list = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (GetNamedSecurityInfoW(path, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr,
                              &access_list, nullptr, &descriptor) != ERROR_SUCCESS) {
        return 1;
    }
    const std::unique_ptr<void, LocalMemoryFreer> owned{descriptor};
    LPWSTR text = nullptr;
    if (ConvertSecurityDescriptorToStringSecurityDescriptorW(
            descriptor, SDDL_REVISION_1, DACL_SECURITY_INFORMATION, &text, nullptr) == 0) {
        return 1;
    }
    const std::unique_ptr<void, LocalMemoryFreer> owned_text{text};
    std::printf("%ls\n", text);
    return 0;
}

int give(const wchar_t* path, const wchar_t* text) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (ConvertStringSecurityDescriptorToSecurityDescriptorW(text, SDDL_REVISION_1, &descriptor,
                                                             nullptr) == 0) {
        return 1;
    }
    const std::unique_ptr<void, LocalMemoryFreer> owned{descriptor};
    BOOL present = FALSE;
    BOOL defaulted = FALSE;
    PACL access_list = nullptr;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    if (GetSecurityDescriptorDacl(descriptor, &present, &access_list, &defaulted) == 0 ||
        GetSecurityDescriptorControl(descriptor, &control, &revision) == 0) {
        return 1;
    }
    const SECURITY_INFORMATION inheritance = (control & SE_DACL_PROTECTED) != 0
                                                 ? PROTECTED_DACL_SECURITY_INFORMATION
                                                 : UNPROTECTED_DACL_SECURITY_INFORMATION;
    return SetNamedSecurityInfoW(const_cast<wchar_t*>(path), SE_FILE_OBJECT,
                                 DACL_SECURITY_INFORMATION | inheritance, nullptr, nullptr,
                                 access_list, nullptr) == ERROR_SUCCESS
               ? 0
               : 1;
}

} // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc == 2) {
        return show(argv[1]);
    }
    if (argc == 3) {
        return give(argv[1], argv[2]);
    }
    return 2;
}
