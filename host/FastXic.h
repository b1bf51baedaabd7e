#pragma once
// The host's XIC extraction engine (creatable, progid::FastXic).
#include <cstdint>
#include <string>

#include "host/DataSeries.h"

namespace host {

struct MassRange : Unknown {
    static constexpr Guid Iid = GuidOf("{6FB5AD46-2314-477B-9550-B497FD03073D}");
    using Base = Unknown;
    virtual double StartMass() = 0;  // amu
    virtual void SetStartMass(double amu) = 0;
    virtual double EndMass() = 0;
    virtual void SetEndMass(double amu) = 0;
};

struct MassRangeList : Unknown {
    static constexpr Guid Iid = GuidOf("{9E00C1DF-7CA0-46F5-8082-247388D69C97}");
    using Base = Unknown;
    virtual int32_t Count() = 0;
    virtual Ref<MassRange> Item(int32_t index) = 0;
    virtual Ref<MassRange> AddRange() = 0;  // appended at the end
    virtual void ClearList() = 0;
};

struct XicList : Unknown {
    static constexpr Guid Iid = GuidOf("{73060E5B-B8FF-49B3-9A8B-132E369BA0E1}");
    using Base = Unknown;
    virtual int32_t Count() = 0;
    virtual Ref<ChromatogramData> Item(int32_t index) = 0;  // the XIC of mass range `index`
    virtual void ClearList() = 0;
};

// The engine's event interface: reports arrive on the thread that created the engine, inside a pump.
struct FastXicEvents : Unknown {
    static constexpr Guid Iid = GuidOf("{AE35600E-3F0A-42CF-ACAE-5FA96C79F960}");
    using Base = Unknown;
    // Percent done; the last report of an extraction is 100 (finished) or -1 (failed).
    virtual void ReportProgress(int32_t percent) = 0;
};

struct FastXicEngine : Unknown {
    static constexpr Guid Iid = GuidOf("{0796A0CD-C320-432E-B24D-F388B573C79C}");
    using Base = Unknown;
    virtual void SetDataFileName(const std::string& path) = 0;
    virtual void SetSampleNumber(int32_t sample) = 0;
    virtual void SetPeriodNumber(int32_t period) = 0;
    virtual void SetExperimentNumber(int32_t experiment) = 0;
    virtual Ref<MassRangeList> MassRanges() = 0;
    virtual Ref<XicList> Xics() = 0;
    // Starts extracting one XIC per mass range; returns at once.
    virtual void ExtractFast() = 0;
    // Event subscription: a cookie for Unsubscribe.
    virtual uint32_t Subscribe(Ref<FastXicEvents> sink) = 0;
    virtual void Unsubscribe(uint32_t cookie) noexcept = 0;
};

}  // namespace host
