/*
 * Streams one run to disk as mzML, holding back only about a megabyte of text plus the index and
 * TIC entries of what was written. The constructor checks the run and writes the header,
 * WriteSpectrum then takes the scans one by one in time order, and Finish adds the chromatograms,
 * the optional index and checksum, and commits the file. The text goes through Put, whose running
 * offset supplies the index positions, and from there through Flush, which feeds the digest and
 * the file the same bytes. Input that breaks the announced run, and failures of the file itself,
 * surface as WriteError.
 */
#include "halvorin/demo/MzmlWriter.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <filesystem>

#include "halvorin/data/Cv.h"
#include "halvorin/util/OsFiles.h"
#include "halvorin/util/XmlEscape.h"

namespace halvorin::demo {

namespace {

namespace cv = data::cv;

// The unit fragments begin with a blank because CvParam places them directly behind the closing
// quote of the value.
const std::string kMz = R"( unitCvRef="MS" unitAccession=")" + std::string(cv::kMz) + R"(" unitName="m/z")";
const std::string kCounts = R"( unitCvRef="MS" unitAccession=")" + std::string(cv::kNumberOfDetectorCounts) +
                            R"(" unitName="number of detector counts")";
// The buffer is handed to the file once it holds 1 MiB (1048576 bytes), so the many short pieces
// do not each cost a write.
constexpr size_t kFlushBytes = 1 << 20;

// to_chars without a format gives the shortest text that reads back as the same double, and it
// ignores the locale, so the decimal sign is always a point. The longest such text has 24
// characters, so 32 suffice.
void AppendNumber(std::string& out, double value) {
    char text[32];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

// The largest 64-bit number has 20 digits, so the conversion cannot run out of room.
void AppendNumber(std::string& out, uint64_t value) {
    char text[24];
    auto result = std::to_chars(text, text + sizeof text, value);
    out.append(text, result.ptr);
}

std::string Number(double value) {
    std::string text;
    AppendNumber(text, value);
    return text;
}

std::string Number(uint64_t value) {
    std::string text;
    AppendNumber(text, value);
    return text;
}

// The value is inserted as it stands: a caller passing free text must escape it first, as ScanList
// does with the filter. `unit` is a ready-made attribute fragment, or empty for a value without a
// unit.
std::string CvParam(std::string_view accession, const char* name, const std::string& value = {},
                    std::string_view unit = "") {
    return std::string(R"(<cvParam cvRef="MS" accession=")") + std::string(accession) + R"(" name=")" + name +
           R"(" value=")" + value + '"' + std::string(unit) + "/>";
}

std::string TimeUnitParams(TimeUnit unit) {
    return unit == TimeUnit::Minutes
               ? R"( unitCvRef="UO" unitAccession=")" + std::string(cv::kMinute) + R"(" unitName="minute")"
               : R"( unitCvRef="UO" unitAccession=")" + std::string(cv::kSecond) + R"(" unitName="second")";
}

// Runs one step of the file's writing; its failure is the writer's.
template <class Step>
void OnFile(Step step) {
    // Only ExportError is translated; any other exception passes through unchanged.
    try {
        step();
    } catch (const util::ExportError& e) {
        throw WriteError(e.what());
    }
}

}  // namespace

// Turns a refusal of the text into the exception type that the writer's callers already handle.
std::string XmlEscape(std::string_view text) {
    try {
        return util::XmlAttributeEscaped(text);
    } catch (const std::invalid_argument& e) {
        throw WriteError(e.what());
    }
}

// The run is checked before the file is created, so a refused run leaves nothing on disk. The body
// uses the members path_ and run_, because the parameters have been moved from by then.
MzmlWriter::MzmlWriter(std::string path, MzmlRun run, MzmlWriterOptions options)
    : path_(std::move(path)), run_(std::move(run)), options_(options), encoder_(options.compressionLevel) {
    // WriteSpectrum finds an experiment by its number minus one, so the numbers must run 1, 2, 3
    // in order: the experiment at index 2 has to carry number 3.
    for (size_t i = 0; i < run_.experiments.size(); ++i)
        if (run_.experiments[i].number != static_cast<int32_t>(i + 1))
            throw WriteError("mzML " + path_ + ": experiment at position " + std::to_string(i + 1) + " has number " +
                             std::to_string(run_.experiments[i].number));
    if (run_.experiments.empty() && run_.spectrumCount > 0)
        throw WriteError("mzML " + path_ + ": a run with spectra needs at least one experiment");
    OnFile([&] { file_ = std::make_unique<util::AtomicFile>(path_); });
    // The 64 KiB above the flush limit let a short piece overshoot it without a reallocation; a
    // long encoded array may still make the buffer grow.
    buffer_.reserve(kFlushBytes + (64 << 10));
    WriteHeader();
}

