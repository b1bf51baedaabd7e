/*
 * Turns a time selection in a chromatogram into a pane of extracted ion chromatograms (XICs), one
 * for each distinct base peak mass. Create attaches to the running host, and DoIt then runs the
 * steps in a fixed order: PrepareSource reads the selection and opens the overlay pane,
 * CollectBasePeaks gathers masses scan by scan, GetXIC turns them into mass ranges and traces, and
 * ProcessXICs labels the peaks and may add the analog trace. The steps hand their results on
 * through run_, so each depends on the ones before it.
 */
#include "processing/MAnProcessing.h"

#include <cmath>
#include <limits>
#include <new>

#include "host/Identifiers.h"
#include "platform/Creation.h"
#include "platform/Forms.h"
#include "platform/MessageQueue.h"
#include "platform/Regional.h"

namespace pelmorix {

using platform::Ref;
using platform::ScriptError;
namespace errors = platform::errors;

namespace {

constexpr int32_t ScriptOnlyFromExplore = 334;
constexpr const char* ScriptOnlyFromExploreText =
    "Script processing can be started only from the Halvorin Nilo Explore module.";
constexpr int32_t NoSelection = 88;
constexpr const char* NoSelectionText = "Please make a selection in the chromatogram and start the script again.";
constexpr int32_t NotSingleExperiment = 33;
constexpr const char* NotSingleExperimentText =
    "The script can be called from a single-period single-experiment MS chromatogram.";
// Shares number 33 with NotSingleExperiment, so only the text tells the two failures apart.
constexpr int32_t NoBasePeaks = 33;
constexpr const char* NoBasePeaksText =
    "No base peaks were found. Please adjust the intensity threshold and start agin.";

constexpr const char* BasePeakMessage = "Getting base peak masses";

// Anything else a host call may throw still travels as a ScriptError with a number and a text.

int16_t NarrowTo16(int32_t value) {
    // Raises instead of wrapping: 40000 would otherwise become -25536 and pass for a valid count
    // or number.
    if (value < std::numeric_limits<int16_t>::min() || value > std::numeric_limits<int16_t>::max())
        platform::RaiseStandard(errors::Overflow);
    return static_cast<int16_t>(value);
}

// The texts stand exactly as users and their scripts know them, "an 'Halvorin'" included.
ScriptError TranslateSourceError(const ScriptError& e) {
    // Only these three numbers are reworded. Others, such as the 88 and 33 thrown by
    // PrepareSourceMain, keep their number and text.
    switch (e.Number()) {
        case errors::TypeMismatch: return ScriptError(2, "Check the data you entered!");
        case errors::ObjectNotSet: return ScriptError(3, "Application cannot be started without data file!");
        case errors::CannotCreateObject: return ScriptError(1, "Application cannot be started without an 'Halvorin'!");
        default: return e;
    }
}

// The first rule of the XIC step: failures numbered 13 or lower (negative ones too) are skipped.
template <class Action>
void SkippingMinorFailures(Action&& action) {
    // Each call guards one action, so a skipped failure does not stop the statements after it.
    // Whatever the action had changed before it failed stays changed, and its target variable
    // otherwise keeps its earlier value.
    try {
        action();
    } catch (...) {
        ScriptError e = platform::ToScriptError(std::current_exception());
        if (e.Number() > errors::TypeMismatch) throw e;
    }
}

void Pump() {
    platform::PumpMessages();
}

// VB-style Left/Mid on the title: a negative length is an invalid argument.
std::string LeftOf(const std::string& text, int32_t length) {
    if (length < 0) platform::RaiseStandard(errors::InvalidArgument);
    // A length beyond the end is cut to the whole text, as Left does.
    return text.substr(0, std::min<size_t>(text.size(), static_cast<size_t>(length)));
}

}  // namespace

Ref<MAnProcessing> MAnProcessing::Create() {
    Ref<MAnProcessing> run = platform::MakeObject<MAnProcessing>();
    try {
        // Attaches to a host that is already running and does not start one. A missing host, a
        // wrong interface and a missing workspace all end as the same error 334.
        run->run_.hostApp = platform::GetActiveObject(host::progid::Application).As<host::HostApplication>();
        run->run_.workspace = run->run_.hostApp->Workspace();
        if (!run->run_.workspace) platform::RaiseStandard(errors::ObjectNotSet);
    } catch (const std::exception&) {
        run->run_.hostApp.reset();
        run->run_.workspace.reset();
        throw ScriptError(ScriptOnlyFromExplore, ScriptOnlyFromExploreText);
    }
    return run;
}

MAnProcessing::~MAnProcessing() {
    // These references are let go in this order, before the remaining members of run_ are
    // destroyed with the object.
    run_.hostApp.reset();
    run_.workspace.reset();
    run_.prefs.reset();
    run_.fastXic.reset();
    run_.progress.reset();
    run_.sourcePane.reset();
}

host::ProgressWindow& MAnProcessing::Progress() {
    // Created on first use. DoIt's failure handler also comes through here, so if the window could
    // not be created, the handler tries again and that second failure is the one that leaves DoIt.
    if (!run_.progress) run_.progress = platform::CreateObjectAs<host::ProgressWindow>(host::progid::ProgressWindow);
    return *run_.progress;
}

MScriptPrefs& MAnProcessing::Prefs() {
    if (!run_.prefs) run_.prefs = MScriptPrefs::Create();
    return *run_.prefs;
}

host::ChromatogramData& MAnProcessing::AdcData() {
    if (!run_.adcData) run_.adcData = platform::CreateObjectAs<host::ChromatogramData>(host::progid::ChromatogramData);
    return *run_.adcData;
}

MFastXICCls& MAnProcessing::FastXic() {
    // Unlike the accessors above, this one does not create the object, since a fresh one would
    // lack the file and sample settings. It is usable from PrepareSourceMain until ProcessXICs
    // releases it.
    if (!run_.fastXic) platform::RaiseStandard(errors::ObjectNotSet);
    return *run_.fastXic;
}

void MAnProcessing::DoIt() {
    try {
        Progress().ShowProgress(0, "Pelmorix Nilo", BasePeakMessage);
        PrepareSource();
        CollectBasePeaks();
        Progress().UpdateProgress("Getting XIC data", 50, 10);
        // Redrawing is off while traces are added and labelled, and the pane is refreshed once at
        // the end.
        run_.overlayPane->SetUpdatesEnabled(false);
        GetXIC();
        Progress().UpdateProgress("Labelling XIC traces", 80, 10);
        ProcessXICs();
        run_.overlayPane->SetUpdatesEnabled(true);
        run_.overlayPane->RefreshPane();
        Progress().CloseProgress();
    } catch (...) {
        ScriptError failure = platform::ToScriptError(std::current_exception());
        // A failure of the clean-up itself replaces the original one.
        Progress().CloseProgress();
        // paneOpened is the guard here: a failure before the overlay pane exists must not close
        // the user's own pane.
        if (run_.paneOpened) run_.hostApp->ClosePane(run_.hostApp->ActivePane());
        // An abort counts as a normal end: the clean-up above has run and the caller sees no
        // error.
        if (failure.Number() == errors::Abort) return;
        throw failure;
    }
}

void MAnProcessing::PrepareSource() {
    try {
        // The translation covers only this call. PreloadAdc runs after it because it needs the
        // file path and sample number stored there.
        PrepareSourceMain();
    } catch (...) {
        throw TranslateSourceError(platform::ToScriptError(std::current_exception()));
    }
    PreloadAdc();
}

void MAnProcessing::PrepareSourceMain() {
    ProcessingRun& r = run_;
    r.sourcePane = r.hostApp->ActivePane();

    // Checked before Item(1) is asked for, so an empty selection gives the user advice and not a
    // subscript error.
    const int16_t selectionCount = NarrowTo16(r.sourcePane->Selections()->Count());
    if (selectionCount == 0) throw ScriptError(NoSelection, NoSelectionText);

    Ref<host::SelectionRange> firstRange = r.sourcePane->Selections()->Item(1);
    r.selStart = firstRange->RangeStart();
    r.selEnd = firstRange->RangeEnd();

    r.sourceData = r.sourcePane->Traces()->Item(1)->TraceData().As<host::ChromatogramData>();
    // Both ends are rounded inwards, so only scans inside the selection count. With scans at 1.0,
    // 1.1, 1.2 and 1.3 and a selection from 1.05 to 1.25, the run covers 1.1 and 1.2.
    r.sourceData->FindIndexOfX(r.selStart, host::find_mode::FirstAtOrAbove, r.startIndex);
    r.sourceData->FindIndexOfX(r.selEnd, host::find_mode::LastAtOrBelow, r.endIndex);

    r.dataFileInfo = r.sourceData->DataFileInfo();
    r.dataFilePath = r.dataFileInfo->PathName();

    r.sampleNumber = r.sourceData->SampleNumber();
    r.periodNumber = NarrowTo16(r.sourceData->PeriodNumber());
    r.experimentNumber = NarrowTo16(r.sourceData->ExperimentNumber());
    // A value of -1 means the trace does not belong to one single period or experiment. This is
    // tested before the pane is opened, so a refusal leaves the screen as it was.
    if (r.periodNumber == -1 || r.experimentNumber == -1)
        throw ScriptError(NotSingleExperiment, NotSingleExperimentText);

    r.fastXic = MFastXICCls::Create();
    r.fastXic->SetVeskName(r.dataFilePath);
    r.fastXic->SetSNum(r.sampleNumber);
    r.fastXic->SetPNum(r.periodNumber);
    r.fastXic->SetExpNum(r.experimentNumber);

    // The new pane is expected to become the active one, which is how overlayPane is found just
    // below. The source pane's data must therefore be read before this call.
    r.workspace->OpenPaneBelowActive();
    // Set at once, so that a failure in the very next statement already makes DoIt close the pane.
    r.paneOpened = true;
    r.overlayPane = r.hostApp->ActivePane();

    // From here sourceData is the overlay pane's first trace, no longer the user's. It is loaded
    // with the total ion chromatogram, whose title and data GetXIC uses as the pattern for the XIC
    // traces.
    r.sourceData = r.overlayPane->Traces()->Item(1)->TraceData().As<host::ChromatogramData>();
    r.sourceData->LoadTotalIonChromatogram(r.sampleNumber, r.periodNumber, r.experimentNumber);
}

void MAnProcessing::PreloadAdc() {
    // Without the analog trace the run goes on; nothing is shown.
    try {
        if (Prefs().UseADC().value == 0) return;
        AdcData().SetDataFile(run_.dataFilePath);
        // The preference counts channels from 1 and the load call from 0, so channel 1 is passed
        // as 0.
        const int16_t channelIndex = NarrowTo16(int32_t{Prefs().ADCChannel()} - 1);
        AdcData().LoadAdcTrace(run_.sampleNumber, 0, channelIndex);
        // Set only after the load succeeded; ProcessXICs overlays the trace only when this is
        // true.
        run_.adcLoaded = true;
    } catch (const std::exception&) {
        run_.adcLoaded = false;
    }
}

void MAnProcessing::CollectBasePeaks() {
    ProcessingRun& r = run_;
    Ref<host::SpectrumData> spectrum = platform::CreateObjectAs<host::SpectrumData>(host::progid::SpectrumData);
    spectrum->SetDataFile(r.dataFilePath);
    // A separate copy of the total ion chromatogram supplies the scan times. The start and end
    // indexes were found on the source trace, so both must number their scans alike.
    Ref<host::ChromatogramData> chromatogram =
        platform::CreateObjectAs<host::ChromatogramData>(host::progid::ChromatogramData);
    chromatogram->SetDataFile(r.dataFilePath);
    chromatogram->LoadTotalIonChromatogram(r.sampleNumber, r.periodNumber, r.experimentNumber);

    int32_t keptCount = 0;
    const int64_t first = r.startIndex;
    const int64_t last = r.endIndex;
    // The 64-bit counter can step past an end index at the 32-bit maximum without overflowing. If
    // no scan lies inside the selection, the start index is above the end index, the loop does not
    // run, and the error for no base peaks follows.
    for (int64_t i = first; i <= last; ++i) {
        const int32_t position = static_cast<int32_t>(i);
        const double rtMinutes = chromatogram->XValue(position);
        // Scan times are in minutes but LoadSpectrum takes seconds: 1.5 becomes 90. Passing the
        // same time as start and end asks for one scan, not an average over several.
        const float timeSeconds = static_cast<float>(rtMinutes * 60);
        spectrum->LoadSpectrum(r.sampleNumber, r.periodNumber, r.experimentNumber, timeSeconds, timeSeconds);

        const double minMass = Prefs().MinMass();
        const double maxMass = Prefs().MaxMass();
        // Reset per scan: a scan with no point in the window must not inherit the previous scan's position.
        int32_t minIndex = 0;
        int32_t maxIndex = 0;
        spectrum->FindMinMax(minMass, maxMass, minIndex, maxIndex);
        // Positions start at 1, so 0 still means that no point lay in the mass window.
        if (maxIndex > 0) {
            const double mass = spectrum->XValue(maxIndex);
            const double threshold = Prefs().BPCThreshold();
            const double intensity = spectrum->YValue(maxIndex);
            if (intensity > threshold) {
                if (keptCount == 0) {
                    // Replaces the whole list, so masses left from earlier do not mix with this
                    // run's.
                    r.basePeaks.ReplaceWith(mass);
                    keptCount = 1;
                } else {
                    // Compared with kept masses only: the first mass of a group stands for the group.
                    bool duplicate = false;
                    for (int32_t k = 1; k <= keptCount && !duplicate; ++k) {
                        const double kept = r.basePeaks.Item(k);
                        const double lower = kept - Prefs().massTol() / 2;
                        const double upper = kept + Prefs().massTol() / 2;
                        // Both limits are exclusive. With a tolerance of 1 and 500.0 kept, 500.4
                        // is a duplicate, while 499.5 and 500.5 are not. 500.8 is kept too,
                        // although it is close to the dropped 500.4.
                        duplicate = lower < mass && mass < upper;
                    }
                    if (!duplicate) {
                        r.basePeaks.Append(mass);
                        ++keptCount;
                    }
                }
            }
        }

        // A selection of one scan has no span to divide by: it is half way through the whole run.
        const double percent = last == first ? 50.0 : static_cast<double>((i - first) * 50) / (last - first);
        // Collecting fills the first half of the bar: with scans 10 to 14, scan 12 gives 2 * 50 /
        // 4 = 25 percent.
        Progress().UpdateProgress(BasePeakMessage, percent, 10);
    }

    if (keptCount == 0) throw ScriptError(NoBasePeaks, NoBasePeaksText);

    // An exchange sort on purpose: it never swaps equal masses, so masses that compare equal keep the order in
    // which they were found, and the traces keep theirs. The lists are short.
    const int32_t n = keptCount;
    // Each pass carries the largest remaining mass to the end, so n passes are enough. The
    // ascending order fixes which range, XIC and trace share a position.
    for (int32_t pass = 1; pass <= n; ++pass)
        for (int32_t p = 1; p <= n - 1; ++p)
            if (r.basePeaks.Item(p) > r.basePeaks.Item(p + 1)) {
                const double held = r.basePeaks.Item(p);
                r.basePeaks.SetItem(p, r.basePeaks.Item(p + 1));
                r.basePeaks.SetItem(p + 1, held);
            }
}

void MAnProcessing::GetXIC() {
    ProcessingRun& r = run_;
    int32_t count = 0;
    std::vector<double> startAmu;
    std::vector<double> endAmu;
    std::string baseTitle;
    int32_t fromPos = 0;

    SkippingMinorFailures([&] { count = r.basePeaks.Count(); });
    // The guard reads the list even though Count was just read: a list that fails on Item must skip the ranges,
    // and a failing guard counts as held.
    bool loadRanges = true;
    // Item(1) is evaluated before the count, so an empty list raises a subscript error, which is
    // skipped and leaves loadRanges true.
    SkippingMinorFailures([&] { loadRanges = r.basePeaks.Item(1) > 0 && count > 0; });
    if (loadRanges) {
        for (int32_t i = 1; i <= count; ++i) {
            // The limits lie half a tolerance to each side, as in the duplicate test: mass 500
            // with tolerance 1 gives 499.5 to 500.5.
            SkippingMinorFailures([&] { startAmu.push_back(r.basePeaks.Item(i) - Prefs().massTol() / 2); });
            SkippingMinorFailures([&] { endAmu.push_back(r.basePeaks.Item(i) + Prefs().massTol() / 2); });
        }
    }
    const MassList startMasses(std::move(startAmu));
    const MassList endMasses(std::move(endAmu));
    if (loadRanges) {
        // The ranges must be set before UpdateXIC, which works on them, and before ReturnXIC
        // fetches the results by position.
        SkippingMinorFailures([&] { FastXic().SetMassRanges(startMasses, endMasses); });
        SkippingMinorFailures([&] { FastXic().UpdateXIC(true, false, 0); });
    }
    SkippingMinorFailures([&] { baseTitle = r.overlayPane->Traces()->Item(1)->Title()->TitleText(); });
    SkippingMinorFailures([&] {
        if (baseTitle.size() < 2) platform::RaiseStandard(errors::InvalidArgument);
        // Swaps the first two characters, so "TIC: from Sample 1" becomes "XIC: from Sample 1". A
        // title that is too short raises before the assignment and stays unchanged.
        baseTitle = "XI" + baseTitle.substr(2);
    });
    SkippingMinorFailures([&] {
        const size_t at = baseTitle.find("from");
        // Stored as a position from 1, with 0 for not found. In "XIC: from Sample 1" the word is
        // at offset 5, so fromPos is 6.
        fromPos = at == std::string::npos ? 0 : static_cast<int32_t>(at) + 1;
    });

    int32_t pass = 1;
    Ref<host::ChromatogramData> xic;
    // Up to here a pass-1 ReturnXIC failure is skipped like any minor one; from the first use of the XIC on,
    // a failure is shown and ends the step.
    if (count >= 1) SkippingMinorFailures([&] { xic = FastXic().ReturnXIC(1); });
    try {
        for (pass = 1; pass <= count; ++pass) {
            // Pass 1 reuses the trace the pane opened with. Later passes add one each, so the new
            // trace is expected at position pass.
            if (pass > 1) {
                xic = FastXic().ReturnXIC(pass);
                Ref<host::TraceList> traces = r.overlayPane->Traces();
                traces->AddTrace();
                // The new trace first gets its own copy of trace 1's data, so that assigning this
                // pass's XIC below does not write into another trace.
                Ref<host::DataSeries> copy = traces->Item(1)->TraceData().As<host::ChromatogramData>()->CloneSeries();
                traces->Item(pass)->SetTraceData(copy);
            }
            Ref<host::ChromatogramData> data =
                r.overlayPane->Traces()->Item(pass)->TraceData().As<host::ChromatogramData>();
            Pump();
            data->AssignSeries(xic->CloneSeries());
            // Twice on purpose: each pump is a point where the host may redraw and take input, and the number of
            // them per pass is something the host can observe, so it stays as it is.
            Pump();
            Pump();

            int32_t minIndex = 0;
            int32_t maxIndex = 0;
            xic->FindMinMax(r.selStart, r.selEnd, minIndex, maxIndex);
            const double apex = xic->YValue(maxIndex);
            // The highest apex over all XICs within the selection. It later sets the labelling
            // threshold and the height of the analog trace.
            if (apex > r.maxXicIntensity) r.maxXicIntensity = apex;
            Pump();

            // Composed part by part, in order, so the first part that fails is the one reported.
            std::string title = LeftOf(baseTitle, fromPos - 1);
            title += platform::FormatFixed(startMasses.Item(pass), 2);
            title += " to ";
            title += platform::FormatFixed(endMasses.Item(pass), 2);
            title += " amu ";
            title += baseTitle.substr(static_cast<size_t>(fromPos - 1));
            r.overlayPane->Traces()->Item(pass)->Title()->SetTitleText(title);
            r.overlayPane->Traces()->Item(pass)->SetTraceMode(1);
        }
        r.overlayPane->Traces()->Item(1)->SetTraceMode(1);
        Ref<host::XAxis> axis = r.overlayPane->PlotArea()->XAxis();
        axis->SetAxisMinimum(r.selStart);
        r.overlayPane->PlotArea()->XAxis()->SetAxisMaximum(r.selEnd);
    } catch (...) {
        // The failure is shown but not passed on, so DoIt continues with labelling and the traces
        // finished so far stay.
        platform::ShowMessageBox("Pelmorix", platform::ToErrorInfo(std::current_exception()).description);
    }
}

void MAnProcessing::ProcessXICs() {
    ProcessingRun& r = run_;
    r.hostApp->SetActivePane(r.overlayPane);
    // Counted before the analog trace is added, so that one gets no mass label.
    const int32_t traceCount = r.overlayPane->Traces()->Count();
    for (int32_t i = 1; i <= traceCount; ++i) LabelXicTrace(i);
    // Released only after the labelling, because LabelXicTrace reads the mass ranges through
    // FastXic().
    r.fastXic.reset();
    if (Prefs().UseADC().value != 0 && r.adcLoaded) OverlayAdcTrace();
}

// Failures stay inside, so one bad trace does not prevent the labelling of the next.
void MAnProcessing::LabelXicTrace(int32_t position) noexcept {
    ProcessingRun& r = run_;
    try {
        const std::vector<double> range = FastXic().ReturnMassRange(position);
        if (range.size() < 2) return;
        const double centre = (range[1] + range[0]) / 2;
        Ref<host::DataSeries> series = r.overlayPane->Traces()->Item(position)->TraceData();
        Pump();
        int32_t minIndex = 0;
        int32_t apexIndex = 0;
        series->FindMinMax(r.selStart, r.selEnd, minIndex, apexIndex);
        const double apexX = series->XValue(apexIndex);
        const double apexY = series->YValue(apexIndex);
        // Peaks at or below 5 percent of the highest apex get no label. With a highest apex of
        // 2000 the limit is 100: a peak of 150 is labelled at height 157.5, just above its tip,
        // and one of 80 is not.
        const double threshold = 0.05 * r.maxXicIntensity;
        if (apexY > threshold) {
            // Labels are attached to trace 1 whichever trace is being handled; the peak's own
            // coordinates place them.
            r.currentTrace = r.overlayPane->Traces()->Item(1);
            const std::string text = platform::FormatFixed(centre, 1);
            const int32_t labelIndex = r.currentTrace->Labels()->AddLabel(text, apexX, 1.05 * apexY);
            Pump();
            r.currentTrace->Labels()->Item(labelIndex)->SetLabelStyle(1);
            Pump();
        }
        Pump();
    } catch (...) {
        // A trace that cannot be labelled stays unlabelled.
    }
}

// Stretches the analog trace so that its range within the selection runs from 0 to the highest XIC
// apex. A failure here is not swallowed: it reaches DoIt, which closes the pane.
void MAnProcessing::OverlayAdcTrace() {
    ProcessingRun& r = run_;
    host::ChromatogramData& adc = AdcData();
    const int32_t pointCount = adc.PointCount();
    int32_t minIndex = 0;
    int32_t maxIndex = 0;
    adc.FindMinMax(r.selStart, r.selEnd, minIndex, maxIndex);
    const double minY = adc.YValue(minIndex);
    const double maxY = adc.YValue(maxIndex);
    // Division does not raise in C++: a flat trace and a result beyond the double range are checked here.
    const double span = maxY - minY;
    // The two numbers follow Visual Basic, where 0 / 0 is an overflow and any other value divided
    // by 0 a division by zero.
    if (span == 0) platform::RaiseStandard(r.maxXicIntensity == 0 ? errors::Overflow : errors::DivisionByZero);
    const double scale = r.maxXicIntensity / span;
    if (!std::isfinite(scale)) platform::RaiseStandard(errors::Overflow);
    for (int32_t i = 1; i <= pointCount; ++i) {
        // With a minimum of 10, a maximum of 30 and a highest apex of 1000, the scale is 50 and a
        // reading of 20 becomes 500. Points outside the selection are scaled too and may fall
        // below 0 or above the apex.
        const double rescaled = (adc.YValue(i) - minY) * scale;
        if (!std::isfinite(rescaled)) platform::RaiseStandard(errors::Overflow);
        adc.SetYValue(i, rescaled);
    }
    Ref<host::TraceList> traces = r.overlayPane->Traces();
    traces->AddTrace();
    // The added trace is taken to be the last one, after the XIC traces.
    const int32_t last = traces->Count();
    traces->Item(last)->SetTraceData(r.adcData);
}

}  // namespace pelmorix
