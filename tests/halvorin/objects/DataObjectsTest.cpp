// The host's data objects: searches, bounds, loads from a small in-memory file, and their errors.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "halvorin/objects/ChromatogramDataObject.h"
#include "halvorin/objects/HostErrors.h"
#include "halvorin/objects/Objects.h"
#include "halvorin/objects/SpectrumDataObject.h"
#include "halvorin/objects/TraceObject.h"
#include "tests/halvorin/objects/TestFile.h"
#include "tests/support/ErrorMatchers.h"

namespace {

using halvorin::objects::ChromatogramDataObject;
using halvorin::objects::MakeChromatogramData;
using halvorin::objects::SpectrumDataObject;
using platform::MakeObject;
using platform::Ref;
namespace herr = halvorin::objects::errors;

// Reads through the public interface, where positions run from 1 to PointCount() inclusive.
std::vector<double> Xs(host::DataSeries& series) {
    std::vector<double> xs;
    for (int32_t i = 1; i <= series.PointCount(); ++i) xs.push_back(series.XValue(i));
    return xs;
}
std::vector<double> Ys(host::DataSeries& series) {
    std::vector<double> ys;
    for (int32_t i = 1; i <= series.PointCount(); ++i) ys.push_back(series.YValue(i));
    return ys;
}

// One search: the x to look for, the mode, and the position expected back, counted from 1.
struct FindCase {
    double x;
    int32_t mode;
    int32_t expected;
};

TEST(FindIndexOfX, ModesOnBoundariesExactHitsAndRepeatedX) {
    // Positions 2 and 3 share x = 2, which separates the modes: searching 2.0 gives 3 in mode 0,
    // the last match, and 2 in modes 1 and 2. In mode 1, 2.6 is 0.6 from x = 2 and 0.4 from x = 3,
    // so position 4 wins.
    auto series = MakeChromatogramData({1.0, 2.0, 2.0, 3.0}, {5, 6, 7, 8});
    const FindCase cases[] = {
        // mode 0: last x <= value, 0 when none
        {0.5, 0, 0},
        {1.0, 0, 1},
        {1.5, 0, 1},
        {2.0, 0, 3},
        {3.0, 0, 4},
        {9.0, 0, 4},
        // mode 2: first x >= value, count + 1 when none
        {0.5, 2, 1},
        {1.0, 2, 1},
        {1.5, 2, 2},
        {2.0, 2, 2},
        {3.0, 2, 4},
        {3.5, 2, 5},
        // mode 1: nearest, the lower position on a tie
        {-4.0, 1, 1},
        {1.4, 1, 1},
        {1.5, 1, 1},
        {1.6, 1, 2},
        {2.0, 1, 2},
        {2.6, 1, 4},
        {9.0, 1, 4},
    };
    for (const auto& c : cases) {
        // No search can return -7, so a call that leaves index unset fails the comparison.
        int32_t index = -7;
        series->FindIndexOfX(c.x, c.mode, index);
        EXPECT_EQ(index, c.expected) << "x " << c.x << " mode " << c.mode;
    }
}

// With no points, modes 0 and 1 report 0, and mode 2 reports count + 1, which is 1. A caller
// therefore has to check the result before using it as a position.
TEST(FindIndexOfX, EmptySeriesAndBadArguments) {
    auto empty = MakeChromatogramData({}, {});
    int32_t index = -7;
    empty->FindIndexOfX(1.0, 0, index);
    EXPECT_EQ(index, 0);
    empty->FindIndexOfX(1.0, 2, index);
    EXPECT_EQ(index, 1);
    empty->FindIndexOfX(1.0, 1, index);
    EXPECT_EQ(index, 0);
    EXPECT_SCRIPT_ERROR(empty->FindIndexOfX(1.0, 3, index), 5,
                        "Invalid procedure call or argument: FindIndexOfX mode 3 (the modes are 0, 1 and 2)");
    // NaN compares false with every number, so no position would be meaningful; the call reports
    // an error instead.
    EXPECT_SCRIPT_ERROR_NUMBER(empty->FindIndexOfX(std::nan(""), 0, index), 5);
}

// A range of x with the positions expected for the smallest and the largest y; 0 stands for no
// point found.
struct MinMaxCase {
    double x1, x2;
    int32_t min, max;
};

TEST(FindMinMax, RangesTiesSinglePointAndNoPoint) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // The value 1 occurs at positions 3 and 5 and the value 9 at 2 and 4, to test ties. The last
    // point has a NaN y and must not be chosen, nor disturb the comparison of the others.
    auto series = MakeChromatogramData({1, 2, 3, 4, 5, 6}, {4, 9, 1, 9, 1, nan});
    const MinMaxCase cases[] = {
        {1, 6, 3, 2},      // ties: the first smallest (3) and the first largest (2)
        {3.5, 4.5, 4, 4},  // a single point is both
        {2, 2, 2, 2},      // bounds are inclusive
        {6, 6, 0, 0},      // only a NaN y: nothing qualifies
        {6.5, 9, 0, 0},    // after the last point
        {0, 0.5, 0, 0},    // before the first
        {4, 2, 0, 0},      // reversed bounds select nothing
    };
    for (const auto& c : cases) {
        int32_t minIndex = 77, maxIndex = 77;  // a previous result must not survive
        series->FindMinMax(c.x1, c.x2, minIndex, maxIndex);
        EXPECT_EQ(minIndex, c.min) << "[" << c.x1 << ", " << c.x2 << "]";
        EXPECT_EQ(maxIndex, c.max) << "[" << c.x1 << ", " << c.x2 << "]";
    }
}

