#pragma once
// The user's own XIC request: typed masses with a tolerance in amu or ppm, the sum or the highest point of
// each window per scan, over one experiment kind of many files. Each file is one pass of the engine's
// extraction (ExtractPreferringIndex, the component's own path: served from the file's valid XIC index, else
// decoded), so a window asked here and the same window asked by the component give the same numbers bit for
// bit. The command line and the viewer call it.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <vector>

#include "halvorin/xic/XicExtractor.h"

namespace halvorin::xic {

enum class ToleranceUnit { Amu, Ppm };

// Half the width of a window: centre ± value amu, or centre ± centre × value / 10^6 for ppm.
struct MassTolerance {
    double value = 0.5;
    ToleranceUnit unit = ToleranceUnit::Amu;
};

// The window around `centreAmu`.
MassWindow WindowAround(double centreAmu, const MassTolerance& tolerance);

// Retention times in minutes, both bounds inclusive.
struct TimeRange {
    double startMinutes = 0;
    double endMinutes = 0;
};

struct XicQuery {
    std::vector<std::string> files;
    std::vector<double> massesAmu;  // one trace per mass and file, in this order
    MassTolerance tolerance;
    int msLevel = 1;
    char polarity = 0;              // '+', '-', or 0 for the first polarity of the level in each file
    std::optional<TimeRange> time;  // only the scans inside it; every scan of the experiment when unset
    Aggregation aggregation = Aggregation::Sum;
    // One window over every mass of each scan instead of windows around masses (which must then be empty): the
    // sum is the TIC, the highest point the base peak chromatogram (BPC). Its one trace per file has mass 0.
    bool wholeScan = false;
    // Engine threads for the whole request; 0 takes the engine's budget (ThreadsFromEnvironment).
    unsigned threads = 0;
};

// Checks what the query asks for before any file is read: at least one file and one mass (none for a whole scan), every
// mass and the tolerance positive and finite, the level from 1, a polarity of '+', '-' or none, a time range whose
// start is not after its end. Throws std::invalid_argument saying which value is wrong and why.
void CheckQuery(const XicQuery& query);

// A plain decimal number in the C locale, as typed on a command line or in a manifest: no hex, no infinities,
// nothing after it. std::invalid_argument "OPTION 'TEXT' is not a number" (or "not a positive number").
double ParseTypedNumber(const std::string& option, const std::string& text);
double ParseTypedPositive(const std::string& option, const std::string& text);

// "327.6,360.15": positive masses in amu, in the C locale, or ions as formulas with an adduct
// ("C8H10N4O2 [M+H]+", their m/z); std::invalid_argument naming the one that is neither, as `field` says it
// (`--mz` on the command line, whose words a batch manifest's mz column shares; the viewer's own field).
std::vector<double> ParseMassList(const std::string& text, const std::string& field = "--mz");

struct XicTrace {
    double massAmu = 0;
    MassWindow window;
    // The scans' times, shared by the traces of one file.
    std::shared_ptr<const std::vector<double>> timesMinutes;
    std::shared_ptr<const std::vector<double>> intensities;  // counts, one per time
};

struct FileXics {
    std::string file;  // as the query named it
    int32_t sample = 1;
    int32_t experiment = 0;          // 0 when the file could not be read
    std::string experimentName;      // "MS1 +"
    std::vector<XicTrace> traces;    // one per mass of the query; none when `error` is set
    std::string error;               // why this file has no traces: unreadable, no such experiment, a damaged scan
    std::vector<std::string> notes;  // what the reader repaired while reading the file
};

struct XicAnswer {
    std::vector<FileXics> files;  // in the query's order
    bool stopped = false;         // the caller's stop came before every file was done
};

struct XicCallbacks {
    // A stop ends every pass at its next scan; the files not done then carry an error saying so.
    std::stop_token stop;
    // The share of the request's scans done, 0 to 1, every few milliseconds while it works.
    std::function<void(double)> progress;
    // Each file's XICs as soon as they are done (or its error), in the order files finish.
    std::function<void(const FileXics&)> fileDone;
};

// Runs the query: files in parallel, as many at once as the budget allows (all of it for one file), each
// pass on its share of the threads. Callbacks are called one at a time, from the request's own threads; what
// `fileDone` throws comes out of this call once every file has ended. Throws what CheckQuery throws, and
// std::invalid_argument for a refused HALVORIN_XIC_THREADS; a file's own failure becomes its `error` and the
// others go on.
XicAnswer RunXicQuery(const XicQuery& query, const XicCallbacks& callbacks = {});

}  // namespace halvorin::xic
