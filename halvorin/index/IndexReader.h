#pragma once
// Reads an XIC index: checks its header and directory on opening, and each block's hash before using it.
// Thread-safe: blocks are read with positioned reads into the caller's scratch.
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "halvorin/index/IndexFormat.h"

namespace halvorin::index {

// One block's points as doubles, reused between blocks.
struct DecodedBlock {
    std::vector<uint32_t> scans;  // per run: the scan's position in its sample
    std::vector<uint32_t> counts;
    std::vector<char> carries;     // per run: whether it carries the spectrum's running sum before it
    std::vector<double> prefixes;  // per run that carries it: the sum of the spectrum's intensities before it
    std::vector<double> mz;        // ascending within each run
    std::vector<double> intensity;
    // Scratch of the last read, kept so that reading the next block allocates nothing.
    std::vector<unsigned char> stored, raw;
    std::vector<uint64_t> mzSteps;
    std::vector<float> floats;
    std::vector<double> sums;
};

class IndexReader {
public:
    // IndexError saying what is wrong when the file is not an index of this version or its header or
    // directory is damaged.
    static std::unique_ptr<IndexReader> Open(const std::string& path);
    // The same, over bytes held in memory (the fuzzers).
    static std::unique_ptr<IndexReader> FromBytes(std::vector<unsigned char> bytes);
    ~IndexReader();

    const Header& Head() const { return header_; }
    const std::vector<std::vector<ScanRow>>& Scans() const { return scans_; }  // per sample
    const std::vector<BlockEntry>& Blocks() const { return blocks_; }

    // The tiles that may hold points with lo <= m/z <= hi (first > last when none).
    std::pair<int64_t, int64_t> TilesOver(double lo, double hi) const;
    // The blocks of sample `sample` of tiles first … last, in ascending tile order: positions in Blocks().
    std::pair<size_t, size_t> BlocksOf(size_t sample, int64_t first, int64_t last) const;
    // Reads and checks block `position` into `out`. IndexError when it is damaged.
    void Read(size_t position, DecodedBlock& out) const;

private:
    IndexReader() = default;
    void ReadBytes(unsigned char* out, size_t size, uint64_t offset) const;
    void Load();

    std::string path_;
    int fd_ = -1;
    std::vector<unsigned char> memory_;  // the whole index, for FromBytes
    uint64_t size_ = 0;
    Header header_;
    std::vector<std::vector<ScanRow>> scans_;
    std::vector<BlockEntry> blocks_;
};

}  // namespace halvorin::index
