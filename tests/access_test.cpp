// Runs the built program on files with ACLs and extended attributes: the converted file
// lets exactly those open it whom the found file let, whatever its directory's default ACL
// says, and keeps the attributes the run may write.
#include "files.hpp"
#include "platform/process.hpp"
#include "program_command.hpp"
#include "program_texts.hpp"
#include "sample_texts.hpp"
#include "table_rows.hpp"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <grp.h>
#include <sys/xattr.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

namespace fendix::test {
namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;

// Users and a group of the tests' own, which need no account on the machine: a process can
// take any ids.
constexpr unsigned team = 5678;
constexpr Owner alice{1234, team};
constexpr Owner bob{1235, team};
constexpr Owner nobody{65534, 65534};
// In no group of the file's.
constexpr Owner stranger{1236, 1236};

// What a process of that user, with that one group, gets when it opens the file to read.
enum class Access { Granted = 0, Refused = 1, DirectoryUnreachable = 2, Failed = 3 };

Access access_of(Owner person, const fs::path& file) {
    return static_cast<Access>(in_child_process([&] {
        const gid_t group = person.group;
        if (::setgroups(1, &group) != 0 || ::setgid(person.group) != 0 ||
            ::setuid(person.user) != 0) {
            return static_cast<int>(Access::Failed);
        }
        if (::access(file.parent_path().c_str(), X_OK) != 0) {
            return static_cast<int>(Access::DirectoryUnreachable);
        }
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            ::close(fd);
            return static_cast<int>(Access::Granted);
        }
        return static_cast<int>(errno == EACCES ? Access::Refused : Access::Failed);
    }));
}

void PrintTo(Access access, std::ostream* out) {
    constexpr std::array<const char*, 4> names = {"granted", "refused", "directory unreachable",
                                                  "failed"};
    *out << names.at(static_cast<std::size_t>(access));
}

class FileAccess : public ::testing::Test {
protected:
    FileAccess() { fs::permissions(directory, fs::perms(0755)); }
    ~FileAccess() override { fs::remove_all(directory); }

    // A command of the acl package, run in the directory; its output, or nothing if it
    // failed.
    std::optional<std::string> acl_command(const std::string& command) const {
        const RunResult result = run_program("/bin/sh", {"-c", command}, directory);
        EXPECT_NE(result.status, 127) << command << ": the acl package is missing";
        return result.status == 0 ? std::optional{result.output} : std::nullopt;
    }
    std::string acl_of(const std::string& name) const {
        return acl_command("getfacl -p " + name).value_or("getfacl failed");
    }
    // Why a test of ACLs cannot run here, or nothing.
    std::string cannot_set_acls() const {
        write_file(directory / "PROBE", "");
        const bool set = acl_command("setfacl -m u:65534:r PROBE").has_value();
        fs::remove(directory / "PROBE");
        return set ? "" : "the file system of " + directory.string() + " (TMPDIR) has no ACLs";
    }
    RunResult convert(const std::string& name) const {
        return run_program_under_test({name}, directory);
    }

    const fs::path directory = make_scratch_directory();
};

struct AclCase {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    fs::perms mode;
    const char* file_acl;    // for setfacl -m on the file, or nothing
    const char* default_acl; // for setfacl -d -m on the directory, once the file is made
    std::vector<Owner> may_read;
    std::vector<Owner> may_not_read;
};

// The file is root's and the team's; alice and bob are in the team, nobody is not.
const AclCase acl_cases[] = {
    {.what = "NamedUserAndAGroupWithoutAccess",
     .mode = fs::perms(0600),
     .file_acl = "u:65534:rw",
     .default_acl = nullptr,
     .may_read = {nobody},
     .may_not_read = {bob}},
    {.what = "DenyEntryForAMemberOfTheGroup",
     .mode = fs::perms(0640),
     .file_acl = "u:1234:---",
     .default_acl = nullptr,
     .may_read = {bob},
     .may_not_read = {alice}},
    {.what = "DirectoryDefaultAclAndNoneOnTheFile",
     .mode = fs::perms(0640),
     .file_acl = nullptr,
     .default_acl = "u:65534:rw",
     .may_read = {bob},
     .may_not_read = {nobody}},
};

