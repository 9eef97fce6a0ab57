// What a file carries beside its owner, group and permission bits that decides who may
// use it, and what its programs have attached to it: its access ACL and its extended
// attributes.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fendix::platform {

struct Attribute {
    std::string name;
    std::vector<char> value;
    bool operator==(const Attribute&) const = default;
};

// Every extended attribute of a file that the run may read, its access ACL among them, in
// the order the file system lists them.
struct Attributes {
    std::vector<Attribute> all;
    bool operator==(const Attributes&) const = default;
};

// The attributes of the open file `fd`; none where its file system keeps none; nothing
// when they could not be read.
[[nodiscard]] std::optional<Attributes> attributes_of(int fd);

// Gives the open file `to` the access ACL of `attributes`, or none when they hold none,
// and those of the others that the run may write: user.* always, trusted.* and security.*
// when `privileged`. `to` must have its owner and group already and grant nobody else
// anything yet; its permission bits are to be set afterwards, which then agree with the
// ACL. Whether everything was given.
[[nodiscard]] bool give_attributes(int to, const Attributes& attributes, bool privileged);

// Gives the lock file `lock` of the open directory `directory` the directory's access ACL
// with every right but writing taken out of it, so that whoever the ACL lets create files
// there may open the lock file to write, and nobody may open it to read; the entry of the
// lock file's group keeps its right only when `group_is_directorys`. Where the directory
// has no access ACL, nothing changes. Whether the lock file has it.
bool give_lock_file_writers_acl(int lock, int directory, bool group_is_directorys);

} // namespace fendix::platform
