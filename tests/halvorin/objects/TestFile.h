#pragma once
// A small in-memory data file with exact numbers, put into the open-file cache under kTestPath.
//
// Sample 1 "Blank": scans at 60 s (experiment 1), 90 s (2), 120 s (1), 150 s (2); analog channel "UV".
// Sample 2 "Run 2": one scan at 30 s (experiment 1), no analog channel.
#include <string>

#include "halvorin/data/DataFile.h"

namespace testfile {

inline const std::string kTestPath = "/in-memory/objects-test.mzML";
inline const std::string kTestName = "objects-test.mzML";

inline void Install() {
    using namespace halvorin::data;
    InMemorySample blank;
    blank.sample.number = 1;
    blank.sample.name = "Blank";
    blank.sample.experiments.resize(2);
    blank.sample.experiments[0].number = 1;
    blank.sample.experiments[0].scans = {0, 2};
    blank.sample.experiments[1].number = 2;
    blank.sample.experiments[1].msLevel = 2;
    blank.sample.experiments[1].scans = {1, 3};
    blank.sample.scans = {{60, 1, 0, "scan=1"}, {90, 2, 1, "scan=2"}, {120, 1, 2, "scan=3"}, {150, 2, 3, "scan=4"}};
    blank.spectra = {{{100, 200, 300}, {10, 50, 20}}, {{150}, {5}}, {{100, 200}, {30, 30}}, {{150, 250}, {1, 2}}};
    blank.sample.channels = {{"UV", {1.0, 1.5, 2.0}, {0.1, 0.5, 0.2}}};

    InMemorySample second;
    second.sample.number = 2;
    second.sample.name = "Run 2";
    second.sample.experiments.resize(1);
    second.sample.experiments[0].number = 1;
    second.sample.experiments[0].scans = {0};
    second.sample.scans = {{30, 1, 0, "scan=1"}};
    second.spectra = {{{500}, {7}}};

    AddToCache(MakeInMemoryFile(kTestPath, {blank, second}));
}

}  // namespace testfile
