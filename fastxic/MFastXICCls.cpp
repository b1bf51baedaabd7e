#include "fastxic/MFastXICCls.h"

#include <string>

#include "host/Identifiers.h"
#include "platform/Creation.h"
#include "platform/MessageQueue.h"
#include "settings/base_peak.h"

namespace pelmorix {

using platform::Ref;

// The engine's event sink. It holds a plain back-pointer that the wrapper clears when it drops the engine,
// so an engine that keeps the sink (or a report still queued) can never reach a wrapper that is gone.
class MFastXICCls::ProgressSink : public platform::Object<host::FastXicEvents> {
public:
    explicit ProgressSink(MFastXICCls* owner) noexcept : owner_(owner) {}
    void Detach() noexcept { owner_ = nullptr; }
    // The event first, then the value; a handler may even destroy the wrapper, which detaches this sink.
    void ReportProgress(int32_t percent) override {
        if (owner_) owner_->RaisePercentProgress(percent);
        if (owner_) owner_->curProgress = percent;
    }

private:
    MFastXICCls* owner_;
};

MFastXICCls::MFastXICCls() = default;

std::unique_ptr<MFastXICCls> MFastXICCls::Create() {
    Ref<host::FastXicEngine> engine = platform::CreateObject(host::progid::FastXic).As<host::FastXicEngine>();
    std::unique_ptr<MFastXICCls> wrapper(new MFastXICCls());
    wrapper->Attach(std::move(engine));
    return wrapper;
}

MFastXICCls::~MFastXICCls() {
    DropEngine();
}

void MFastXICCls::Attach(Ref<host::FastXicEngine> engine) {
    // Kept only once subscribed: UpdateXIC would wait for ever on an engine whose reports never reach us.
    Ref<ProgressSink> fresh = platform::MakeObject<ProgressSink>(this);
    sinkCookie = engine->Subscribe(fresh);
    obj = std::move(engine);
    sink = std::move(fresh);
}

void MFastXICCls::DropEngine() noexcept {
    if (sink) {
        sink->Detach();
        if (obj) obj->Unsubscribe(sinkCookie);
        sink.reset();
    }
    obj.reset();
}

void MFastXICCls::ApplySource() {
    obj->SetDataFileName(veskName);
    obj->SetSampleNumber(sNum);
    obj->SetPeriodNumber(pNum);
    obj->SetExperimentNumber(expNum);
}

void MFastXICCls::SetMassRanges(const MassList& startMasses, const MassList& endMasses) {
    obj->MassRanges()->ClearList();
    obj->Xics()->ClearList();
    DropEngine();
    Attach(platform::CreateInstance(host::clsid::FastXic).As<host::FastXicEngine>());
    ApplySource();
    const int32_t n = startMasses.Count();
    Ref<host::MassRangeList> ranges = obj->MassRanges();
    for (int32_t i = 1; i <= n; ++i) {
        Ref<host::MassRange> range = ranges->AddRange();
        range->SetStartMass(startMasses.Item(i));
        range->SetEndMass(endMasses.Item(i));
    }
}

bool MFastXICCls::UpdateXIC([[maybe_unused]] bool doFast, [[maybe_unused]] bool showProgress,
                            [[maybe_unused]] int32_t aWin) noexcept {
    try {
        obj->Xics()->ClearList();
        curProgress = 0;
        obj->ExtractFast();
        // The test follows the pump: a report made during ExtractFast is only seen once the queue has run.
        do {
            platform::PumpMessages();
        } while (curProgress != 100 && curProgress != -1);
        platform::PumpMessages();
        return curProgress == 100;
    } catch (...) {
        return false;
    }
}

Ref<host::ChromatogramData> MFastXICCls::ReturnXIC(int32_t anIndex) noexcept {
    try {
        Ref<host::XicList> xics = obj->Xics();
        if (anIndex > xics->Count()) return {};
        return xics->Item(anIndex);
    } catch (...) {
        return {};
    }
}

std::vector<double> MFastXICCls::ReturnMassRange(int32_t anIndex) noexcept {
    try {
        Ref<host::MassRangeList> ranges = obj->MassRanges();
        if (anIndex > ranges->Count()) return {0.0, 0.0};
        const double startAmu = ranges->Item(anIndex)->StartMass();
        const double endAmu = ranges->Item(anIndex)->EndMass();
        return {startAmu, endAmu};
    } catch (...) {
        const platform::ErrorNumberAndText failure = platform::ToErrorInfo(std::current_exception());
        try {
            ShowScriptError(std::to_string(failure.number) + " " + failure.description);
        } catch (...) {
            // Without a user interface the failure can only show as the empty result.
        }
    }
    return {};
}

uint32_t MFastXICCls::SubscribePercentProgress(PercentProgressHandler handler) {
    if (!handler) platform::RaiseStandard(platform::errors::InvalidArgument, "no PercentProgress handler given");
    const uint32_t cookie = nextHandlerCookie++;
    percentProgressHandlers.emplace(cookie, std::move(handler));
    return cookie;
}

void MFastXICCls::UnsubscribePercentProgress(uint32_t cookie) noexcept {
    percentProgressHandlers.erase(cookie);
}

void MFastXICCls::RaisePercentProgress(int32_t nProgressPercent) {
    // A copy, so a handler may subscribe or unsubscribe while the event is raised.
    const std::map<uint32_t, PercentProgressHandler> handlers = percentProgressHandlers;
    for (const auto& [cookie, handler] : handlers) handler(nProgressPercent);
}

}  // namespace pelmorix
