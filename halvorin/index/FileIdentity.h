#pragma once
// Which file an index belongs to: device, inode, size, modification time to the nanosecond, and a hash of the
// file's head and tail (an indexed mzML keeps its checksum in the tail, so a rewrite of any part changes it).
#include <string>

#include "halvorin/index/IndexFormat.h"

namespace halvorin::index {

// IndexError naming the path when the file cannot be read.
FileIdentity IdentityOf(const std::string& path);

// Why a file whose index was built from `built` is now `now` (empty when they are the same file), as the end
// of a sentence: "was modified after its index was built".
std::string IdentityChange(const FileIdentity& built, const FileIdentity& now);

}  // namespace halvorin::index
