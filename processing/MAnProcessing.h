#pragma once
// One processing run: from the user's selection to the labelled overlay pane.
#include "platform/Object.h"
#include "processing/ProcessingRun.h"

namespace pelmorix {

struct _MAnProcessing : platform::Unknown {
    static constexpr platform::Guid Iid = platform::GuidOf("{F99E4563-DBA0-41B5-B3DB-5EB6BFB029C2}");
    using Base = platform::Unknown;
    virtual void GetXIC() = 0;
    virtual void ProcessXICs() = 0;
    virtual void DoIt() = 0;
};

class MAnProcessing : public platform::Object<_MAnProcessing> {
public:
    // Attaches to the running host; 334 when there is none or it has no workspace.
    static platform::Ref<MAnProcessing> Create();

    void GetXIC() override;
    void ProcessXICs() override;
    void DoIt() override;

    const ProcessingRun& State() const { return run_; }

    MAnProcessing() = default;

protected:
    ~MAnProcessing() override;

private:
    void PrepareSource();
    void PrepareSourceMain();
    void PreloadAdc();
    void CollectBasePeaks();
    void LabelXicTrace(int32_t position) noexcept;
    void OverlayAdcTrace();

    // Fields created on first use.
    host::ProgressWindow& Progress();
    MScriptPrefs& Prefs();
    host::ChromatogramData& AdcData();
    MFastXICCls& FastXic();  // 91 once released

    ProcessingRun run_;
};

}  // namespace pelmorix
