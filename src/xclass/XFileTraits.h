// What a file's change time covers besides its bytes: its permissions, its owner and its
// extended attributes (a rating a file manager stores, a downloader's origin, an ACL). A
// chmod, a chown or an attribute set moves the change time and nothing else; a writer that
// sets the modification time back moves it too. Taken with the digest XLookAtFile takes of
// the parts of the file editors rewrite (its first and last MiB and samples between), so that
// a change time that moved can be told to be one of the former.
#pragma once

#include <cstdint>
#include <string>

struct XFileTraits {
    bool taken = false;
    uint32_t mode = 0; // permission bits
    uint32_t owner = 0;
    uint32_t group = 0;
    uint64_t attributes = 0; // digest of the extended attributes' names and values
    uint64_t bytes = 0;      // digest of the bytes XLookAtFile reads, and the size
};

// The traits of the file the path names now; not taken when it cannot be opened and read.
XFileTraits XFileTraitsOf(const std::string& path);

// When both were taken and the bytes read are the same: what else differs, in words ("its
// permissions", "its owner and its extended attributes"); empty when the bytes differ, when
// either was not taken, or when nothing here differs (a change this cannot name).
std::string XFileTraitsChange(const XFileTraits& before, const XFileTraits& after);
