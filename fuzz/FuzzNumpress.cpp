// MS-Numpress bytes for each of the three codecs: decoded or refused with a FormatError.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "halvorin/data/FormatError.h"
#include "halvorin/data/Numpress.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    namespace d = halvorin::data;
    std::span<const uint8_t> bytes(data, size);
    std::vector<double> out;
    using Decoder = void (*)(std::span<const uint8_t>, std::vector<double>&);
    for (Decoder decode :
         {Decoder{d::DecodeNumpressLinear}, Decoder{d::DecodeNumpressPic}, Decoder{d::DecodeNumpressSlof}}) {
        try {
            decode(bytes, out);
            // Every codec spends at least half a byte per value.
            if (out.size() > 2 * size + 2) __builtin_trap();
        } catch (const d::FormatError&) {
        }
    }
    return 0;
}
