#pragma once
// The host application's objects as the component calls them: the application, its workspace and panes,
// and what a pane holds. Indexes are 1-based; counts and indexes 32-bit; x values doubles (minutes for
// chromatograms). A failing call throws platform::ScriptError with the host's number and description.
#include <cstdint>
#include <string>

#include "host/DataSeries.h"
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
    virtual double RangeStart() = 0;  // minutes
    virtual double RangeEnd() = 0;
};

struct SelectionList : Unknown {
    static constexpr Guid Iid = GuidOf("{A271F9DF-8D7C-4973-9124-92AE17FD7B46}");
    using Base = Unknown;
    virtual int32_t Count() = 0;
    virtual Ref<SelectionRange> Item(int32_t index) = 0;
};

struct TraceTitle : Unknown {
    static constexpr Guid Iid = GuidOf("{B8339BFA-867F-4C7E-9D73-18E1064A7988}");
    using Base = Unknown;
    virtual std::string TitleText() = 0;
    virtual void SetTitleText(const std::string& text) = 0;
};

struct Label : Unknown {
    static constexpr Guid Iid = GuidOf("{B3A1BCB1-5B55-4C8C-9459-5AD56EB82F46}");
    using Base = Unknown;
    virtual int16_t LabelStyle() = 0;
    virtual void SetLabelStyle(int16_t style) = 0;
};

struct LabelList : Unknown {
    static constexpr Guid Iid = GuidOf("{00C5349E-832B-433E-AD6A-177D54445C78}");
    using Base = Unknown;
    virtual int32_t Count() = 0;
    // Adds a label at (x, y) in the trace's coordinates and returns its index.
    virtual int32_t AddLabel(const std::string& text, double x, double y) = 0;
    virtual Ref<Label> Item(int32_t index) = 0;
};

struct Trace : Unknown {
    static constexpr Guid Iid = GuidOf("{DC3D3F73-7F21-40DD-8AEF-DCB18307FB53}");
    using Base = Unknown;
    // The trace's data object (a ChromatogramData for chromatogram traces).
    virtual Ref<DataSeries> TraceData() = 0;
    virtual void SetTraceData(Ref<DataSeries> data) = 0;
    virtual Ref<TraceTitle> Title() = 0;  // the trace's TraceTitle
    virtual void SetTraceMode(int32_t mode) = 0;
    virtual Ref<LabelList> Labels() = 0;
};

struct TraceList : Unknown {
    static constexpr Guid Iid = GuidOf("{B3711030-E394-4C90-874F-E647688F7387}");
    using Base = Unknown;
    virtual int32_t Count() = 0;
    virtual Ref<Trace> Item(int32_t index) = 0;
    // Appends one trace at the end and returns it.
    virtual Ref<Trace> AddTrace() = 0;
};

struct XAxis : Unknown {
    static constexpr Guid Iid = GuidOf("{DB520CB4-B9C9-45F2-B5A2-43C96906B85E}");
    using Base = Unknown;
    virtual void SetAxisMinimum(double minutes) = 0;
    virtual void SetAxisMaximum(double minutes) = 0;
};

struct PlotArea : Unknown {
    static constexpr Guid Iid = GuidOf("{9C38D764-43CA-4BAC-9A30-9D249450603F}");
    using Base = Unknown;
    virtual Ref<host::XAxis> XAxis() = 0;
};

struct Pane : Unknown {
    static constexpr Guid Iid = GuidOf("{F907F0FF-95A5-4258-8F63-0E93939DE431}");
    using Base = Unknown;
    virtual Ref<SelectionList> Selections() = 0;
    virtual Ref<TraceList> Traces() = 0;
    virtual Ref<host::PlotArea> PlotArea() = 0;
    virtual void SetUpdatesEnabled(bool enabled) = 0;
    virtual void RefreshPane() = 0;
};

struct HostWorkspace : Unknown {
    static constexpr Guid Iid = GuidOf("{23BEA767-E76D-4D2C-8D5B-E331C4648921}");
    using Base = Unknown;
    // Opens a pane right below the active one and makes it active; its first trace has a ChromatogramData.
    virtual void OpenPaneBelowActive() = 0;
};

// The running instance, registered in the running object table under progid::Application.
struct HostApplication : Unknown {
    static constexpr Guid Iid = GuidOf("{4DF1D932-EDBA-42CD-B048-B461C4714AD2}");
    using Base = Unknown;
    virtual Ref<Pane> ActivePane() = 0;
    virtual void SetActivePane(Ref<Pane> pane) = 0;
    virtual Ref<HostWorkspace> Workspace() = 0;
    virtual void ClosePane(Ref<Pane> pane) = 0;
};

// The host's progress window (creatable).
struct ProgressWindow : Unknown {
    static constexpr Guid Iid = GuidOf("{42E36EBC-1138-48F7-A322-FD659F33B869}");
    using Base = Unknown;
    virtual void ShowProgress(int32_t ownerWindow, const std::string& title, const std::string& message) = 0;
    virtual void UpdateProgress(const std::string& message, double percent, int32_t step) = 0;
    virtual void CloseProgress() = 0;
};

}  // namespace host
