// Declared sizes far beyond what the file holds: refused with a DataError before memory is allocated.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "halvorin/data/DataFile.h"
#include "tests/reliability/HostileFiles.h"

namespace reliability {
namespace {

using halvorin::data::DataError;

constexpr const char* k64Bit = "MS:1000523";
constexpr const char* kZlib = "MS:1000574";
constexpr const char* kPlain = "MS:1000576";
constexpr const char* kMz = "MS:1000514";
constexpr const char* kIntensity = "MS:1000515";
constexpr const char* kTerabytes = "4398046511104";  // 2^42 values: 32 TiB of doubles

struct DeclaredSize {
    const char* name;
    std::string content;
};

std::string TwoArrays(const std::vector<std::string>& params, const std::string& base64,
                      const std::string& extra = "") {
    std::vector<std::string> mz = params, intensity = params;
    mz.push_back(kMz);
    intensity.push_back(kIntensity);
    return MzmlArray(mz, base64, extra) + MzmlArray(intensity, base64, extra);
}

std::vector<DeclaredSize> DeclaredSizes() {
    const std::string eightBytes = ZlibBase64(DoublesLe({1.0}));
    return {
        {"ZlibArrayDeclaringTerabytes", Mzml(MzmlSpectrum(0, 1.0, kTerabytes, TwoArrays({k64Bit, kZlib}, eightBytes)))},
        {"ArrayLengthAttributeDeclaringTerabytes",
         Mzml(MzmlSpectrum(
             0, 1.0, "1", TwoArrays({k64Bit, kZlib}, eightBytes, std::string(" arrayLength=\"") + kTerabytes + "\"")))},
        // 2^61 doubles are 2^64 bytes: a size computed in 64 bits wraps to 0 and matches an empty block.
        {"PlainArrayWhoseByteSizeWrapsToZero",
         Mzml(MzmlSpectrum(0, 1.0, "2305843009213693952", TwoArrays({k64Bit, kPlain}, "")))},
        {"NumpressZlibDeclaringTerabytes",
         Mzml(MzmlSpectrum(0, 1.0, kTerabytes, TwoArrays({"MS:1002746"}, eightBytes)))},
        {"MzxmlPeaksCountDeclaringTerabytes", Mzxml(kTerabytes, "compressionType=\"zlib\"", eightBytes)},
        {"EncodedLengthFarBeyondTheFile",
         Mzml(MzmlSpectrum(
             0, 1.0, "1", TwoArrays({k64Bit, kPlain}, Base64(DoublesLe({1.0})), " encodedLength=\"99999999999999\"")))},
    };
}

class DeclaredSizeTest : public ::testing::TestWithParam<DeclaredSize> {
protected:
    TempFolder folder_;
};

// A decoder that believes a declared size allocates for it first: terabytes, or a wrapped-around size.
// The file must be refused with a DataError before any of that memory is asked for.
TEST_P(DeclaredSizeTest, IsRefusedBeforeMemoryIsAllocatedForIt) {
    const std::string path = folder_.Write("declared.data", GetParam().content);
    try {
        ReadEverything(path);
        ADD_FAILURE() << "read without complaint";
    } catch (const DataError& e) {
        EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DeclaredSizeTest, ::testing::ValuesIn(DeclaredSizes()),
                         [](const auto& info) { return std::string(info.param.name); });

void PrintTo(const DeclaredSize& c, std::ostream* os) {
    *os << c.name;
}

}  // namespace
}  // namespace reliability
