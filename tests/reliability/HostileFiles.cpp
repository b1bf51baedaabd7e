/*
 * Builds small mzML and mzXML documents by joining strings, then stores them and reads them back
 * through the halvorin reader. For mzML, numbers go through DoublesLe and Base64 or ZlibBase64
 * into MzmlArray, then MzmlSpectrum, Mzml and TempFolder::Write, whose path ReadEverything takes.
 * Lengths and attributes are inserted as given, neither checked nor escaped, so a document can
 * contradict itself. Replaced changes the parts that the builders fix.
 */
#include "tests/reliability/HostileFiles.h"

#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <stdexcept>

#include "halvorin/data/DataFile.h"
#include "halvorin/demo/BinaryArray.h"

namespace reliability {

std::string Base64(const std::string& bytes) {
    std::string out;
    halvorin::demo::AppendBase64(bytes.data(), bytes.size(), out);
    return out;
}

std::string ZlibBase64(const std::string& bytes) {
    // The worst-case size for this input, so compress cannot run out of room; compress then
    // overwrites it with the length really used.
    uLongf size = compressBound(bytes.size());
    std::string packed(size, '\0');
    if (compress(reinterpret_cast<Bytef*>(packed.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                 bytes.size()) != Z_OK)
        throw std::runtime_error("zlib compress failed");
    // Without this cut the unused zero bytes after the stream would be encoded too.
    packed.resize(size);
    return Base64(packed);
}

// Copies the values in the host's byte order, eight bytes each where double is 64 bits: {100.0}
// gives 8 bytes, or 12 base64 characters.
std::string DoublesLe(const std::vector<double>& values) {
    std::string bytes(values.size() * sizeof(double), '\0');
    std::memcpy(bytes.data(), values.data(), bytes.size());
    return bytes;
}

std::string MzmlArray(const std::vector<std::string>& accessions, const std::string& base64,
                      const std::string& extraAttributes) {
    // The attributes follow the tag name directly, so a non-empty extraAttributes must begin with
    // a space.
    std::string out = "<binaryDataArray" + extraAttributes + ">\n";
    for (const auto& a : accessions) out += "  <cvParam cvRef=\"MS\" accession=\"" + a + "\" name=\"\" value=\"\"/>\n";
    return out + "  <binary>" + base64 + "</binary>\n</binaryDataArray>\n";
}

std::string MzmlSpectrum(int index, double rtMinutes, const std::string& defaultArrayLength,
                         const std::string& arrays) {
    // The scan id counts from one, so index 0 becomes "scan=1", and a time of 1.0 is written as
    // "1.000000". The array list count stays 2 whatever `arrays` holds.
    return "<spectrum index=\"" + std::to_string(index) + "\" id=\"scan=" + std::to_string(index + 1) +
           "\" defaultArrayLength=\"" + defaultArrayLength +
           "\">\n"
           "<cvParam cvRef=\"MS\" accession=\"MS:1000579\" name=\"MS1 spectrum\" value=\"\"/>\n"
           "<cvParam cvRef=\"MS\" accession=\"MS:1000511\" name=\"ms level\" value=\"1\"/>\n"
           "<scanList count=\"1\"><scan>\n"
           "<cvParam cvRef=\"MS\" accession=\"MS:1000016\" name=\"scan start time\" value=\"" +
           std::to_string(rtMinutes) +
           "\" unitCvRef=\"UO\" unitAccession=\"UO:0000031\" unitName=\"minute\"/>\n"
           "</scan></scanList>\n<binaryDataArrayList count=\"2\">\n" +
           arrays + "</binaryDataArrayList>\n</spectrum>\n";
}

std::string Mzml(const std::string& spectra, const std::string& prolog, const std::string& sampleName) {
    return "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n" + prolog +
           "<mzML xmlns=\"http://psi.hupo.org/ms/mzml\" version=\"1.1.0\">\n"
           "<sampleList count=\"1\"><sample id=\"s1\" name=\"" +
           sampleName +
           "\"/></sampleList>\n"
           "<run id=\"r\">\n<spectrumList count=\"1\">\n" +
           spectra + "</spectrumList>\n</run>\n</mzML>\n";
}

std::string Mzxml(const std::string& peaksCount, const std::string& peaksAttributes, const std::string& peaks) {
    return "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\n"
           "<mzXML xmlns=\"http://sashimi.sourceforge.net/schema_revision/mzXML_3.2\">\n"
           "<msRun scanCount=\"1\">\n"
           "<scan num=\"1\" msLevel=\"1\" peaksCount=\"" +
           peaksCount +
           "\" polarity=\"+\" retentionTime=\"PT1.5S\">\n"
           "<peaks precision=\"64\" byteOrder=\"network\" contentType=\"m/z-int\" " +
           peaksAttributes + ">" + peaks + "</peaks>\n</scan>\n</msRun>\n</mzXML>\n";
}

std::string Replaced(std::string text, const std::string& from, const std::string& to) {
    const size_t at = text.find(from);
    // Without this check, npos would reach replace, which throws a less telling out_of_range.
    if (at == std::string::npos) throw std::logic_error("no '" + from + "' in the document");
    return text.replace(at, from.size(), to);
}

TempFolder::TempFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "pelmorix-reliability-XXXXXX").string();
    // mkdtemp writes the name it chose over the X's, so it needs a modifiable buffer, and
    // `pattern` then holds the real path.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
}

TempFolder::~TempFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

std::string TempFolder::Write(const std::string& name, const std::string& content) const {
    const std::string path = (path_ / name).string();
    std::ofstream out(path, std::ios::binary);
    out << content;
    // Catches a failed open as well as a failed write, before the destructor could lose the error
    // silently.
    if (!out.flush()) throw std::runtime_error("cannot write " + path);
    return path;
}

uint64_t ReadEverything(const std::string& path) {
    halvorin::data::ClearCache();
    auto file = halvorin::data::OpenDataFile(path);
    uint64_t points = 0;
    halvorin::data::Spectrum spectrum;
    for (size_t s = 0; s < file->Samples().size(); ++s)
        for (size_t i = 0; i < file->Samples()[s].scans.size(); ++i) {
            file->ReadSpectrum(s, i, spectrum);
            points += spectrum.mz.size();
        }
    // Skipped when opening or decoding throws; the clear at the start covers the next call.
    halvorin::data::ClearCache();
    return points;
}

}  // namespace reliability