// An unfinished file's temporary file goes with it (AtomicFile).
MzmlWriter::~MzmlWriter() = default;

void MzmlWriter::Fail(const std::string& what) const {
    throw WriteError("mzML " + path_ + ": " + what);
}

// offset_ counts the bytes produced so far, whether they are still buffered or already written, so
// it is the file position of the next byte at any moment. Text added to buffer_ by another route
// would shift each index entry after it.
void MzmlWriter::Put(std::string_view text) {
    buffer_.append(text);
    offset_ += text.size();
    if (buffer_.size() >= kFlushBytes) Flush();
}

void MzmlWriter::Flush() {
    if (buffer_.empty()) return;
    // The digest sees bytes only here, in the order they go to the file. It therefore lags behind
    // Put until the buffer is flushed, which matters when Finish asks for the checksum.
    if (options_.indexed) sha1_.Update(buffer_);
    OnFile([&] { file_->Write(buffer_); });
    buffer_.clear();
}

// Writes everything up to the opening spectrumList tag. That tag already states the number of
// spectra, so the count must be known before the first one arrives and cannot be corrected later;
// Finish checks that it was met.
void MzmlWriter::WriteHeader() {
    // Without a source name, the name of the output file stands in, converted back to UTF-8 from
    // the platform's path form.
    std::string sourceName = run_.sourceFileName.empty()
                                 ? util::os::Utf8FromPath(util::os::PathFromUtf8(path_).filename())
                                 : run_.sourceFileName;
    std::string text = R"(<?xml version="1.0" encoding="utf-8"?>)"
                       "\n";
    // The indexed form wraps the whole mzML element in an outer one, which Finish closes after the
    // index and checksum.
    if (options_.indexed)
        text +=
            R"(<indexedmzML xmlns="http://psi.hupo.org/ms/mzml" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.2_idx.xsd">)"
            "\n";
    text +=
        R"(<mzML xmlns="http://psi.hupo.org/ms/mzml" xmlns:xsi="http://www.w3.org/2001/XMLSchema-instance" xsi:schemaLocation="http://psi.hupo.org/ms/mzml http://psidev.info/files/ms/mzML/xsd/mzML1.1.0.xsd" id=")" +
        XmlEscape(run_.runId) +
        R"(" version="1.1.0">)"
        "\n";
    text += R"(  <cvList count="2">
    <cv id="MS" fullName="Proteomics Standards Initiative Mass Spectrometry Ontology" version="4.1.30" URI="https://raw.githubusercontent.com/HUPO-PSI/psi-ms-CV/master/psi-ms.obo"/>
    <cv id="UO" fullName="Unit Ontology" version="09:04:2014" URI="https://raw.githubusercontent.com/bio-ontology-research-group/unit-ontology/master/unit.obo"/>
  </cvList>
  <fileDescription>
    <fileContent>
)";
    bool hasMs1 = false, hasMsn = false;
    // The conditional picks which flag to set: level 1 sets hasMs1, any other level sets hasMsn. A
    // run with both kinds declares both.
    for (const auto& experiment : run_.experiments) (experiment.msLevel == 1 ? hasMs1 : hasMsn) = true;
    if (hasMs1) text += "      " + CvParam(cv::kMs1Spectrum, "MS1 spectrum") + "\n";
    if (hasMsn) text += "      " + CvParam(cv::kMsnSpectrum, "MSn spectrum") + "\n";
    text += R"(    </fileContent>
    <sourceFileList count="1">
      <sourceFile id="SF1" name=")" +
            XmlEscape(sourceName) + R"(" location="file:///">
        )" + CvParam(cv::kScanNumberOnlyNativeIdFormat, "scan number only nativeID format") +
            "\n        " + CvParam(cv::kMzmlFormat, "mzML format") + R"(
      </sourceFile>
    </sourceFileList>
  </fileDescription>
  <softwareList count="1">
    <software id="halvorin" version="1.0">
      )" + CvParam(cv::kCustomUnreleasedSoftwareTool, "custom unreleased software tool", "halvorin") +
            R"(
    </software>
  </softwareList>
  <instrumentConfigurationList count="1">
    <instrumentConfiguration id="IC1">
      )" + CvParam(cv::kInstrumentModel, "instrument model") +
            R"(
      <componentList count="3">
        <source order="1">)" +
            CvParam(cv::kElectrosprayIonization, "electrospray ionization") + R"(</source>
        <analyzer order="2">)" +
            CvParam(cv::kTimeOfFlight, "time-of-flight") + R"(</analyzer>
        <detector order="3">)" +
            CvParam(cv::kMicrochannelPlateDetector, "microchannel plate detector") + R"(</detector>
      </componentList>
    </instrumentConfiguration>
  </instrumentConfigurationList>
  <dataProcessingList count="1">
    <dataProcessing id="DP1">
      <processingMethod order="1" softwareRef="halvorin">)" +
            CvParam(cv::kConversionToMzml, "Conversion to mzML") + R"(</processingMethod>
    </dataProcessing>
  </dataProcessingList>
  <run id=")" +
            XmlEscape(run_.runId) +
            R"(" defaultInstrumentConfigurationRef="IC1" defaultSourceFileRef="SF1">
    <spectrumList count=")" +
            Number(uint64_t(run_.spectrumCount)) + R"(" defaultDataProcessingRef="DP1">
)";
    Put(text);
}

