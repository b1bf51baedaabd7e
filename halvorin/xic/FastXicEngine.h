#pragma once
// The stand-in host's XIC engine "Halvorin.FastXIC": extracts one XIC per mass range in one pass over the
// experiment's scans on worker threads, and reports progress through the creating thread's queue.
//
// Apartment-threaded: every member is called on one thread, the one that calls ExtractFast; reports and
// results reach that thread only while it pumps its queue. The last report of each extraction is exactly
// one 100 (finished, Xics filled before it) or -1 (failed: file, source, damaged scan, interrupt, stop).
#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "host/FastXic.h"
#include "platform/Creation.h"

namespace halvorin::xic {

class MassRangeListObject;
class XicListObject;

class FastXicEngine : public platform::Object<host::FastXicEngine> {
public:
    FastXicEngine();

    void SetDataFileName(const std::string& path) override { path_ = path; }
    void SetSampleNumber(int32_t sample) override { sample_ = sample; }
    void SetPeriodNumber(int32_t period) override { period_ = period; }
    void SetExperimentNumber(int32_t experiment) override { experiment_ = experiment; }
    platform::Ref<host::MassRangeList> MassRanges() override;
    platform::Ref<host::XicList> Xics() override;
    // Takes a snapshot of the source and the ranges, clears the XICs and starts the pass. Raises only when
    // an extraction is still running (its last report not yet delivered); every other failure is reported
    // as -1.
    void ExtractFast() override;
    uint32_t Subscribe(platform::Ref<host::FastXicEvents> sink) override;
    void Unsubscribe(uint32_t cookie) noexcept override;

    // Worker threads of the next extraction; 0 (the default) takes HALVORIN_XIC_THREADS from the
    // environment, else the cores this process may run on.
    void SetThreadCount(unsigned threads) noexcept { threads_ = threads; }
    // Stops a running extraction; its last report is then -1.
    void Cancel() noexcept;
    // True from ExtractFast until its last report has been delivered.
    bool Extracting() const noexcept;
    // Why the last extraction failed, naming what was wrong and where; empty after a success.
    const std::string& LastError() const noexcept;

protected:
    ~FastXicEngine() override;

private:
    struct Shared;
    struct Job;

    std::string path_;
    int32_t sample_ = 0;
    int32_t period_ = 0;
    int32_t experiment_ = 0;
    unsigned threads_ = 0;
    platform::Ref<MassRangeListObject> ranges_;
    // What posted work reaches, and only through a weak pointer: reports for a released engine do nothing.
    std::shared_ptr<Shared> shared_;
    // Last, so it is stopped and joined first.
    std::unique_ptr<Job> job_;
};

// Why HALVORIN_XIC_THREADS cannot be used, in the words an extraction fails with; empty when it can (unset, or
// a whole number from 1 to 256). A front end asks before it starts the component.
std::string ThreadsVariableProblem();

// Offers the engine as a creatable class under host::clsid::FastXic and host::progid::FastXic for as long
// as the returned registration lives.
platform::ClassRegistration RegisterFastXicClass();

}  // namespace halvorin::xic
