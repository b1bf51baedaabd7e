#pragma once
// Why a file's XIC index was not used or not built: said once per process and file, taken by the front ends
// (library code never prints).
#include <string>
#include <vector>

namespace halvorin::xic {

// Keeps `notice` unless the same one was kept before.
void NoteIndexOnce(const std::string& notice);
// The notices kept since the last call, in order.
std::vector<std::string> TakeIndexNotices();

}  // namespace halvorin::xic
