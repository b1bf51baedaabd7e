// A data file from raw bytes: open it the way the host does, read its scan table and decode every
// spectrum. Damage must surface as a DataError, never as a crash, a hang or a runaway allocation.
#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "halvorin/data/DataFile.h"

namespace {

// An anonymous in-memory file, reused between inputs: the reader maps it like a file on disk.
int InputFile() {
    static int fd = ::memfd_create("fuzz-input", 0);
    if (fd < 0) __builtin_trap();
    return fd;
}

void WriteAll(int fd, const uint8_t* data, size_t size) {
    if (::ftruncate(fd, 0) != 0 || ::lseek(fd, 0, SEEK_SET) != 0) __builtin_trap();
    while (size > 0) {
        ssize_t n = ::write(fd, data, size);
        if (n <= 0) __builtin_trap();
        data += n;
        size -= static_cast<size_t>(n);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace d = halvorin::data;
    int fd = InputFile();
    WriteAll(fd, data, size);
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    d::ClearCache();
    try {
        auto file = d::OpenDataFile(path);
        d::Spectrum spectrum;
        const auto& samples = file->Samples();
        for (size_t s = 0; s < samples.size(); ++s) {
            for (size_t i = 0; i < samples[s].scans.size(); ++i) {
                try {
                    file->ReadSpectrum(s, i, spectrum);
                    if (spectrum.mz.size() != spectrum.intensity.size()) __builtin_trap();
                } catch (const d::DataError&) {
                }
            }
        }
    } catch (const d::DataError&) {
    }
    d::ClearCache();
    return 0;
}
