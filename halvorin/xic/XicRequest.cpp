/*
 * Turns typed masses and options into chromatograms, file by file. RunXicQuery checks the query
 * first, then lets its workers claim files from an atomic counter and hand each to ExtractFile,
 * which opens it, picks an experiment, builds the windows and moves the extracted rows into
 * traces. A worker writes only the answer slots of the files it claimed, while the mutex in
 * Progress makes callbacks take turns. A failing file is recorded in its own answer, whereas an
 * exception from fileDone is raised after the workers are joined.
 */
#include "halvorin/xic/XicRequest.h"

#include <algorithm>
#include <atomic>
#include <charconv>
#include <cmath>
#include <exception>
#include <limits>
#include <mutex>
#include <sstream>
#include <stdexcept>
#include <system_error>
#include <thread>

#include "halvorin/data/DataFile.h"
#include "halvorin/objects/MemoryBudget.h"
#include "halvorin/xic/FastXicEngine.h"
#include "halvorin/xic/IonMass.h"
#include "platform/ScriptError.h"

namespace halvorin::xic {

namespace {

std::string Number(double value) {
    std::ostringstream text;
    text.precision(17);
    text << value;
    return text.str();
}

std::string KindsOf(const data::Sample& sample) {
    std::string text;
    for (const data::Experiment& e : sample.experiments) text += (text.empty() ? "" : ", ") + e.Name();
    return text.empty() ? "no experiments" : text;
}

// The first match in the sample's order wins, and polarity 0 matches whichever comes first. The
// returned reference points into `sample`, so the file object must outlive its use.
const data::Experiment& ChooseExperiment(const data::DataFile& file, const data::Sample& sample, int msLevel,
                                         char polarity) {
    for (const data::Experiment& e : sample.experiments)
        if (e.msLevel == msLevel && (polarity == 0 || e.polarity == polarity)) return e;
    std::string wanted = "MS" + std::to_string(msLevel);
    if (polarity) wanted += std::string(" ") + polarity;
    throw std::invalid_argument(file.Name() + " has no " + wanted + " scans (it has " + KindsOf(sample) + ")");
}

// Reports the share of the whole request done, from the passes' polls, one caller at a time.
class Progress {
public:
    Progress(size_t files, const XicCallbacks& callbacks) : done_(files), callbacks_(callbacks) {}

