#pragma once
// Hand-made data files for the reliability tests: a minimal mzML or mzXML document around spectra whose
// arrays, lengths and surroundings a test chooses, written to a private temporary folder.
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace reliability {

// The base64 text of bytes, and of bytes deflated into a zlib stream.
std::string Base64(const std::string& bytes);
std::string ZlibBase64(const std::string& bytes);
std::string DoublesLe(const std::vector<double>& values);

// One <binaryDataArray> of an mzML spectrum: its cvParam accessions (type, compression, kind) and text.
std::string MzmlArray(const std::vector<std::string>& accessions, const std::string& base64,
                      const std::string& extraAttributes = "");
// One <spectrum> with MS level 1 at `rtMinutes`.
std::string MzmlSpectrum(int index, double rtMinutes, const std::string& defaultArrayLength, const std::string& arrays);
// A whole mzML document; `prolog` goes between the XML declaration and <mzML>.
std::string Mzml(const std::string& spectra, const std::string& prolog = "", const std::string& sampleName = "s");
// A whole mzXML document with one scan.
std::string Mzxml(const std::string& peaksCount, const std::string& peaksAttributes, const std::string& peaks);

// `text` with the first `from` replaced by `to`; throws std::logic_error when there is none (a test that
// builds its file wrongly fails instead of testing another file).
std::string Replaced(std::string text, const std::string& from, const std::string& to);

// A temporary folder removed with everything in it at the end of the test.
class TempFolder {
public:
    TempFolder();
    ~TempFolder();
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;
    const std::filesystem::path& Path() const { return path_; }
    std::string Write(const std::string& name, const std::string& content) const;

private:
    std::filesystem::path path_;
};

// Opens the file afresh and decodes every spectrum of every sample; returns the number of points read.
uint64_t ReadEverything(const std::string& path);

}  // namespace reliability