// The array is encoded before its opening tag is built, because that tag states the length of the
// base64 text. Three 64-bit values without compression are 24 bytes and give an encodedLength of
// 32. `arrayParams` is finished XML and is not escaped here.
void MzmlWriter::WriteArray(const std::vector<double>& values, FloatWidth width, const char* arrayParams) {
    // Encode appends, so the previous array must go first; clearing the member rather than using a
    // new string keeps its memory for the next array.
    encoded_.clear();
    encoder_.Encode(values, width, options_.compression, encoded_);
    std::string text = R"(          <binaryDataArray encodedLength=")" + Number(uint64_t(encoded_.size())) + "\">\n";
    text += "            " +
            (width == FloatWidth::Bits64 ? CvParam(cv::k64BitFloat, "64-bit float")
                                         : CvParam(cv::k32BitFloat, "32-bit float")) +
            "\n            " +
            (options_.compression == Compression::Zlib ? CvParam(cv::kZlibCompression, "zlib compression")
                                                       : CvParam(cv::kNoCompression, "no compression")) +
            "\n            " + arrayParams + "\n            <binary>";
    Put(text);
    Put(encoded_);
    Put("</binary>\n          </binaryDataArray>\n");
}

// Makes all its checks before WriteSpectrum puts out a byte or changes a member, so a refused
// spectrum leaves no half-written element behind. The sums come from the same pass over the
// points.
MzmlWriter::SpectrumSums MzmlWriter::CheckSpectrum(const data::ScanInfo& scan, const data::Spectrum& spectrum,
                                                   const std::string& id) const {
    if (finished_) Fail("spectrum written after Finish");
    if (written_ >= run_.spectrumCount)
        Fail("spectrum " + id + " is beyond the " + std::to_string(run_.spectrumCount) + " announced");
    if (scan.experiment < 1 || scan.experiment > static_cast<int32_t>(run_.experiments.size()))
        Fail("spectrum " + id + " names experiment " + std::to_string(scan.experiment) + " of " +
             std::to_string(run_.experiments.size()));
    // The finite test is needed beside the comparison, since a NaN compares false with everything
    // and would slip through. Equal times are allowed; only a step back is refused.
    if (!std::isfinite(scan.rtSeconds) || scan.rtSeconds < lastRtSeconds_)
        Fail("spectrum " + id + " has retention time " + Number(scan.rtSeconds) +
             " s, before the previous spectrum or not a number");
    if (spectrum.mz.size() != spectrum.intensity.size())
        Fail("spectrum " + id + " has " + std::to_string(spectrum.mz.size()) + " m/z values and " +
             std::to_string(spectrum.intensity.size()) + " intensities");
    SpectrumSums sums;
    for (size_t i = 0; i < spectrum.mz.size(); ++i) {
        if (!std::isfinite(spectrum.mz[i]) || !std::isfinite(spectrum.intensity[i]))
            Fail("spectrum " + id + " holds a value that is not a finite number at point " + std::to_string(i + 1));
        // Equal neighbours pass, descending ones do not. SpectrumParams relies on this order when
        // it takes the first and last m/z as the lowest and highest.
        if (i > 0 && spectrum.mz[i] < spectrum.mz[i - 1])
            Fail("spectrum " + id + " m/z values descend at point " + std::to_string(i + 1));
        sums.tic += spectrum.intensity[i];
        // The strict comparison keeps the first of equally high peaks: with intensities 5, 9, 9 at
        // m/z 100, 200, 300 the base peak stays at 200.
        if (spectrum.intensity[i] > sums.basePeakIntensity) {
            sums.basePeakIntensity = spectrum.intensity[i];
            sums.basePeakMz = spectrum.mz[i];
        }
    }
    return sums;
}

