#pragma once
// The state of one processing run: what each step leaves for the next.
#include <cstdint>
#include <memory>
#include <string>

#include "fastxic/MFastXICCls.h"
#include "host/DataSeries.h"
#include "host/HostObjects.h"
#include "processing/BasePeakList.h"
#include "settings/MScriptPrefs.h"

namespace pelmorix {

struct ProcessingRun {
    platform::Ref<host::HostApplication> hostApp;
    platform::Ref<host::HostWorkspace> workspace;
    platform::Ref<host::Pane> sourcePane;
    // The source pane's first trace data; after the overlay pane opens, the overlay pane's first trace data.
    platform::Ref<host::ChromatogramData> sourceData;
    platform::Ref<host::ChromatogramData> adcData;  // created on first use
    platform::Ref<host::Trace> currentTrace;
    platform::Ref<host::DataFileInfo> dataFileInfo;
    int32_t sampleNumber = 0;
    std::string dataFilePath;
    int16_t periodNumber = 0;
    int16_t experimentNumber = 0;
    double selStart = 0;  // minutes
    double selEnd = 0;    // minutes
    int32_t startIndex = 0;
    int32_t endIndex = 0;
    BasePeakList basePeaks;  // amu, ascending once collected
    bool adcLoaded = false;
    bool paneOpened = false;
    platform::Ref<host::ProgressWindow> progress;  // created on first use
    platform::Ref<host::Pane> overlayPane;
    double maxXicIntensity = 0;         // counts
    platform::Ref<MScriptPrefs> prefs;  // created on first use
    std::unique_ptr<MFastXICCls> fastXic;
};

}  // namespace pelmorix
