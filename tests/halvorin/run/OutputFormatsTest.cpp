#include <gtest/gtest.h>

#include <set>
#include <string>

#include "halvorin/run/OutputFormats.h"

namespace halvorin::run {
namespace {

// What the readers of the table rely on, so that a new row cannot break one of them unseen: the output folder
// (one file a row), the viewer's menu and /api/formats (one labelled row a format, its first), the record
// (written apart, first).
TEST(OutputFormatsTest, EachFileOnceEachFormatLabelledOnceTheRecordFirst) {
    std::set<std::string> files, labelled;
    for (const OutputFormat& f : OutputFormats()) {
        EXPECT_TRUE(files.insert(std::string(f.file)).second) << f.file << " twice";
        EXPECT_FALSE(f.mediaType.empty()) << f.file;
        const bool first = FindOutputFormat(f.name) == &f;
        EXPECT_EQ(!f.label.empty(), first) << f.file << ": the first file of a format, and only it, is labelled";
        if (!f.label.empty()) labelled.insert(std::string(f.name));
        EXPECT_EQ(f.write == nullptr, &f == &RecordFormat()) << f.file << ": only the record has no writer";
        EXPECT_NE(f.estimate, nullptr) << f.file << ": the outputs' bound needs every file's size";
    }
    EXPECT_EQ(&RecordFormat(), &OutputFormats().front());
    EXPECT_EQ(RecordFormat().file, "result.json");
    EXPECT_EQ(labelled.size(), OutputFormatNames().size());
    EXPECT_EQ(OutputFormatList(), "json,csv,png,svg");
    EXPECT_EQ(FindOutputFormat("exe"), nullptr);
}

}  // namespace
}  // namespace halvorin::run
