#pragma once
// The host's XIC extraction engine (creatable, progid::FastXic).
#include <cstdint>
#include <string>

#include "host/DataSeries.h"
#include "host/MemberTable.h"

namespace host {

struct MassRange : Unknown {
    static constexpr Guid Iid = GuidOf("{6FB5AD46-2314-477B-9550-B497FD03073D}");
    using Base = Unknown;
    // clang-format off
#define HOST_MASS_RANGE_MEMBERS(M) \
    M(MassRange, double, StartMass, (), (), ) /* amu */ \
    M(MassRange, void, SetStartMass, (double amu), (amu), ) \
    M(MassRange, double, EndMass, (), (), ) \
    M(MassRange, void, SetEndMass, (double amu), (amu), )
    // clang-format on
    HOST_MASS_RANGE_MEMBERS(HOST_DECLARE_MEMBER)
};

struct MassRangeList : Unknown {
    static constexpr Guid Iid = GuidOf("{9E00C1DF-7CA0-46F5-8082-247388D69C97}");
    using Base = Unknown;
    // clang-format off
#define HOST_MASS_RANGE_LIST_MEMBERS(M) \
    M(MassRangeList, int32_t, Count, (), (), ) \
    M(MassRangeList, Ref<MassRange>, Item, (int32_t index), (index), ) \
    M(MassRangeList, Ref<MassRange>, AddRange, (), (), ) /* appended at the end */ \
    M(MassRangeList, void, ClearList, (), (), )
    // clang-format on
    HOST_MASS_RANGE_LIST_MEMBERS(HOST_DECLARE_MEMBER)
};

struct XicList : Unknown {
    static constexpr Guid Iid = GuidOf("{73060E5B-B8FF-49B3-9A8B-132E369BA0E1}");
    using Base = Unknown;
    // clang-format off
#define HOST_XIC_LIST_MEMBERS(M) \
    M(XicList, int32_t, Count, (), (), ) \
    M(XicList, Ref<ChromatogramData>, Item, (int32_t index), (index), ) /* the XIC of mass range `index` */ \
    M(XicList, void, ClearList, (), (), )
    // clang-format on
    HOST_XIC_LIST_MEMBERS(HOST_DECLARE_MEMBER)
};

// The engine's event interface: reports arrive on the thread that created the engine, inside a pump.
struct FastXicEvents : Unknown {
    static constexpr Guid Iid = GuidOf("{AE35600E-3F0A-42CF-ACAE-5FA96C79F960}");
    using Base = Unknown;
    // clang-format off
#define HOST_FAST_XIC_EVENTS_MEMBERS(M) \
    /* Percent done; the last report of an extraction is 100 (finished) or -1 (failed). */ \
    M(FastXicEvents, void, ReportProgress, (int32_t percent), (percent), )
    // clang-format on
    HOST_FAST_XIC_EVENTS_MEMBERS(HOST_DECLARE_MEMBER)
};

struct FastXicEngine : Unknown {
    static constexpr Guid Iid = GuidOf("{0796A0CD-C320-432E-B24D-F388B573C79C}");
    using Base = Unknown;
    // clang-format off
#define HOST_FAST_XIC_ENGINE_MEMBERS(M) \
    M(FastXicEngine, void, SetDataFileName, (const std::string& path), (path), ) \
    M(FastXicEngine, void, SetSampleNumber, (int32_t sample), (sample), ) \
    M(FastXicEngine, void, SetPeriodNumber, (int32_t period), (period), ) \
    M(FastXicEngine, void, SetExperimentNumber, (int32_t experiment), (experiment), ) \
    M(FastXicEngine, Ref<MassRangeList>, MassRanges, (), (), ) \
    M(FastXicEngine, Ref<XicList>, Xics, (), (), ) \
    M(FastXicEngine, void, ExtractFast, (), (), ) /* Starts extracting one XIC per mass range; returns at once. */ \
    /* Event subscription: a cookie for Unsubscribe. */ \
    M(FastXicEngine, uint32_t, Subscribe, (Ref<FastXicEvents> sink), (sink), ) \
    M(FastXicEngine, void, Unsubscribe, (uint32_t cookie), (cookie), noexcept)
    // clang-format on
    HOST_FAST_XIC_ENGINE_MEMBERS(HOST_DECLARE_MEMBER)
};

}  // namespace host
