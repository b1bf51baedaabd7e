/*
 * Gives the mzML code compile-time names for the vocabulary terms it matches when reading and
 * emits when writing, so that a mistyped name fails to compile instead of silently matching
 * nothing. Each constant is a string_view of a literal: it allocates nothing, stays valid for the
 * life of the program and compares by its characters. MS: accessions belong to the PSI-MS
 * vocabulary, UO: ones to the Units Ontology. A constant can be renamed freely, but its value is
 * what stands in files and must stay exactly as the vocabulary has it.
 */
#pragma once
// The controlled-vocabulary accessions the mzML reader and writer use, named once.
#include <string_view>

namespace halvorin::data::cv {

// Spectrum kind and description.
constexpr std::string_view kMsLevel = "MS:1000511";
// The kind is told by which term is present, while kMsLevel carries the level as its value.
constexpr std::string_view kMs1Spectrum = "MS:1000579";
constexpr std::string_view kMsnSpectrum = "MS:1000580";
constexpr std::string_view kMassSpectrum = "MS:1000294";
constexpr std::string_view kConstantNeutralGainSpectrum = "MS:1000325";
constexpr std::string_view kConstantNeutralLossSpectrum = "MS:1000326";
constexpr std::string_view kAbsorptionSpectrum = "MS:1000806";  // spectra that are not mass spectra
constexpr std::string_view kEmissionSpectrum = "MS:1000807";
constexpr std::string_view kElectromagneticRadiationSpectrum = "MS:1000804";
// The data model keeps this choice as one character, Experiment::polarity: '+', '-', or 0 when
// unknown.
constexpr std::string_view kPositiveScan = "MS:1000130";
constexpr std::string_view kNegativeScan = "MS:1000129";
constexpr std::string_view kCentroidSpectrum = "MS:1000127";
constexpr std::string_view kProfileSpectrum = "MS:1000128";
constexpr std::string_view kFilterString = "MS:1000512";
// The number needs its unit term to mean anything: 1.5 with kMinute is 90 in ScanInfo::rtSeconds.
constexpr std::string_view kScanStartTime = "MS:1000016";
constexpr std::string_view kScanWindowLowerLimit = "MS:1000501";
constexpr std::string_view kScanWindowUpperLimit = "MS:1000500";

// Binary data arrays: number type, compression, what the array holds.
constexpr std::string_view k32BitFloat = "MS:1000521";
constexpr std::string_view k64BitFloat = "MS:1000523";
constexpr std::string_view k32BitInteger = "MS:1000519";
constexpr std::string_view k64BitInteger = "MS:1000522";
constexpr std::string_view k16BitFloat = "MS:1000520";
constexpr std::string_view kZlibCompression = "MS:1000574";
constexpr std::string_view kNoCompression = "MS:1000576";
constexpr std::string_view kNumpressLinear = "MS:1002312";
constexpr std::string_view kNumpressPic = "MS:1002313";
constexpr std::string_view kNumpressSlof = "MS:1002314";
// One term for two steps: Numpress first, then zlib over its bytes, so decoding inflates before it
// unpacks. In ArrayEncoding this is numpress = Linear together with zlib = true.
constexpr std::string_view kNumpressLinearZlib = "MS:1002746";
constexpr std::string_view kNumpressPicZlib = "MS:1002747";
constexpr std::string_view kNumpressSlofZlib = "MS:1002748";
constexpr std::string_view kMzArray = "MS:1000514";
constexpr std::string_view kIntensityArray = "MS:1000515";
constexpr std::string_view kTimeArray = "MS:1000595";

// Chromatogram types of the ion current family; every other type is an analog channel.
constexpr std::string_view kTotalIonCurrentChromatogram = "MS:1000235";
constexpr std::string_view kSelectedIonCurrentChromatogram = "MS:1000627";
constexpr std::string_view kBasePeakChromatogram = "MS:1000628";
constexpr std::string_view kIonCurrentChromatogram = "MS:1000810";
constexpr std::string_view kSelectedIonMonitoringChromatogram = "MS:1001472";
constexpr std::string_view kSelectedReactionMonitoringChromatogram = "MS:1001473";
constexpr std::string_view kConsecutiveReactionMonitoringChromatogram = "MS:1001474";
constexpr std::string_view kAbsorptionChromatogram = "MS:1000812";

// Units.
constexpr std::string_view kSecond = "UO:0000010";
constexpr std::string_view kMinute = "UO:0000031";
constexpr std::string_view kMillisecond = "UO:0000028";
// Units are not all UO: terms, as m/z and detector counts have MS: accessions. This one is the
// unit of a value; kMzArray is the kind of an array.
constexpr std::string_view kMz = "MS:1000040";
constexpr std::string_view kNumberOfDetectorCounts = "MS:1000131";

// Written by the demo's writer: file and instrument description, spectrum summaries, precursors.
constexpr std::string_view kScanNumberOnlyNativeIdFormat = "MS:1000776";
constexpr std::string_view kMzmlFormat = "MS:1000584";
constexpr std::string_view kCustomUnreleasedSoftwareTool = "MS:1000799";
constexpr std::string_view kInstrumentModel = "MS:1000031";
constexpr std::string_view kElectrosprayIonization = "MS:1000073";
constexpr std::string_view kTimeOfFlight = "MS:1000084";
constexpr std::string_view kMicrochannelPlateDetector = "MS:1000114";
constexpr std::string_view kConversionToMzml = "MS:1000544";
constexpr std::string_view kBasePeakMz = "MS:1000504";
constexpr std::string_view kBasePeakIntensity = "MS:1000505";
constexpr std::string_view kLowestObservedMz = "MS:1000528";
constexpr std::string_view kHighestObservedMz = "MS:1000527";
// A value summarising one spectrum; kTotalIonCurrentChromatogram marks a whole trace over time.
constexpr std::string_view kTotalIonCurrent = "MS:1000285";
constexpr std::string_view kNoCombination = "MS:1000795";
constexpr std::string_view kIsolationWindowTargetMz = "MS:1000827";
// Both offsets are distances from the target, not limits: target 500 with lower 1 and upper 2
// covers m/z 499 to 502.
constexpr std::string_view kIsolationWindowLowerOffset = "MS:1000828";
constexpr std::string_view kIsolationWindowUpperOffset = "MS:1000829";
constexpr std::string_view kSelectedIonMz = "MS:1000744";
constexpr std::string_view kChargeState = "MS:1000041";
constexpr std::string_view kPeakIntensity = "MS:1000042";
constexpr std::string_view kCollisionInducedDissociation = "MS:1000133";
constexpr std::string_view kCollisionEnergy = "MS:1000045";
constexpr std::string_view kElectronvolt = "UO:0000266";
constexpr std::string_view kAbsorbanceUnit = "UO:0000269";

}  // namespace halvorin::data::cv
