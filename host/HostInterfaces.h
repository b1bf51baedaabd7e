#pragma once
// Every host interface with its member tables: X(Interface, the base's table, its own table). An interface
// that derives from another lists its base's table, so that what implements it can implement both.
#include "host/DataSeries.h"
#include "host/FastXic.h"
#include "host/HostObjects.h"

#define HOST_NO_MEMBERS(M)

// clang-format off
#define HOST_INTERFACES(X) \
    X(SelectionRange, HOST_NO_MEMBERS, HOST_SELECTION_RANGE_MEMBERS) \
    X(SelectionList, HOST_NO_MEMBERS, HOST_SELECTION_LIST_MEMBERS) \
    X(TraceTitle, HOST_NO_MEMBERS, HOST_TRACE_TITLE_MEMBERS) \
    X(Label, HOST_NO_MEMBERS, HOST_LABEL_MEMBERS) \
    X(LabelList, HOST_NO_MEMBERS, HOST_LABEL_LIST_MEMBERS) \
    X(Trace, HOST_NO_MEMBERS, HOST_TRACE_MEMBERS) \
    X(TraceList, HOST_NO_MEMBERS, HOST_TRACE_LIST_MEMBERS) \
    X(XAxis, HOST_NO_MEMBERS, HOST_XAXIS_MEMBERS) \
    X(PlotArea, HOST_NO_MEMBERS, HOST_PLOT_AREA_MEMBERS) \
    X(Pane, HOST_NO_MEMBERS, HOST_PANE_MEMBERS) \
    X(HostWorkspace, HOST_NO_MEMBERS, HOST_HOST_WORKSPACE_MEMBERS) \
    X(HostApplication, HOST_NO_MEMBERS, HOST_HOST_APPLICATION_MEMBERS) \
    X(ProgressWindow, HOST_NO_MEMBERS, HOST_PROGRESS_WINDOW_MEMBERS) \
    X(DataSeries, HOST_NO_MEMBERS, HOST_DATA_SERIES_MEMBERS) \
    X(DataFileInfo, HOST_NO_MEMBERS, HOST_DATA_FILE_INFO_MEMBERS) \
    X(ChromatogramData, HOST_DATA_SERIES_MEMBERS, HOST_CHROMATOGRAM_DATA_MEMBERS) \
    X(SpectrumData, HOST_DATA_SERIES_MEMBERS, HOST_SPECTRUM_DATA_MEMBERS) \
    X(MassRange, HOST_NO_MEMBERS, HOST_MASS_RANGE_MEMBERS) \
    X(MassRangeList, HOST_NO_MEMBERS, HOST_MASS_RANGE_LIST_MEMBERS) \
    X(XicList, HOST_NO_MEMBERS, HOST_XIC_LIST_MEMBERS) \
    X(FastXicEvents, HOST_NO_MEMBERS, HOST_FAST_XIC_EVENTS_MEMBERS) \
    X(FastXicEngine, HOST_NO_MEMBERS, HOST_FAST_XIC_ENGINE_MEMBERS)
// clang-format on
