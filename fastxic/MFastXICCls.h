#pragma once
// Drives the host's XIC engine for one processing run and turns its asynchronous extraction into one
// blocking call.
//
// A plain C++ class, not a component object: the run owns it through a std::unique_ptr made by Create()
// and releases it by resetting that pointer. It must be used and destroyed on the thread that created it,
// because the engine's progress reports arrive through that thread's message queue.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "fastxic/MassList.h"
#include "host/DataSeries.h"
#include "host/FastXic.h"
#include "platform/Object.h"

namespace pelmorix {

class MFastXICCls {
public:
    // Creates the engine by its ProgID; the platform's 429 passes to the caller unchanged.
    static std::unique_ptr<MFastXICCls> Create();
    ~MFastXICCls();
    MFastXICCls(const MFastXICCls&) = delete;
    MFastXICCls& operator=(const MFastXICCls&) = delete;

    // Source properties: stored unchecked, they reach the engine only at the next SetMassRanges.
    const std::string& VeskName() const noexcept { return veskName; }
    void SetVeskName(const std::string& aName) { veskName = aName; }
    int32_t SNum() const noexcept { return sNum; }
    void SetSNum(int32_t aVal) noexcept { sNum = aVal; }
    int32_t PNum() const noexcept { return pNum; }
    void SetPNum(int32_t aVal) noexcept { pNum = aVal; }
    int32_t ExpNum() const noexcept { return expNum; }
    void SetExpNum(int32_t aVal) noexcept { expNum = aVal; }

    // Replaces the engine by a fresh one with the source applied and range i = (startMasses[i], endMasses[i])
    // in amu, for i = 1 .. startMasses.Count(). Errors pass unchanged, possibly after the engine was
    // replaced and some ranges added (a shorter end list fails with 9 at its first missing entry).
    void SetMassRanges(const MassList& startMasses, const MassList& endMasses);

    // Runs the extraction to its end, pumping the thread's queue; true only when the engine finished (100).
    // It waits without a time-out: the engine ends every extraction with a report of 100 or -1.
    // The engine offers only its fast extraction and the wrapper has no progress display of its own, so the
    // arguments (always true, false, 0 in this system) do not change what happens. Never raises.
    bool UpdateXIC(bool doFast, bool showProgress, int32_t aWin) noexcept;

    // The XIC of range anIndex (1-based); empty beyond the count or on any error. Never raises.
    platform::Ref<host::ChromatogramData> ReturnXIC(int32_t anIndex) noexcept;

    // Start and end mass (amu) of range anIndex at positions 1 and 2, that is elements [0] and [1]; 0 and 0
    // beyond the count. On an error the error box shows "NUMBER DESCRIPTION" and the list is empty.
    std::vector<double> ReturnMassRange(int32_t anIndex) noexcept;

    // The PercentProgress event: relays each engine report before it is stored.
    using PercentProgressHandler = std::function<void(int32_t nProgressPercent)>;
    uint32_t SubscribePercentProgress(PercentProgressHandler handler);
    void UnsubscribePercentProgress(uint32_t cookie) noexcept;

    // The percentage the engine reported last (0 at creation and at the start of each UpdateXIC).
    int32_t CurProgress() const noexcept { return curProgress; }

private:
    class ProgressSink;
    friend class ProgressSink;

    MFastXICCls();
    void ApplySource();
    // Stores the engine in obj and subscribes to its events.
    void Attach(platform::Ref<host::FastXicEngine> engine);
    // Unsubscribes from and releases the engine in obj; a report still on its way no longer reaches us.
    void DropEngine() noexcept;
    void RaisePercentProgress(int32_t nProgressPercent);

    int32_t curProgress = 0;
    int32_t sNum = 0;
    int32_t pNum = 0;
    int32_t expNum = 0;
    std::string veskName;
    platform::Ref<host::FastXicEngine> obj;
    platform::Ref<ProgressSink> sink;  // subscribed to obj while both are set
    uint32_t sinkCookie = 0;
    std::map<uint32_t, PercentProgressHandler> percentProgressHandlers;
    uint32_t nextHandlerCookie = 1;
};

}  // namespace pelmorix