// Builds the spectrum's own parameters from its experiment, its points and the sums that
// CheckSpectrum returned, so nothing is added up twice.
std::string MzmlWriter::SpectrumParams(const data::Experiment& experiment, const data::Spectrum& spectrum,
                                       const SpectrumSums& sums) {
    std::string text;
    auto param = [&text](const std::string& cv) { text += "        " + cv + "\n"; };
    param(experiment.msLevel == 1 ? CvParam(cv::kMs1Spectrum, "MS1 spectrum")
                                  : CvParam(cv::kMsnSpectrum, "MSn spectrum"));
    param(CvParam(cv::kMsLevel, "ms level", std::to_string(experiment.msLevel)));
    // A polarity other than '+' or '-' writes neither parameter, leaving the polarity unstated.
    if (experiment.polarity == '+') param(CvParam(cv::kPositiveScan, "positive scan"));
    if (experiment.polarity == '-') param(CvParam(cv::kNegativeScan, "negative scan"));
    param(experiment.centroid ? CvParam(cv::kCentroidSpectrum, "centroid spectrum")
                              : CvParam(cv::kProfileSpectrum, "profile spectrum"));
    // An empty spectrum has no base peak and no first or last point to read, so these four
    // parameters are left out; its total ion current is still written.
    if (!spectrum.mz.empty()) {
        param(CvParam(cv::kBasePeakMz, "base peak m/z", Number(sums.basePeakMz), kMz));
        param(CvParam(cv::kBasePeakIntensity, "base peak intensity", Number(sums.basePeakIntensity), kCounts));
        param(CvParam(cv::kLowestObservedMz, "lowest observed m/z", Number(spectrum.mz.front()), kMz));
        param(CvParam(cv::kHighestObservedMz, "highest observed m/z", Number(spectrum.mz.back()), kMz));
    }
    param(CvParam(cv::kTotalIonCurrent, "total ion current", Number(sums.tic)));
    return text;
}

std::string MzmlWriter::ScanList(const data::Experiment& experiment, double rtSeconds) const {
    // Scan times arrive in seconds and are converted only for output: 90 s is written as 1.5 with
    // the minute unit. The unit attributes come from the same option, so number and unit agree.
    const double rt = options_.timeUnit == TimeUnit::Minutes ? rtSeconds / 60 : rtSeconds;
    std::string text = "        <scanList count=\"1\">\n          " + CvParam(cv::kNoCombination, "no combination") +
                       "\n          <scan>\n            " +
                       CvParam(cv::kScanStartTime, "scan start time", Number(rt), TimeUnitParams(options_.timeUnit)) +
                       "\n";
    if (!experiment.filter.empty())
        text += "            " + CvParam(cv::kFilterString, "filter string", XmlEscape(experiment.filter)) + "\n";
    // A window with both limits zero counts as not given. One limit other than zero is enough to
    // write both.
    if (experiment.scanWindowLow != 0 || experiment.scanWindowHigh != 0)
        text += "            <scanWindowList count=\"1\">\n              <scanWindow>\n                " +
                CvParam(cv::kScanWindowLowerLimit, "scan window lower limit", Number(experiment.scanWindowLow), kMz) +
                "\n                " +
                CvParam(cv::kScanWindowUpperLimit, "scan window upper limit", Number(experiment.scanWindowHigh), kMz) +
                "\n              </scanWindow>\n            </scanWindowList>\n";
    text += "          </scan>\n        </scanList>\n";
    return text;
}