// Valid positions are 1 to the number of points. Both ends are tried, 0 and 4 on a series of
// three, and the message names the method and the position asked for.
TEST(DataSeries, PositionsOutsideTheSeriesFailWithSubscriptOutOfRange) {
    auto series = MakeChromatogramData({1, 2, 3}, {10, 20, 30});
    EXPECT_SCRIPT_ERROR(series->XValue(0), 9, "Subscript out of range: XValue(0) of a series of 3 points");
    EXPECT_SCRIPT_ERROR(series->YValue(4), 9, "Subscript out of range: YValue(4) of a series of 3 points");
    EXPECT_SCRIPT_ERROR(series->SetYValue(-1, 5), 9, "Subscript out of range: SetYValue(-1) of a series of 3 points");
    auto empty = MakeChromatogramData({}, {});
    EXPECT_SCRIPT_ERROR_NUMBER(empty->XValue(1), 9);

    // The last position is still valid, and setting y leaves x alone.
    series->SetYValue(3, 99);
    EXPECT_EQ(series->XValue(3), 3);
    EXPECT_EQ(series->YValue(3), 99);
}

TEST(MakeChromatogramData, RefusesArraysThatAreNotASeries) {
    // Both arrays need the same length, and x must not decrease, because the searches rely on that
    // order. Equal neighbours are allowed, as the series with 2.0 twice shows. The message counts
    // points from 1.
    EXPECT_SCRIPT_ERROR(MakeChromatogramData({1, 2}, {1}), 5,
                        "Invalid procedure call or argument: MakeChromatogramData: 2 x values but 1 y values");
    EXPECT_SCRIPT_ERROR(MakeChromatogramData({1, 3, 2}, {1, 1, 1}), 5,
                        "Invalid procedure call or argument: MakeChromatogramData: x of point 3 (2) is below that "
                        "of point 2 (3)");
}

// Installs the small test file before each test and clears the data cache after it, so no test
// depends on what an earlier one loaded. Samples, periods and experiments are numbered from 1.
class ChromatogramLoad : public testing::Test {
protected:
    void SetUp() override { testfile::Install(); }
    void TearDown() override { halvorin::data::ClearCache(); }

    // The file has to be set first; a load without one is an error.
    Ref<ChromatogramDataObject> Loaded(int32_t sample, int32_t period, int32_t experiment) {
        auto data = MakeObject<ChromatogramDataObject>();
        data->SetDataFile(testfile::kTestPath);
        data->LoadTotalIonChromatogram(sample, period, experiment);
        return data;
    }
    // The title is not read from the data directly: a TraceObject built around the data produces
    // it from the source of the series.
    static std::string TitleOf(const Ref<ChromatogramDataObject>& data) {
        return MakeObject<halvorin::objects::TraceObject>(data)->TitleText();
    }
};