class AclCases : public FileAccess, public ::testing::WithParamInterface<AclCase> {
protected:
    // The found file as the case has it, and its ACL as getfacl shows it.
    std::string make_found_file() {
        const AclCase& c = GetParam();
        write_file(directory / "A.TXT", seven_bit_line);
        if (running_as_root()) {
            change_owner(directory / "A.TXT", {0, team});
        }
        fs::permissions(directory / "A.TXT", c.mode);
        if (c.file_acl != nullptr) {
            EXPECT_TRUE(acl_command("setfacl -m "s + c.file_acl + " A.TXT"));
        }
        if (c.default_acl != nullptr) {
            EXPECT_TRUE(acl_command("setfacl -d -m "s + c.default_acl + " ."));
        }
        return acl_of("A.TXT");
    }
};

TEST_P(AclCases, ConvertedFileHasTheFoundFilesAcl) {
    if (const std::string reason = cannot_set_acls(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    const std::string acl = make_found_file();
    const RunResult result = convert("A.TXT");
    EXPECT_EQ(result.output, to_ibm_header + status_line("A.TXT", ok));
    EXPECT_EQ(result.status, 0);
    EXPECT_EQ(read_file(directory / "A.TXT"), ibm_line);
    EXPECT_EQ(acl_of("A.TXT"), acl);
    EXPECT_EQ(sorted_names(directory), std::vector<std::string>{"A.TXT"});
}

TEST_P(AclCases, NobodyMayOpenTheConvertedFileWhomTheFoundFileRefused) {
    if (const std::string reason = cannot_set_acls(); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    if (!running_as_root()) {
        GTEST_SKIP() << "only root can try the file as other users";
    }
    const AclCase& c = GetParam();
    make_found_file();
    const fs::path file = directory / "A.TXT";
    if (access_of(c.may_read.front(), file) == Access::DirectoryUnreachable) {
        GTEST_SKIP() << "other users may not reach " << directory.parent_path() << " (TMPDIR)";
    }
    ASSERT_EQ(convert("A.TXT").status, 0);
    for (const Owner& person : c.may_read) {
        EXPECT_EQ(access_of(person, file), Access::Granted) << person.user;
    }
    for (const Owner& person : c.may_not_read) {
        EXPECT_EQ(access_of(person, file), Access::Refused) << person.user;
    }
}

INSTANTIATE_TEST_SUITE_P(Acls, AclCases, ::testing::ValuesIn(acl_cases), row_name);

// Who converts a file, whose it is, and what lets them write it.
struct ConverterCase {
    // cppcheck-suppress unusedStructMember ; read in table_rows.hpp
    const char* what;
    Owner converter;
    Owner file_owner;
    fs::perms mode;
    const char* file_acl; // for setfacl -m on the file, or nothing
    // Whether the converter can give the new file the found file's owner and group; the
    // file is converted only then.
    bool owners_kept;
};

const ConverterCase converter_cases[] = {
    {.what = "OwnerInTheFilesGroup",
     .converter = alice,
     .file_owner = alice,
     .mode = fs::perms(0660),
     .file_acl = nullptr,
     .owners_kept = true},
    {.what = "MemberOfTheFilesGroup",
     .converter = bob,
     .file_owner = alice,
     .mode = fs::perms(0660),
     .file_acl = nullptr,
     .owners_kept = false},
    {.what = "StrangerNamedInTheAcl",
     .converter = stranger,
     .file_owner = alice,
     .mode = fs::perms(0660),
     .file_acl = "u:1236:rw-",
     .owners_kept = false},
    {.what = "OwnerOutsideTheFilesGroup",
     .converter = alice,
     .file_owner = {alice.user, 9999},
     .mode = fs::perms(0666),
     .file_acl = nullptr,
     .owners_kept = false},
};

class Converters : public FileAccess, public ::testing::WithParamInterface<ConverterCase> {};

// A file converted by someone who cannot give it its owner and group would let that user's
// groups in and shut its owner out: it is left as it was.
TEST_P(Converters, FileIsConvertedOnlyWithItsOwnerAndGroup) {
    const ConverterCase& c = GetParam();
    if (!running_as_root()) {
        GTEST_SKIP() << "only root can run the program as other users";
    }
    if (c.file_acl != nullptr) {
        if (const std::string reason = cannot_set_acls(); !reason.empty()) {
            GTEST_SKIP() << reason;
        }
    }
    fs::permissions(directory, fs::perms::all);
    const fs::path file = directory / "A.TXT";
    write_file(file, seven_bit_line);
    change_owner(file, c.file_owner);
    fs::permissions(file, c.mode);
    if (c.file_acl != nullptr) {
        EXPECT_TRUE(acl_command("setfacl -m "s + c.file_acl + " A.TXT"));
    }
    if (access_of(c.converter, file) == Access::DirectoryUnreachable) {
        GTEST_SKIP() << "other users may not reach " << directory.parent_path() << " (TMPDIR)";
    }
    const std::string acl = acl_of("A.TXT");
    const RunResult result = run_program_under_test_as(c.converter, {"A.TXT"}, directory);
    EXPECT_EQ(result.output,
              to_ibm_header + status_line("A.TXT", c.owners_kept ? ok : write_error));
    EXPECT_EQ(result.status, c.owners_kept ? 0 : 3);
    EXPECT_EQ(read_file(file), c.owners_kept ? ibm_line : seven_bit_line);
    EXPECT_EQ(owner_of(file), c.file_owner);
    EXPECT_EQ(fs::status(file).permissions(), c.mode);
    EXPECT_EQ(acl_of("A.TXT"), acl);
    EXPECT_EQ(sorted_names(directory), std::vector<std::string>{"A.TXT"});
}

INSTANTIATE_TEST_SUITE_P(WhoConverts, Converters, ::testing::ValuesIn(converter_cases), row_name);

// Every name of the found file, with a value that a C string would cut short.
class Attributes : public FileAccess {
protected:
    // Why the file system cannot keep attributes of these names, or nothing.
    std::string cannot_set(const std::vector<std::string>& names) const {
        for (const std::string& name : names) {
            if (::setxattr(path.c_str(), name.c_str(), value.data(), value.size(), 0) != 0) {
                return "the file system of " + directory.string() + " (TMPDIR) keeps no " + name;
            }
        }
        return {};
    }
    std::string value_of(const std::string& name) const {
        std::string read(value.size() + 1, '\0');
        const ssize_t size = ::getxattr(path.c_str(), name.c_str(), read.data(), read.size());
        read.resize(size < 0 ? 0 : static_cast<std::size_t>(size));
        return read;
    }
    void expect_kept(const std::vector<std::string>& names) const {
        const RunResult result = convert("A.TXT");
        EXPECT_EQ(result.status, 0);
        EXPECT_EQ(read_file(path), ibm_line);
        for (const std::string& name : names) {
            EXPECT_EQ(value_of(name), value) << name;
        }
    }

    const fs::path path = [this] {
        write_file(directory / "A.TXT", seven_bit_line);
        return directory / "A.TXT";
    }();
    const std::string value = "kept\0 as it was"s;
};

TEST_F(Attributes, UserAttributesAreKept) {
    const std::vector<std::string> names = {"user.fendix.a", "user.fendix.b"};
    if (const std::string reason = cannot_set(names); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    expect_kept(names);
}

TEST_F(Attributes, TrustedAndSecurityAttributesAreKeptForRoot) {
    if (!running_as_root()) {
        GTEST_SKIP() << "only root may write trusted.* and security.* attributes";
    }
    const std::vector<std::string> names = {"trusted.fendix", "security.fendix", "user.fendix"};
    if (const std::string reason = cannot_set(names); !reason.empty()) {
        GTEST_SKIP() << reason;
    }
    expect_kept(names);
}

} // namespace
} // namespace fendix::test
