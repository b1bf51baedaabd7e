#include "halvorin/xic/FastXicEngine.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <new>
#include <optional>
#include <stop_token>
#include <thread>
#include <utility>
#include <vector>

#include "halvorin/data/Tic.h"
#include "halvorin/objects/ComponentBoundary.h"
#include "halvorin/objects/Objects.h"
#include "halvorin/objects/SourceFile.h"
#include "halvorin/util/Cores.h"
#include "halvorin/xic/XicExtractor.h"
#include "host/Identifiers.h"
#include "platform/MessageQueue.h"

namespace halvorin::xic {

using platform::Ref;
namespace errors = platform::errors;

namespace {

constexpr unsigned MaxThreads = 256;
constexpr const char* ThreadsVariable = "HALVORIN_XIC_THREADS";

[[noreturn]] void OutOfRange(const char* list, int32_t index, size_t count) {
    platform::RaiseStandard(errors::SubscriptOutOfRange, std::string(list) + " has no item " + std::to_string(index) +
                                                             " (it holds " + std::to_string(count) + ")");
}

}  // namespace

class MassRangeObject : public platform::Object<host::MassRange> {
public:
    double StartMass() override { return startAmu_; }
    void SetStartMass(double amu) override { startAmu_ = Checked(amu, "StartMass"); }
    double EndMass() override { return endAmu_; }
    void SetEndMass(double amu) override { endAmu_ = Checked(amu, "EndMass"); }

private:
    // NaN would compare false everywhere and quietly give a range of everything or nothing.
    static double Checked(double amu, const char* what) {
        if (std::isnan(amu)) platform::RaiseStandard(errors::InvalidArgument, std::string(what) + " is not a number");
        return amu;
    }
    double startAmu_ = 0;
    double endAmu_ = 0;
};

class MassRangeListObject : public platform::Object<host::MassRangeList> {
public:
    int32_t Count() override { return static_cast<int32_t>(items_.size()); }
    Ref<host::MassRange> Item(int32_t index) override {
        if (index < 1 || index > Count()) OutOfRange("MassRanges", index, items_.size());
        return items_[static_cast<size_t>(index - 1)];
    }
    Ref<host::MassRange> AddRange() override {
        if (items_.size() >= static_cast<size_t>(INT32_MAX))
            platform::RaiseStandard(errors::Overflow, "MassRanges cannot hold more ranges");
        items_.push_back(platform::MakeObject<MassRangeObject>());
        return items_.back();
    }
    void ClearList() override { items_.clear(); }

    std::vector<MassWindow> Windows() {
        std::vector<MassWindow> windows;
        windows.reserve(items_.size());
        for (const auto& range : items_) windows.push_back({range->StartMass(), range->EndMass()});
        return windows;
    }

private:
    std::vector<Ref<MassRangeObject>> items_;
};

class XicListObject : public platform::Object<host::XicList> {
public:
    int32_t Count() override { return static_cast<int32_t>(items_.size()); }
    Ref<host::ChromatogramData> Item(int32_t index) override {
        if (index < 1 || index > Count()) OutOfRange("Xics", index, items_.size());
        return items_[static_cast<size_t>(index - 1)];
    }
    void ClearList() override { items_.clear(); }
    void Assign(std::vector<Ref<host::ChromatogramData>> items) noexcept { items_ = std::move(items); }

private:
    std::vector<Ref<host::ChromatogramData>> items_;
};

// The part of the engine that work posted to the creating thread may reach. Touched only on that thread.
struct FastXicEngine::Shared {
    std::map<uint32_t, Ref<host::FastXicEvents>> sinks;
    uint32_t nextCookie = 1;
    Ref<XicListObject> xics = platform::MakeObject<XicListObject>();
    bool extracting = false;
    std::string lastError;
    // From ExtractFast until the last report is delivered, pumps of the creating thread may wait for it.
    std::optional<platform::PostsExpected> reportsExpected;