    // The reported value is the mean over files, each weighing the same whatever its number of
    // scans: with four files, one done and one half way, (1 + 0.5 + 0 + 0) / 4 = 0.375. The
    // callback runs with the mutex held, so a slow one holds up the other files' reports.
    void FileAt(size_t file, double fraction) {
        std::lock_guard lock(mutex_);
        done_[file] = fraction;
        if (!callbacks_.progress) return;
        double sum = 0;
        for (double d : done_) sum += d;
        callbacks_.progress(sum / static_cast<double>(done_.size()));
    }
    void FileDone(size_t file, const FileXics& xics) {
        std::lock_guard lock(mutex_);
        done_[file] = 1;
        if (callbacks_.fileDone) callbacks_.fileDone(xics);
    }

private:
    std::mutex mutex_;
    std::vector<double> done_;
    const XicCallbacks& callbacks_;
};

// One file's pass; its failures become its error.
FileXics ExtractFile(const XicQuery& query, size_t fileIndex, unsigned threads, Progress& progress,
                     std::stop_token stop, bool& stopped) {
    FileXics answer;
    answer.file = query.files[fileIndex];
    // A pass shorter than the extraction's poll interval never hears of a stop: look before it starts.
    if (stop.stop_requested()) {
        stopped = true;
        answer.error = "stopped before the file was done";
        return answer;
    }
    try {
        // `sample` and `experiment` below refer into this object and request.file is a bare
        // pointer to it, so this shared_ptr must live through the extraction.
        const std::shared_ptr<const data::DataFile> file = data::OpenDataFile(answer.file);
        answer.notes = file->Notes();
        if (file->Samples().empty()) throw std::invalid_argument(file->Name() + " holds no sample");
        const data::Sample& sample = file->Samples().front();
        const data::Experiment& experiment = ChooseExperiment(*file, sample, query.msLevel, query.polarity);
        answer.sample = sample.number;
        answer.experiment = experiment.number;
        answer.experimentName = experiment.Name();

        ExtractionRequest request;
        request.file = file.get();
        request.sampleIndex = 0;
        for (size_t position : experiment.scans) {
            // The same division as in PrepareResult, so the inclusive bounds are tested against
            // the very times the traces carry.
            const double minutes = sample.scans.at(position).rtSeconds / 60;
            if (!query.time || (minutes >= query.time->startMinutes && minutes <= query.time->endMinutes))
                request.scanPositions.push_back(position);
        }
        for (double mass : query.massesAmu) request.windows.push_back(WindowAround(mass, query.tolerance));
        if (query.wholeScan)
            request.windows.push_back({std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max()});
        request.aggregation = query.aggregation;
        request.threads = threads;
        // A stop is noticed here, on the polling thread: returning false ends the pass through
        // ExtractionStopped, caught below. The max keeps a total of 0 from causing a division by
        // zero.
        ExtractionResult result = ExtractPreferringIndex(request, [&](size_t done, size_t total) {
            if (stop.stop_requested()) return false;
            progress.FileAt(fileIndex, static_cast<double>(done) / static_cast<double>(std::max<size_t>(total, 1)));
            return true;
        });
        const auto times = std::make_shared<const std::vector<double>>(std::move(result.timesMinutes));
        // Rows follow the order of the windows, hence of massesAmu. A whole-scan query has one
        // window and an empty massesAmu, which must therefore not be indexed.
        for (size_t i = 0; i < request.windows.size(); ++i)
            answer.traces.push_back({query.wholeScan ? 0 : query.massesAmu[i], request.windows[i], times,
                                     std::make_shared<const std::vector<double>>(std::move(result.intensities[i]))});
    } catch (const ExtractionStopped&) {
        // This handler has to come before the catch-all, which would otherwise report a stop as an
        // ordinary failure and leave `stopped` unset.
        stopped = true;
        answer.traces.clear();
        answer.error = "stopped before the file was done";
    } catch (...) {
        answer.traces.clear();
        answer.error = platform::ToErrorInfo(std::current_exception()).description;
        if (answer.error.empty()) answer.error = "the file could not be read";
    }
    return answer;
}

}  // namespace

MassWindow WindowAround(double centreAmu, const MassTolerance& tolerance) {
    // For a centre of 500, 10 ppm gives 500 × 10 / 1e6 = 0.005 and a window from 499.995 to
    // 500.005, while 0.5 amu gives 499.5 to 500.5.
    const double half = tolerance.unit == ToleranceUnit::Ppm ? centreAmu * tolerance.value / 1e6 : tolerance.value;
    return {centreAmu - half, centreAmu + half};
}

double ParseTypedNumber(const std::string& option, const std::string& text) {
    double value = 0;
    const char* end = text.data() + text.size();
    auto [stop, fault] = std::from_chars(text.data(), end, value, std::chars_format::general);
    // from_chars stops at the first character it cannot use, so comparing `stop` with `end`
    // refuses "12abc" and also "0x1F", of which only the 0 is read. It does accept "inf" and
    // "nan", which isfinite turns away; 1e999 is out of range and shows in `fault`.
    if (text.empty() || fault != std::errc() || stop != end || !std::isfinite(value))
        throw std::invalid_argument(option + " '" + text + "' is not a number");
    return value;
}

double ParseTypedPositive(const std::string& option, const std::string& text) {
    const double value = ParseTypedNumber(option, text);
    if (!(value > 0)) throw std::invalid_argument(option + " '" + text + "' is not a positive number");
    return value;
}

std::vector<double> ParseMassList(const std::string& text, const std::string& field) {
    std::vector<double> masses;
    size_t begin = 0;
    // Each round takes the text up to the next comma: "327.6, 360.15" has its comma at 5, so the
    // second round begins at 6 and trims the blank. An empty text or a trailing comma leaves an
    // empty part and is refused; order and duplicates are kept.
    for (;;) {
        const size_t comma = text.find(',', begin);
        std::string part = text.substr(begin, comma == std::string::npos ? std::string::npos : comma - begin);
        // "327.6, 360.15" as a user types it: blanks around the commas are no part of a number.
        const size_t first = part.find_first_not_of(" \t"), last = part.find_last_not_of(" \t");
        part = first == std::string::npos ? std::string() : part.substr(first, last - first + 1);
        if (part.empty()) throw std::invalid_argument(field + " '" + text + "': a mass is missing between the commas");
        if (LooksLikeFormula(part)) {
            try {
                masses.push_back(IonMassOfFormula(part));
            } catch (const std::invalid_argument& e) {
                throw std::invalid_argument(field + " " + e.what());
            }
        } else {
            masses.push_back(ParseTypedPositive(field, part));
        }
        if (comma == std::string::npos) break;
        begin = comma + 1;
    }
    return masses;
}

void CheckQuery(const XicQuery& query) {
    if (query.files.empty()) throw std::invalid_argument("no data file given");
    if (query.wholeScan && !query.massesAmu.empty())
        throw std::invalid_argument("a chromatogram of whole scans takes no masses");
    if (query.massesAmu.empty() && !query.wholeScan) throw std::invalid_argument("no mass given");
    for (double mass : query.massesAmu)
        if (!(std::isfinite(mass) && mass > 0))
            throw std::invalid_argument("the mass " + Number(mass) + " is not a positive number of amu");
    const char* unit = query.tolerance.unit == ToleranceUnit::Ppm ? "ppm" : "amu";
    if (!(std::isfinite(query.tolerance.value) && query.tolerance.value > 0))
        throw std::invalid_argument("the tolerance " + Number(query.tolerance.value) + " " + unit +
                                    " is not a positive number");
    // At 1e6 ppm the half width equals the mass, so the window would reach down to 0. A tolerance
    // in amu has no such limit here.
    if (query.tolerance.unit == ToleranceUnit::Ppm && query.tolerance.value >= 1e6)
        throw std::invalid_argument("the tolerance " + Number(query.tolerance.value) +
                                    " ppm is a window wider than its mass");
    if (query.msLevel < 1) throw std::invalid_argument("MS levels start at 1, not " + std::to_string(query.msLevel));
    if (query.polarity != 0 && query.polarity != '+' && query.polarity != '-')
        throw std::invalid_argument(std::string("the polarity is + or -, not '") + query.polarity + "'");
    // Negating <= refuses a NaN bound too; equal bounds pass and select the scans at exactly that
    // minute.
    if (query.time && !(query.time->startMinutes <= query.time->endMinutes))
        throw std::invalid_argument("the time range " + Number(query.time->startMinutes) + ":" +
                                    Number(query.time->endMinutes) + " ends before it starts");
}

XicAnswer RunXicQuery(const XicQuery& query, const XicCallbacks& callbacks) {
    CheckQuery(query);
    unsigned budget = query.threads;
    if (budget == 0)
        if (const std::string problem = ThreadsFromEnvironment(budget); !problem.empty())
            throw std::invalid_argument(problem);
    // At least 1 here, and CheckQuery has refused an empty file list, so parallelFiles cannot be 0
    // when threadsOf divides by it.
    budget = std::max(1u, budget);
    const size_t fileCount = query.files.size();
    // One file per worker while there are more files than threads; one file takes them all.
    const size_t parallelFiles = std::min<size_t>(fileCount, budget);
    // Worker w passes its files on this many threads; the budget's remainder goes to the first workers.
    auto threadsOf = [&](size_t worker) {
        // Eight threads over three files give 8 / 3 = 2 each with 2 left over, so the workers get
        // 3, 3 and 2.
        return static_cast<unsigned>(budget / parallelFiles + (worker < budget % parallelFiles ? 1 : 0));
    };

    XicAnswer answer;
    // Sized before any worker starts, since growing the vector later would move slots that others
    // are writing. The slot index keeps the query's order although files finish in another.
    answer.files.resize(fileCount);
    Progress progress(fileCount, callbacks);
    std::atomic<size_t> nextFile{0};
    std::atomic<bool> stopped{false};
    std::mutex failureMutex;
    std::exception_ptr callbackFailure;  // a callback's, raised once every worker has ended
    auto work = [&](size_t worker) {
        // After a stop the loop still claims the remaining files: ExtractFile answers them at once
        // with an error, and fileDone is told of them too.
        for (size_t f; (f = nextFile.fetch_add(1)) < fileCount;) {
            bool fileStopped = false;
            answer.files[f] = ExtractFile(query, f, threadsOf(worker), progress, callbacks.stop, fileStopped);
            if (fileStopped) stopped = true;
            // An exception leaving a thread's function would terminate the program, so the first
            // one is kept for the calling thread and the other files go on.
            try {
                progress.FileDone(f, answer.files[f]);
            } catch (...) {
                std::lock_guard lock(failureMutex);
                if (!callbackFailure) callbackFailure = std::current_exception();
            }
        }
    };
    {
        std::vector<std::jthread> workers;
        try {
            for (size_t i = 1; i < parallelFiles; ++i) workers.emplace_back(work, i);
        } catch (const std::system_error&) {
            // Fewer workers than asked for: the files go to those that started, and to this thread.
        }
        work(0);
    }  // joined here
    if (callbackFailure) std::rethrow_exception(callbackFailure);
    answer.stopped = stopped || callbacks.stop.stop_requested();
    return answer;
}

}  // namespace halvorin::xic
