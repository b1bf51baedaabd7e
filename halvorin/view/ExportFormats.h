#pragma once
// The files the viewer's File > Export offers, as `halvorin run` writes them: one row a file, named by the
// output format that writes it.
#include <string>
#include <vector>

#include "halvorin/view/Answer.h"

namespace halvorin::view {

struct ExportFormat {
    std::string name;  // the format, as `run --formats` names it
    std::string file;  // the file `run` writes for it
    std::string mediaType;
    std::string label;  // the menu's words
};

const std::vector<ExportFormat>& ExportFormatList();

// GET /api/formats: the list as a JSON array of {"name", "file", "mediaType", "label"}.
Answer ExportFormats();

}  // namespace halvorin::view