TEST_F(ChromatogramLoad, TicOfOneExperimentAndOfAll) {
    auto one = Loaded(1, 1, 1);
    EXPECT_EQ(Xs(*one), (std::vector<double>{1.0, 2.0}));
    EXPECT_EQ(Ys(*one), (std::vector<double>{80, 60}));
    EXPECT_EQ(one->SampleNumber(), 1);
    EXPECT_EQ(one->PeriodNumber(), 1);
    EXPECT_EQ(one->ExperimentNumber(), 1);
    EXPECT_EQ(one->DataFileInfo()->PathName(), testfile::kTestPath);
    EXPECT_EQ(TitleOf(one), "TIC from Sample 1 (Blank) of " + testfile::kTestName);

    // Passing -1 for period and experiment selects all of them. The points of both experiments are
    // then merged by time: 1.0 and 2.0 come from experiment 1, 1.5 and 2.5 from experiment 2.
    auto all = Loaded(1, -1, -1);
    EXPECT_EQ(Xs(*all), (std::vector<double>{1.0, 1.5, 2.0, 2.5}));
    EXPECT_EQ(Ys(*all), (std::vector<double>{80, 5, 60, 3}));
    EXPECT_EQ(all->PeriodNumber(), -1);
    EXPECT_EQ(all->ExperimentNumber(), -1);

    auto second = Loaded(2, 1, 1);
    EXPECT_EQ(Ys(*second), (std::vector<double>{7}));
    EXPECT_EQ(TitleOf(second), "TIC from Sample 2 (Run 2) of " + testfile::kTestName);
}

TEST_F(ChromatogramLoad, ValuesThatDoNotExistAreNamedAndLeaveTheDataAsItWas) {
    // Starts from a good load of experiment 2, so that the checks at the end can tell whether a
    // failed load changed the points or the experiment number.
    auto data = Loaded(1, 1, 2);
    const std::string file = "'" + testfile::kTestName + "'";
    EXPECT_SCRIPT_ERROR(data->LoadTotalIonChromatogram(3, 1, 1), herr::NoSuchSample,
                        "Sample 3 does not exist in " + file + " (it has 2 samples)");
    EXPECT_SCRIPT_ERROR(data->LoadTotalIonChromatogram(1, 2, 1), herr::NoSuchPeriod,
                        "Period 2 does not exist in sample 1 of " + file + " (it has 1 period)");
    // The limit belongs to the sample: experiment 2 exists in sample 1 but not in sample 2.
    EXPECT_SCRIPT_ERROR(data->LoadTotalIonChromatogram(2, 1, 2), herr::NoSuchExperiment,
                        "Experiment 2 does not exist in sample 2 of " + file + " (it has 1 experiment)");
    // 0 is refused like any other number that does not exist; it does not mean all experiments, as
    // -1 does.
    EXPECT_SCRIPT_ERROR(data->LoadTotalIonChromatogram(1, 1, 0), herr::NoSuchExperiment,
                        "Experiment 0 does not exist in sample 1 of " + file + " (it has 2 experiments)");
    EXPECT_EQ(Ys(*data), (std::vector<double>{5, 3}));
    EXPECT_EQ(data->ExperimentNumber(), 2);
}

TEST_F(ChromatogramLoad, WithoutAFileOrWithAPathThatCannotBeOpened) {
    auto data = MakeObject<ChromatogramDataObject>();
    EXPECT_SCRIPT_ERROR(data->LoadTotalIonChromatogram(1, 1, 1), herr::NoDataFile,
                        "No data file is set: call SetDataFile before LoadTotalIonChromatogram");
    EXPECT_FALSE(data->DataFileInfo());  // data of no file have no descriptor

    // Written out by hand because the message ends with a reason that is not fixed here. Calling
    // rfind with position 0 matches at the start alone, so a result of 0 means the description
    // begins with the given text.
    try {
        data->SetDataFile("/no/such/folder/run.mzML");
        ADD_FAILURE() << "opened a file that does not exist";
    } catch (const platform::ScriptError& e) {
        EXPECT_EQ(e.Number(), herr::DataFileNotOpened);
        EXPECT_EQ(e.Description().rfind("Cannot open data file '/no/such/folder/run.mzML': ", 0), 0u)
            << e.Description();
    }
}

