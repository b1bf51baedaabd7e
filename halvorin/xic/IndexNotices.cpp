/*
 * Keeps process-wide notices under one mutex: a set remembers each text ever noted, while a list
 * holds those not yet taken.
 */
#include "halvorin/xic/IndexNotices.h"

#include <mutex>
#include <set>

namespace halvorin::xic {

namespace {
struct Notices {
    std::mutex mutex;
    std::set<std::string> said;
    std::vector<std::string> pending;
};
Notices& TheNotices() {
    static Notices notices;
    return notices;
}
}  // namespace

void NoteIndexOnce(const std::string& notice) {
    Notices& n = TheNotices();
    std::lock_guard lock(n.mutex);
    if (n.said.insert(notice).second) n.pending.push_back(notice);
}

std::vector<std::string> TakeIndexNotices() {
    Notices& n = TheNotices();
    std::lock_guard lock(n.mutex);
    std::vector<std::string> taken;
    // The set stays filled, so a notice already taken is not queued again.
    taken.swap(n.pending);
    return taken;
}

}  // namespace halvorin::xic
