#include "halvorin/data/CutShortGuard.h"

#include <signal.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <mutex>

namespace halvorin::data {
namespace {

// Read by the signal handler, so only lock-free atomics: a slot is taken by setting `end` last and freed by
// clearing it first, and the handler trusts a slot only while its end is set.
struct Slot {
    std::atomic<uintptr_t> begin{0};
    std::atomic<uintptr_t> end{0};
    std::atomic<bool> cut{false};
    std::atomic<bool> taken{false};
};
std::array<Slot, 128> slots;
static_assert(std::atomic<uintptr_t>::is_always_lock_free && std::atomic<bool>::is_always_lock_free);

struct sigaction previous {};

// Taken when the handler is installed: sysconf may consult the C library's state, which a handler must not.
uintptr_t pageBytes = 0;

// Puts a page of zeros at `page`. A handler may call only what is async-signal-safe, and no function on
// POSIX's list maps memory; the mmap system call itself is safe (the kernel takes no lock of this process's),
// so it is made directly, past the C library's wrapper and any sanitizer's interceptor of it. The fault
// interrupted code that may read errno, which the call could change.
bool MapZeros(uintptr_t page) {
    const int savedErrno = errno;
#ifdef SYS_mmap2  // 32-bit systems, whose SYS_mmap takes its arguments in memory
    const long mapped =
        ::syscall(SYS_mmap2, page, pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
#else
    const long mapped = ::syscall(SYS_mmap, page, pageBytes, PROT_READ, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
#endif
    errno = savedErrno;
    return mapped == static_cast<long>(page);
}

// Keeps to what is async-signal-safe: lock-free atomics, the system call above, sigaction and signal.
void OnBusError(int signal, siginfo_t* info, void* context) {
    const auto address = reinterpret_cast<uintptr_t>(info->si_addr);
    for (Slot& slot : slots) {
        const uintptr_t end = slot.end.load();
        const uintptr_t begin = slot.begin.load();
        // A slot being freed or taken meanwhile is passed over: its bounds must be one guard's.
        if (end == 0 || begin == 0 || slot.end.load() != end || address < begin || address >= end) continue;
        // The page past the file's end becomes zeros; the read that faulted runs again and goes on.
        if (MapZeros(address / pageBytes * pageBytes)) {
            slot.cut.store(true);
            return;
        }
        break;
    }
    // Not a guarded page: as if this handler were not there.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) previous.sa_sigaction(signal, info, context);
        return;
    }
    if (previous.sa_handler == SIG_IGN) return;
    if (previous.sa_handler != SIG_DFL && previous.sa_handler) {
        previous.sa_handler(signal);
        return;
    }
    // The default action: the fault repeats on return and ends the process as it would have.
    ::signal(signal, SIG_DFL);
}

void InstallHandlerOnce() {
    static std::once_flag once;
    std::call_once(once, [] {
        pageBytes = static_cast<uintptr_t>(::sysconf(_SC_PAGESIZE));
        // The handler to pass other faults to is known before this one can run.
        ::sigaction(SIGBUS, nullptr, &previous);
        struct sigaction action {};
        action.sa_sigaction = OnBusError;
        action.sa_flags = SA_SIGINFO;
        sigemptyset(&action.sa_mask);
        ::sigaction(SIGBUS, &action, nullptr);
    });
}

}  // namespace

CutShortGuard::CutShortGuard(const void* begin, size_t size) noexcept {
    if (!begin || size == 0) return;
    InstallHandlerOnce();
    for (size_t i = 0; i < slots.size(); ++i) {
        bool expected = false;
        if (!slots[i].taken.compare_exchange_strong(expected, true)) continue;
        slots[i].cut.store(false);
        slots[i].begin.store(reinterpret_cast<uintptr_t>(begin));
        slots[i].end.store(reinterpret_cast<uintptr_t>(begin) + size);
        slot_ = static_cast<int>(i);
        return;
    }
}

CutShortGuard::~CutShortGuard() {
    if (slot_ < 0) return;
    Slot& slot = slots[static_cast<size_t>(slot_)];
    slot.end.store(0);
    slot.begin.store(0);
    slot.taken.store(false);
}

bool CutShortGuard::Cut() const noexcept {
    return slot_ >= 0 && slots[static_cast<size_t>(slot_)].cut.load();
}

}  // namespace halvorin::data