// The window is symmetric, so the same half width serves as lower and upper offset: a target of
// 500 with a half width of 0.5 describes 499.5 to 500.5. The target also serves as the selected
// ion's m/z.
std::string MzmlWriter::PrecursorList(const PrecursorIon& precursor) {
    std::string text = "        <precursorList count=\"1\">\n          <precursor";
    if (!precursor.spectrumRef.empty()) text += " spectrumRef=\"" + XmlEscape(precursor.spectrumRef) + '"';
    text += ">\n            <isolationWindow>\n              " +
            CvParam(cv::kIsolationWindowTargetMz, "isolation window target m/z", Number(precursor.mz), kMz) +
            "\n              " +
            CvParam(cv::kIsolationWindowLowerOffset, "isolation window lower offset",
                    Number(precursor.isolationHalfWidthMz), kMz) +
            "\n              " +
            CvParam(cv::kIsolationWindowUpperOffset, "isolation window upper offset",
                    Number(precursor.isolationHalfWidthMz), kMz) +
            "\n            </isolationWindow>\n            <selectedIonList count=\"1\">\n              "
            "<selectedIon>\n                " +
            CvParam(cv::kSelectedIonMz, "selected ion m/z", Number(precursor.mz), kMz) + "\n";
    // A zero charge means unknown and is left out, as are an intensity and a collision energy that
    // are not above zero, so the file never states a placeholder as a measurement.
    if (precursor.charge != 0)
        text += "                " + CvParam(cv::kChargeState, "charge state", std::to_string(precursor.charge)) + "\n";
    if (precursor.intensity > 0)
        text += "                " +
                CvParam(cv::kPeakIntensity, "peak intensity", Number(precursor.intensity), kCounts) + "\n";
    text += "              </selectedIon>\n            </selectedIonList>\n            <activation>\n              " +
            CvParam(cv::kCollisionInducedDissociation, "collision-induced dissociation") + "\n";
    if (precursor.collisionEnergyEv > 0)
        text += "              " +
                CvParam(cv::kCollisionEnergy, "collision energy", Number(precursor.collisionEnergyEv),
                        R"( unitCvRef="UO" unitAccession=")" + std::string(cv::kElectronvolt) +
                            R"(" unitName="electronvolt")") +
                "\n";
    text += "            </activation>\n          </precursor>\n        </precursorList>\n";
    return text;
}

void MzmlWriter::WriteSpectrum(const data::ScanInfo& scan, const data::Spectrum& spectrum,
                               const std::optional<PrecursorIon>& precursor) {
    // The id counts from 1 while the index attribute counts from 0: the first spectrum is "scan=1"
    // at index 0. Both come from written_, which is raised only once the whole element is out.
    const std::string id = "scan=" + std::to_string(written_ + 1);
    const SpectrumSums sums = CheckSpectrum(scan, spectrum, id);
    // CheckSpectrum has already confirmed that the number lies between 1 and the experiment count,
    // so the subtraction stays in range.
    const data::Experiment& experiment = run_.experiments[scan.experiment - 1];
    lastRtSeconds_ = scan.rtSeconds;

    // The indentation is put out on its own so that offset_ then stands on the '<' of the spectrum
    // tag, which is the position the index must name.
    Put("      ");
    spectrumOffsets_.emplace_back(id, offset_);
    std::string text = R"(<spectrum index=")" + Number(uint64_t(written_)) + R"(" id=")" + id +
                       R"(" defaultArrayLength=")" + Number(uint64_t(spectrum.mz.size())) + "\">\n";
    text += SpectrumParams(experiment, spectrum, sums);
    text += ScanList(experiment, scan.rtSeconds);
    if (precursor) text += PrecursorList(*precursor);
    text += "        <binaryDataArrayList count=\"2\">\n";
    Put(text);
    // The m/z values are kept in 64 bits whatever the options say; only the intensities follow the
    // chosen width. The temporary string behind c_str() lives until the call has returned.
    WriteArray(spectrum.mz, FloatWidth::Bits64, (CvParam(cv::kMzArray, "m/z array", {}, kMz)).c_str());
    WriteArray(spectrum.intensity, options_.intensityWidth,
               (CvParam(cv::kIntensityArray, "intensity array", {}, kCounts)).c_str());
    Put("        </binaryDataArrayList>\n      </spectrum>\n");
    // Collected for the TIC that Finish writes when it is given no stored one. The times are kept
    // in minutes because WriteChromatogram expects minutes and converts them itself if the file
    // uses seconds.
    ticTimesMinutes_.push_back(scan.rtSeconds / 60);
    ticValues_.push_back(sums.tic);
    ++written_;
}

