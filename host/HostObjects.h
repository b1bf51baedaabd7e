#pragma once
// The host application's objects as the component calls them: the application, its workspace and panes,
// and what a pane holds. Indexes are 1-based; counts and indexes 32-bit; x values doubles (minutes for
// chromatograms). A failing call throws platform::ScriptError with the host's number and description.
#include <cstdint>
#include <string>

#include "host/DataSeries.h"
#include "host/MemberTable.h"
#include "platform/Object.h"

namespace host {

using platform::Guid;
using platform::GuidOf;
using platform::Ref;
using platform::Unknown;

struct Pane;

struct SelectionRange : Unknown {
    static constexpr Guid Iid = GuidOf("{C19EAF05-434B-4F83-B5A6-B5A5AE3C62AA}");
    using Base = Unknown;
    // clang-format off
#define HOST_SELECTION_RANGE_MEMBERS(M) \
    M(SelectionRange, double, RangeStart, (), (), ) /* minutes */ \
    M(SelectionRange, double, RangeEnd, (), (), )
    // clang-format on
    HOST_SELECTION_RANGE_MEMBERS(HOST_DECLARE_MEMBER)
};

struct SelectionList : Unknown {
    static constexpr Guid Iid = GuidOf("{A271F9DF-8D7C-4973-9124-92AE17FD7B46}");
    using Base = Unknown;
    // clang-format off
#define HOST_SELECTION_LIST_MEMBERS(M) \
    M(SelectionList, int32_t, Count, (), (), ) \
    M(SelectionList, Ref<SelectionRange>, Item, (int32_t index), (index), )
    // clang-format on
    HOST_SELECTION_LIST_MEMBERS(HOST_DECLARE_MEMBER)
};

struct TraceTitle : Unknown {
    static constexpr Guid Iid = GuidOf("{B8339BFA-867F-4C7E-9D73-18E1064A7988}");
    using Base = Unknown;
    // clang-format off
#define HOST_TRACE_TITLE_MEMBERS(M) \
    M(TraceTitle, std::string, TitleText, (), (), ) \
    M(TraceTitle, void, SetTitleText, (const std::string& text), (text), )
    // clang-format on
    HOST_TRACE_TITLE_MEMBERS(HOST_DECLARE_MEMBER)
};

struct Label : Unknown {
    static constexpr Guid Iid = GuidOf("{B3A1BCB1-5B55-4C8C-9459-5AD56EB82F46}");
    using Base = Unknown;
    // clang-format off
#define HOST_LABEL_MEMBERS(M) \
    M(Label, int16_t, LabelStyle, (), (), ) \
    M(Label, void, SetLabelStyle, (int16_t style), (style), )
    // clang-format on
    HOST_LABEL_MEMBERS(HOST_DECLARE_MEMBER)
};

struct LabelList : Unknown {
    static constexpr Guid Iid = GuidOf("{00C5349E-832B-433E-AD6A-177D54445C78}");
    using Base = Unknown;
    // clang-format off
#define HOST_LABEL_LIST_MEMBERS(M) \
    M(LabelList, int32_t, Count, (), (), ) \
    /* Adds a label at (x, y) in the trace's coordinates and returns its index. */ \
    M(LabelList, int32_t, AddLabel, (const std::string& text, double x, double y), (text, x, y), ) \
    M(LabelList, Ref<Label>, Item, (int32_t index), (index), )
    // clang-format on
    HOST_LABEL_LIST_MEMBERS(HOST_DECLARE_MEMBER)
};

struct Trace : Unknown {
    static constexpr Guid Iid = GuidOf("{DC3D3F73-7F21-40DD-8AEF-DCB18307FB53}");
    using Base = Unknown;
    // clang-format off
#define HOST_TRACE_MEMBERS(M) \
    /* The trace's data object (a ChromatogramData for chromatogram traces). */ \
    M(Trace, Ref<DataSeries>, TraceData, (), (), ) \
    M(Trace, void, SetTraceData, (Ref<DataSeries> data), (data), ) \
    M(Trace, Ref<TraceTitle>, Title, (), (), ) /* the trace's TraceTitle */ \
    M(Trace, void, SetTraceMode, (int32_t mode), (mode), ) \
    M(Trace, Ref<LabelList>, Labels, (), (), )
    // clang-format on
    HOST_TRACE_MEMBERS(HOST_DECLARE_MEMBER)
};

struct TraceList : Unknown {
    static constexpr Guid Iid = GuidOf("{B3711030-E394-4C90-874F-E647688F7387}");
    using Base = Unknown;
    // clang-format off
#define HOST_TRACE_LIST_MEMBERS(M) \
    M(TraceList, int32_t, Count, (), (), ) \
    M(TraceList, Ref<Trace>, Item, (int32_t index), (index), ) \
    M(TraceList, Ref<Trace>, AddTrace, (), (), ) /* Appends one trace at the end and returns it. */
    // clang-format on
    HOST_TRACE_LIST_MEMBERS(HOST_DECLARE_MEMBER)
};

struct XAxis : Unknown {
    static constexpr Guid Iid = GuidOf("{DB520CB4-B9C9-45F2-B5A2-43C96906B85E}");
    using Base = Unknown;
    // clang-format off
#define HOST_XAXIS_MEMBERS(M) \
    M(XAxis, void, SetAxisMinimum, (double minutes), (minutes), ) \
    M(XAxis, void, SetAxisMaximum, (double minutes), (minutes), )
    // clang-format on
    HOST_XAXIS_MEMBERS(HOST_DECLARE_MEMBER)
};

struct PlotArea : Unknown {
    static constexpr Guid Iid = GuidOf("{9C38D764-43CA-4BAC-9A30-9D249450603F}");
    using Base = Unknown;
    // clang-format off
#define HOST_PLOT_AREA_MEMBERS(M) \
    M(PlotArea, Ref<host::XAxis>, XAxis, (), (), )
    // clang-format on
    HOST_PLOT_AREA_MEMBERS(HOST_DECLARE_MEMBER)
};

struct Pane : Unknown {
    static constexpr Guid Iid = GuidOf("{F907F0FF-95A5-4258-8F63-0E93939DE431}");
    using Base = Unknown;
    // clang-format off
#define HOST_PANE_MEMBERS(M) \
    M(Pane, Ref<SelectionList>, Selections, (), (), ) \
    M(Pane, Ref<TraceList>, Traces, (), (), ) \
    M(Pane, Ref<host::PlotArea>, PlotArea, (), (), ) \
    M(Pane, void, SetUpdatesEnabled, (bool enabled), (enabled), ) \
    M(Pane, void, RefreshPane, (), (), )
    // clang-format on
    HOST_PANE_MEMBERS(HOST_DECLARE_MEMBER)
};

struct HostWorkspace : Unknown {
    static constexpr Guid Iid = GuidOf("{23BEA767-E76D-4D2C-8D5B-E331C4648921}");
    using Base = Unknown;
    // clang-format off
#define HOST_HOST_WORKSPACE_MEMBERS(M) \
    /* Opens a pane right below the active one and makes it active; its first trace has a ChromatogramData. */ \
    M(HostWorkspace, void, OpenPaneBelowActive, (), (), )
    // clang-format on
    HOST_HOST_WORKSPACE_MEMBERS(HOST_DECLARE_MEMBER)
};

// The running instance, registered in the running object table under progid::Application.
struct HostApplication : Unknown {
    static constexpr Guid Iid = GuidOf("{4DF1D932-EDBA-42CD-B048-B461C4714AD2}");
    using Base = Unknown;
    // clang-format off
#define HOST_HOST_APPLICATION_MEMBERS(M) \
    M(HostApplication, Ref<Pane>, ActivePane, (), (), ) \
    M(HostApplication, void, SetActivePane, (Ref<Pane> pane), (pane), ) \
    M(HostApplication, Ref<HostWorkspace>, Workspace, (), (), ) \
    M(HostApplication, void, ClosePane, (Ref<Pane> pane), (pane), )
    // clang-format on
    HOST_HOST_APPLICATION_MEMBERS(HOST_DECLARE_MEMBER)
};

// The host's progress window (creatable).
struct ProgressWindow : Unknown {
    static constexpr Guid Iid = GuidOf("{42E36EBC-1138-48F7-A322-FD659F33B869}");
    using Base = Unknown;
    // clang-format off
#define HOST_PROGRESS_WINDOW_MEMBERS(M) \
    M(ProgressWindow, void, ShowProgress, (int32_t ownerWindow, const std::string& title, const std::string& message), \
      (ownerWindow, title, message), ) \
    M(ProgressWindow, void, UpdateProgress, (const std::string& message, double percent, int32_t step), \
      (message, percent, step), ) \
    M(ProgressWindow, void, CloseProgress, (), (), )
    // clang-format on
    HOST_PROGRESS_WINDOW_MEMBERS(HOST_DECLARE_MEMBER)
};

}  // namespace host