TEST_F(ChromatogramLoad, AdcTraceByChannelIndex) {
    auto data = MakeObject<ChromatogramDataObject>();
    data->SetDataFile(testfile::kTestPath);
    // The channel is an index from 0, unlike the sample, which is numbered from 1. The middle
    // argument has to be 0.
    data->LoadAdcTrace(1, 0, 0);
    EXPECT_EQ(Xs(*data), (std::vector<double>{1.0, 1.5, 2.0}));
    EXPECT_EQ(Ys(*data), (std::vector<double>{0.1, 0.5, 0.2}));
    EXPECT_EQ(data->Origin().kind, halvorin::objects::SeriesKind::Analog);

    const std::string file = "'" + testfile::kTestName + "'";
    EXPECT_SCRIPT_ERROR(
        data->LoadAdcTrace(1, 0, 1), herr::NoSuchChannel,
        "ADC channel index 1 does not exist in sample 1 of " + file + " (it has 1 channel, indexes 0 to 0)");
    EXPECT_SCRIPT_ERROR(data->LoadAdcTrace(2, 0, 0), herr::NoSuchChannel,
                        "ADC channel index 0 does not exist in sample 2 of " + file + " (it has no analog channels)");
    EXPECT_SCRIPT_ERROR(
        data->LoadAdcTrace(1, 0, -1), herr::NoSuchChannel,
        "ADC channel index -1 does not exist in sample 1 of " + file + " (it has 1 channel, indexes 0 to 0)");
    EXPECT_SCRIPT_ERROR(data->LoadAdcTrace(1, 2, 0), 5,
                        "Invalid procedure call or argument: LoadAdcTrace: the second argument must be 0, not 2");
    // The four failed calls above left the points of the first load in place.
    EXPECT_EQ(Ys(*data), (std::vector<double>{0.1, 0.5, 0.2}));
}

// A data series that is not one of this host's.
class ForeignSeries : public platform::Object<host::DataSeries> {
public:
    // The bodies do the least that compiles. What matters is the type: a valid host::DataSeries
    // that AssignSeries does not recognise as its own.
    int32_t PointCount() override { return 0; }
    double XValue(int32_t) override { return 0; }
    double YValue(int32_t) override { return 0; }
    void SetYValue(int32_t, double) override {}
    void FindMinMax(double, double, int32_t&, int32_t&) override {}
    void FindIndexOfX(double, int32_t, int32_t&) override {}
    Ref<host::DataSeries> CloneSeries() override { return {}; }
};

TEST_F(ChromatogramLoad, AssignSeriesTakesThePointsAndKeepsTheTitle) {
    auto tic = Loaded(1, 1, 1);
    auto xic = MakeChromatogramData({1.0, 1.5}, {3, 4});
    // The assigned series belongs to no file, yet the title and sample number stay those of the
    // first load: points are replaced, the source is not.
    tic->AssignSeries(xic);
    EXPECT_EQ(Xs(*tic), (std::vector<double>{1.0, 1.5}));
    EXPECT_EQ(Ys(*tic), (std::vector<double>{3, 4}));
    EXPECT_EQ(TitleOf(tic), "TIC from Sample 1 (Blank) of " + testfile::kTestName);
    EXPECT_EQ(tic->SampleNumber(), 1);

    xic->SetYValue(1, 100);  // a copy, not shared points
    EXPECT_EQ(tic->YValue(1), 3);

    // An empty reference and a series of a foreign type are told apart: error 91 for the first, 13
    // for the second.
    EXPECT_SCRIPT_ERROR(tic->AssignSeries({}), 91, "Object variable not set: AssignSeries was given no series");
    EXPECT_SCRIPT_ERROR(tic->AssignSeries(MakeObject<ForeignSeries>()), 13,
                        "Type mismatch: AssignSeries needs a data series of this host");
    // Assigning a series to itself must keep its points, so they must not be cleared before they
    // are read.
    tic->AssignSeries(tic);
    EXPECT_EQ(Ys(*tic), (std::vector<double>{3, 4}));
}