// Writes one chromatogram from times in minutes. The id is escaped here, but `typeParams` and
// `valueArrayParams` must be finished XML. Both vectors are checked before the first byte goes
// out, as for spectra.
void MzmlWriter::WriteChromatogram(const std::string& id, const char* typeParams,
                                   const std::vector<double>& timesMinutes, const std::vector<double>& values,
                                   const char* valueArrayParams, FloatWidth valueWidth) {
    if (timesMinutes.size() != values.size())
        Fail("chromatogram \"" + id + "\" has " + std::to_string(timesMinutes.size()) + " times and " +
             std::to_string(values.size()) + " values");
    for (size_t i = 0; i < values.size(); ++i)
        if (!std::isfinite(timesMinutes[i]) || !std::isfinite(values[i]))
            Fail("chromatogram \"" + id + "\" holds a value that is not a finite number at point " +
                 std::to_string(i + 1));
    // Put out separately for the same reason as in WriteSpectrum: the recorded offset must fall on
    // the tag, not on the blanks before it.
    Put("      ");
    chromatogramOffsets_.emplace_back(id, offset_);
    // The entry for this chromatogram has just been added, so its index is the list's size minus
    // one: 0 for the first.
    std::string text = R"(<chromatogram index=")" + Number(uint64_t(chromatogramOffsets_.size() - 1)) + R"(" id=")" +
                       XmlEscape(id) + R"(" defaultArrayLength=")" + Number(uint64_t(values.size())) + "\">\n        " +
                       typeParams + "\n        <binaryDataArrayList count=\"2\">\n";
    Put(text);
    const std::vector<double>* times = &timesMinutes;
    // Only a file in seconds needs a converted copy, such as 1.5 min to 90 s; otherwise the
    // caller's vector is encoded directly. The copy lives in a member so that later chromatograms
    // reuse its memory.
    if (options_.timeUnit == TimeUnit::Seconds) {
        scratch_.resize(timesMinutes.size());
        for (size_t i = 0; i < timesMinutes.size(); ++i) scratch_[i] = timesMinutes[i] * 60;
        times = &scratch_;
    }
    WriteArray(*times, FloatWidth::Bits64,
               (std::string(R"(<cvParam cvRef="MS" accession=")") + std::string(cv::kTimeArray) +
                R"(" name="time array" value="")" + TimeUnitParams(options_.timeUnit) + "/>")
                   .c_str());
    WriteArray(values, valueWidth, valueArrayParams);
    Put("        </binaryDataArrayList>\n      </chromatogram>\n");
}