    void Report(int32_t percent) {
        // A copy: a sink may unsubscribe, or release the engine, while it is called.
        std::vector<Ref<host::FastXicEvents>> targets;
        targets.reserve(sinks.size());
        for (const auto& [cookie, sink] : sinks) targets.push_back(sink);
        for (const auto& sink : targets) sink->ReportProgress(percent);
    }
    void Finish(int32_t percent, std::string error) {
        extracting = false;
        reportsExpected.reset();
        lastError = std::move(error);
        Report(percent);
    }
};

struct FastXicEngine::Job {
    std::jthread coordinator;
};

namespace {

struct Snapshot {
    std::string path;
    int32_t sample = 0;
    int32_t period = 0;
    int32_t experiment = 0;
    std::vector<MassWindow> windows;
    unsigned threads = 1;
};

std::string ThreadsFromEnvironment(unsigned& threads) {
    const char* text = std::getenv(ThreadsVariable);
    if (!text || !*text) {
        threads = util::UsableCores();
        return {};
    }
    const char* end = text + std::char_traits<char>::length(text);
    unsigned value = 0;
    auto [ptr, ec] = std::from_chars(text, end, value);
    if (ec != std::errc() || ptr != end || value < 1 || value > MaxThreads)
        return std::string(ThreadsVariable) + " must be a whole number from 1 to " + std::to_string(MaxThreads) +
               ", not '" + text + "'";
    threads = value;
    return {};
}

}  // namespace

std::string ThreadsVariableProblem() {
    unsigned threads = 0;
    return ThreadsFromEnvironment(threads);
}

FastXicEngine::FastXicEngine()
    : ranges_(platform::MakeObject<MassRangeListObject>()), shared_(std::make_shared<Shared>()) {}

FastXicEngine::~FastXicEngine() {
    // Stop and join first: once the workers are gone nothing refers to the engine, and work still queued
    // finds only an expired weak pointer.
    job_.reset();
}

Ref<host::MassRangeList> FastXicEngine::MassRanges() {
    return ranges_;
}
Ref<host::XicList> FastXicEngine::Xics() {
    return shared_->xics;
}

uint32_t FastXicEngine::Subscribe(Ref<host::FastXicEvents> sink) {
    if (!sink) platform::RaiseStandard(errors::ObjectNotSet, "Subscribe needs an event sink");
    const uint32_t cookie = shared_->nextCookie++;
    shared_->sinks.emplace(cookie, std::move(sink));
    return cookie;
}

void FastXicEngine::Unsubscribe(uint32_t cookie) noexcept {
    shared_->sinks.erase(cookie);
}

void FastXicEngine::Cancel() noexcept {
    if (job_) job_->coordinator.request_stop();
}

bool FastXicEngine::Extracting() const noexcept {
    return shared_->extracting;
}
const std::string& FastXicEngine::LastError() const noexcept {
    return shared_->lastError;
}

void FastXicEngine::ExtractFast() {
    if (shared_->extracting)
        platform::RaiseStandard(errors::InvalidArgument,
                                "ExtractFast: an extraction is still running (its last report has not arrived)");
    job_.reset();  // the previous coordinator has posted its last report and is ending
    shared_->xics->ClearList();
    shared_->lastError.clear();

    std::shared_ptr<platform::MessageQueue> queue = platform::CurrentThreadQueue();
    std::weak_ptr<Shared> weak = shared_;
    auto postFinal = [queue, weak](int32_t percent, std::string error) {
        queue->Post([weak, percent, error = std::move(error)]() mutable {
            if (auto shared = weak.lock()) shared->Finish(percent, std::move(error));
        });
    };

    Snapshot snap{path_, sample_, period_, experiment_, ranges_->Windows(), threads_};
    shared_->extracting = true;
    shared_->reportsExpected.emplace();
    std::string problem;
    if (snap.threads == 0) problem = ThreadsFromEnvironment(snap.threads);
    if (!problem.empty()) {
        postFinal(-1, std::move(problem));
        return;
    }

    auto run = [snap = std::move(snap), queue, weak, postFinal](std::stop_token stop) noexcept {
        std::string error;
        try {
            const objects::SourceFile source = objects::SourceFile::Open(snap.path);
            const size_t sampleIndex = source.SampleIndex(snap.sample, "ExtractFast");
            source.CheckPeriod(sampleIndex, snap.period);
            source.CheckExperiment(sampleIndex, snap.experiment, false);
            const data::Sample& sample = source.File().Samples()[sampleIndex];

            ExtractionRequest request;
            request.file = &source.File();
            request.sampleIndex = sampleIndex;
            request.scanPositions = sample.experiments.at(static_cast<size_t>(snap.experiment - 1)).scans;
            request.windows = snap.windows;
            request.threads = snap.threads;
            // A TIC of these scans that nobody has read yet takes its sums from this pass instead of decoding
            // every intensity array again.
            const std::shared_ptr<const data::LazyTic> tic =
                data::WantedTic(source.File(), sampleIndex, snap.experiment);
            request.sumScans = tic != nullptr;

            int32_t lastPercent = 0;
            auto poll = [&](size_t done, size_t total) {
                // The user's interrupt is not the engine's to act on: it fails the run's next progress call, so
                // the run ends quietly after the pass instead of showing the component an extraction that failed.
                if (stop.stop_requested()) return false;
                // Below 100 while running: 100 is kept for the report that comes with the XICs.
                const auto percent =
                    static_cast<int32_t>(std::min<size_t>(99, done * 100 / std::max<size_t>(total, 1)));
                if (percent > lastPercent) {
                    lastPercent = percent;
                    queue->Post([weak, percent] {
                        if (auto shared = weak.lock()) shared->Report(percent);
                    });
                }
                return true;
            };
            ExtractionResult result = Extract(request, poll);
            if (tic && result.scanSums.size() == request.scanPositions.size())
                tic->Supply(std::move(result.scanSums), std::move(result.unsortedScans));
            queue->Post([weak, result = std::move(result), windows = snap.windows]() mutable {
                auto shared = weak.lock();
                if (!shared) return;
                std::vector<Ref<host::ChromatogramData>> xics;
                try {
                    xics.reserve(result.intensities.size());
                    // One array of times for all the XICs: they share it rather than each hold a copy. XIC i
                    // was extracted over range i: it carries that range to the traces that show it.
                    const auto times = std::make_shared<const std::vector<double>>(std::move(result.timesMinutes));
                    for (size_t i = 0; i < result.intensities.size(); ++i)
                        xics.push_back(objects::MakeChromatogramDataSharingX(
                            times, std::move(result.intensities[i]),
                            objects::MassRangeAmu{windows.at(i).startMz, windows.at(i).endMz}));
                } catch (const std::exception& e) {
                    shared->Finish(-1, std::string("The XICs could not be built: ") + e.what());
                    return;
                }
                shared->xics->Assign(std::move(xics));
                shared->Finish(100, {});
            });
            return;
        } catch (const ExtractionStopped&) {
            error = "The extraction was stopped";
        } catch (const std::bad_alloc&) {
            error = "Out of memory for " + std::to_string(snap.windows.size()) + " XICs of " + snap.path;
        } catch (...) {
            error = platform::ToErrorInfo(std::current_exception()).description;
        }
        try {
            postFinal(-1, std::move(error));
        } catch (...) {
            // Nothing left to tell it with: the queue cannot take even the failure report.
        }
    };
    try {
        job_ = std::make_unique<Job>();
        job_->coordinator = std::jthread(std::move(run));
    } catch (const std::exception& e) {
        job_.reset();
        postFinal(-1, std::string("The extraction could not start: ") + e.what());
    }
}

platform::ClassRegistration RegisterFastXicClass() {
    return platform::ClassRegistration(
        host::clsid::FastXic, std::string(host::progid::FastXic),
        objects::FactoryForComponent(platform::MakeObject<platform::SimpleFactory<FastXicEngine>>()));
}

}  // namespace halvorin::xic