TEST_F(ChromatogramLoad, CloneSeriesIsAnIndependentCopyWithTheSameSource) {
    auto tic = Loaded(1, 1, 1);
    Ref<host::ChromatogramData> clone = tic->CloneSeries().As<host::ChromatogramData>();
    clone->SetYValue(1, 0);
    EXPECT_EQ(tic->YValue(1), 80);
    EXPECT_EQ(Xs(*clone), Xs(*tic));
    EXPECT_EQ(clone->SampleNumber(), 1);
    EXPECT_EQ(clone->ExperimentNumber(), 1);
    EXPECT_EQ(clone->DataFileInfo()->PathName(), testfile::kTestPath);
    // Without the file copied into the clone this would throw the error for no data file and fail
    // the test.
    clone->LoadTotalIonChromatogram(2, 1, 1);  // the file binding came along

    auto spectrum = MakeObject<SpectrumDataObject>();
    spectrum->SetDataFile(testfile::kTestPath);
    spectrum->LoadSpectrum(1, 1, 1, 60, 60);
    // The clone is returned as a plain series but must still be a spectrum underneath, with the
    // points of the scan at 60 s.
    auto spectrumClone = spectrum->CloneSeries();
    EXPECT_TRUE(spectrumClone.TryAs<host::SpectrumData>());
    EXPECT_EQ(Ys(*spectrumClone), (std::vector<double>{10, 50, 20}));
}

// The time is in seconds, while chromatogram x values are in minutes: the scan at 60 s is the
// point at 1.0.
struct SpectrumCase {
    int32_t experiment;
    float seconds;
    std::vector<double> mz;
};

TEST_F(ChromatogramLoad, SpectrumNearestToTheStartTime) {
    auto spectrum = MakeObject<SpectrumDataObject>();
    spectrum->SetDataFile(testfile::kTestPath);
    // Experiment 1 has scans at 60 s and 120 s. For 100 s the distances are 40 and 20, so the
    // later one is taken; for 90 s both are 30 and the earlier one wins. For 95 s over all
    // experiments, the scan at 90 s is 5 away.
    const SpectrumCase cases[] = {
        {1, 60, {100, 200, 300}},  // exact
        {1, 100, {100, 200}},      // 120 s is nearer than 60 s
        {1, 90, {100, 200, 300}},  // half way: the earlier scan
        {1, 0, {100, 200, 300}},   // before the first
        {2, 1000, {150, 250}},     // after the last
        {-1, 95, {150}},           // all experiments: the 90 s scan
    };
    for (const auto& c : cases) {
        // The same object is loaded again each time, so a load has to replace the earlier points
        // and not add to them. Start and end time are equal to ask for a single moment.
        spectrum->LoadSpectrum(1, 1, c.experiment, c.seconds, c.seconds);
        EXPECT_EQ(Xs(*spectrum), c.mz) << "experiment " << c.experiment << " at " << c.seconds << " s";
    }
    int32_t minIndex = 0, maxIndex = 0;
    // This scan has two points of equal intensity, which makes it the tie case for FindMinMax. Its
    // points are also what the failed loads below must leave in place.
    spectrum->LoadSpectrum(1, 1, 1, 120, 120);
    spectrum->FindMinMax(100, 300, minIndex, maxIndex);
    EXPECT_EQ(maxIndex, 1);  // equal intensities: the first

    EXPECT_SCRIPT_ERROR(
        spectrum->LoadSpectrum(1, 1, 3, 60, 60), herr::NoSuchExperiment,
        "Experiment 3 does not exist in sample 1 of '" + testfile::kTestName + "' (it has 2 experiments)");
    EXPECT_SCRIPT_ERROR_NUMBER(spectrum->LoadSpectrum(9, 1, 1, 60, 60), herr::NoSuchSample);
    EXPECT_EQ(Xs(*spectrum), (std::vector<double>{100, 200}));  // the failed loads changed nothing
}

}  // namespace