// Completes the file; without this call nothing is committed. The order is fixed by the format and
// by the digest: chromatograms, end of the mzML element, index, checksum, commit.
void MzmlWriter::Finish(const std::vector<data::AnalogChannel>& channels,
                        const std::optional<data::Chromatogram>& storedTic) {
    if (finished_) Fail("Finish called twice");
    // The header has already promised this number of spectra, so a shorter run cannot be finished.
    if (written_ != run_.spectrumCount)
        Fail(std::to_string(written_) + " spectra written of the " + std::to_string(run_.spectrumCount) + " announced");
    // The count is one more than the number of channels because the TIC is written too, ahead of
    // them: two channels give a count of 3.
    Put("    </spectrumList>\n    <chromatogramList count=\"" + Number(uint64_t(1 + channels.size())) +
        "\" defaultDataProcessingRef=\"DP1\">\n");
    const std::string ticParams = CvParam(cv::kTotalIonCurrentChromatogram, "total ion current chromatogram");
    const std::string intensityParams = CvParam(cv::kIntensityArray, "intensity array", {}, kCounts);
    // A stored TIC is written in place of the one summed from the spectra, so its points need not
    // match the scans.
    if (storedTic)
        WriteChromatogram("TIC", ticParams.c_str(), storedTic->timesMinutes, storedTic->intensities,
                          intensityParams.c_str(), options_.intensityWidth);
    else
        WriteChromatogram("TIC", ticParams.c_str(), ticTimesMinutes_, ticValues_, intensityParams.c_str(),
                          options_.intensityWidth);
    const std::string channelParams = CvParam(cv::kAbsorptionChromatogram, "absorption chromatogram");
    const std::string absorbanceParams = CvParam(
        cv::kIntensityArray, "intensity array", {},
        R"( unitCvRef="UO" unitAccession=")" + std::string(cv::kAbsorbanceUnit) + R"(" unitName="absorbance unit")");
    for (const auto& channel : channels) {
        // The channel's name becomes its chromatogram id, and "TIC" is already taken by the entry
        // above.
        if (channel.name.empty() || channel.name == "TIC")
            Fail("an analog channel needs a name of its own, not \"" + channel.name + "\"");
        WriteChromatogram(channel.name, channelParams.c_str(), channel.timesMinutes, channel.values,
                          absorbanceParams.c_str(), FloatWidth::Bits64);
    }
    Put("    </chromatogramList>\n  </run>\n</mzML>\n");
    if (options_.indexed) {
        // Taken before any of the index text is put out, so it is the position of the '<' of the
        // indexList tag.
        uint64_t indexOffset = offset_;
        std::string text = "<indexList count=\"2\">\n  <index name=\"spectrum\">\n";
        for (const auto& [id, offset] : spectrumOffsets_)
            text += "    <offset idRef=\"" + XmlEscape(id) + "\">" + Number(offset) + "</offset>\n";
        text += "  </index>\n  <index name=\"chromatogram\">\n";
        for (const auto& [id, offset] : chromatogramOffsets_)
            text += "    <offset idRef=\"" + XmlEscape(id) + "\">" + Number(offset) + "</offset>\n";
        text +=
            "  </index>\n</indexList>\n<indexListOffset>" + Number(indexOffset) + "</indexListOffset>\n<fileChecksum>";
        Put(text);
        // The checksum covers everything up to and including the opening fileChecksum tag. The
        // digest learns of bytes only in Flush, so what is still buffered has to go through it
        // before FinishHex is called.
        Flush();
        // The buffer was just emptied and this text is far below the flush limit, so Put only
        // stores it and the finished digest is not touched.
        Put(sha1_.FinishHex() + "</fileChecksum>\n</indexedmzML>\n");
    }
    // The checksum already covers every byte before it, so nothing may reach the digest after this.
    options_.indexed = false;
    Flush();
    OnFile([&] { file_->Commit(); });
    // Set only after Commit has returned; from then on CheckSpectrum and a second Finish refuse
    // further work.
    finished_ = true;
}

// Drives the writer over a whole sample, asking `source` for one spectrum at a time so that only
// one is held in memory. The scans must already be in ascending time, since WriteSpectrum refuses
// a step back. If anything throws, the writer is destroyed before Finish and the file is not
// committed.
void WriteMzml(const std::string& path, const data::Sample& sample, const ScanSource& source,
               const MzmlWriterOptions& options) {
    MzmlRun run;
    // A sample without a name gets a run id from its number, for example "run3" for sample 3.
    run.runId = sample.name.empty() ? "run" + std::to_string(sample.number) : sample.name;
    run.experiments = sample.experiments;
    run.spectrumCount = sample.scans.size();
    MzmlWriter writer(path, std::move(run), options);
    data::Spectrum spectrum;
    std::optional<PrecursorIon> precursor;
    for (size_t i = 0; i < sample.scans.size(); ++i) {
        // The same objects are reused for each scan. Clearing them lets the source append its
        // points and keeps the precursor of an earlier scan from being written with a later one.
        spectrum.mz.clear();
        spectrum.intensity.clear();
        precursor.reset();
        source(i, spectrum, precursor);
        writer.WriteSpectrum(sample.scans[i], spectrum, precursor);
    }
    writer.Finish(sample.channels, sample.storedTic);
}

void WriteMzml(const std::string& path, const data::InMemorySample& sample, const MzmlWriterOptions& options) {
    // The callback below indexes `spectra` by scan position, so the two lists must have equal
    // length before it runs.
    if (sample.spectra.size() != sample.sample.scans.size())
        throw WriteError("mzML " + path + ": " + std::to_string(sample.sample.scans.size()) + " scans but " +
                         std::to_string(sample.spectra.size()) + " spectra");
    WriteMzml(
        path, sample.sample,
        [&sample](size_t position, data::Spectrum& spectrum, std::optional<PrecursorIon>&) {
            // The precursor is left unset, so spectra written from memory carry no precursor list,
            // whatever their MS level.
            spectrum = sample.spectra[position];
        },
        options);
}

}  // namespace halvorin::demo
