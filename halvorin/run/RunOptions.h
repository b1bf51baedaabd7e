#pragma once
// What one run of the component is asked to do: the file and its selections, the experiment, the keys held at
// the Script menu pick, the dialogs' backend, the settings for this run only and the outputs.
#include <cstdint>
#include <string>
#include <vector>

#include "halvorin/objects/PaneObject.h"
#include "halvorin/render/Exports.h"
#include "halvorin/run/OutputFormats.h"
#include "halvorin/run/RunSettings.h"

namespace halvorin::run {

struct RunOptions {
    std::string file;
    std::vector<objects::Selection> selections;  // minutes
    int32_t sample = 1;
    // The experiment by number (-1: all), or 0: the first of `msLevel` (0: MS1) and `polarity` (0: any).
    int32_t experiment = 0;
    int msLevel = 0;
    char polarity = 0;
    bool ctrl = false;
    bool shift = false;
    std::string ui;  // "", "terminal", "script:FILE"
    std::string outDir = "halvorin-out";
    std::vector<std::string> formats = OutputFormatNames();  // names of OutputFormats(); all by default
    bool quiet = false;
    std::vector<SettingAssignment> settings;  // --set, in the order given
    render::CsvLayout csvLayout = render::CsvLayout::Long;
};

}  // namespace halvorin::run
