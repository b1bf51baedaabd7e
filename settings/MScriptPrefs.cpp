#include "settings/MScriptPrefs.h"

#include <string>

#include "platform/Regional.h"
#include "platform/ScriptError.h"
#include "platform/Store.h"

namespace pelmorix {

namespace {

using platform::Bool16;
using platform::InvokeKind;
using platform::Member;
using platform::Variant;
using platform::VarType;

// Store keys, in the order the values are read and written.
constexpr std::string_view MassTolKey = "Mass Tolerance";
constexpr std::string_view MinMassKey = "Start Mass";
constexpr std::string_view MaxMassKey = "Stop Mass";
constexpr std::string_view ThresholdKey = "Threshold (counts)";
constexpr std::string_view UseAdcKey = "Overlay ADC";
constexpr std::string_view AdcChannelKey = "ADC Channel";

std::string ReadSetting(std::string_view key, std::string_view defaultText) {
    return platform::ReadSetting(SettingsApplication, SettingsSection, key, defaultText);
}

void WriteSetting(std::string_view key, const std::string& text) {
    platform::WriteSetting(SettingsApplication, SettingsSection, key, text);
}

// A stored text the conversions refuse keeps its number; the description says which setting holds what,
// since the user has to find and correct it by hand.
template <class Convert>
auto ConvertStored(std::string_view key, const std::string& text, Convert convert) {
    try {
        return convert(text);
    } catch (const platform::ScriptError& e) {
        throw platform::ScriptError(e.Number(), e.Description() + ": the setting \"" + std::string(key) + "\" of " +
                                                    std::string(SettingsApplication) + " / " +
                                                    std::string(SettingsSection) + " holds \"" + text + "\"");
    }
}

// An absent key stands for its default number, written in the user's own format: the period of a fixed
// default text would not read back under a comma decimal separator.
double ReadDouble(std::string_view key, double defaultValue) {
    return ConvertStored(key, ReadSetting(key, platform::DoubleToText(defaultValue)),
                         [](const std::string& t) { return platform::TextToDouble(t); });
}

int32_t ReadInt32(std::string_view key, int32_t defaultValue) {
    return ConvertStored(key, ReadSetting(key, platform::IntegerToText(defaultValue)),
                         [](const std::string& t) { return platform::TextToInt32(t); });
}

// The get and the put of one property, under one name and one id.
template <class T>
void Property(std::vector<Member<MScriptPrefs>>& members, const std::string& name, int32_t dispId, VarType type,
              const char* paramName, T (MScriptPrefs::*get)(), void (MScriptPrefs::*put)(const T&)) {
    members.push_back({{name, dispId, InvokeKind::PropertyGet, type, {}},
                       [get](MScriptPrefs& self, std::span<const Variant>) { return Variant((self.*get)()); }});
    members.push_back({{name, dispId, InvokeKind::PropertyPut, VarType::Empty, {{paramName, type, true}}},
                       [put](MScriptPrefs& self, std::span<const Variant> args) {
                           (self.*put)(std::get<T>(args[0].Value()));
                           return Variant();
                       }});
}

}  // namespace

const platform::DispatchTable<MScriptPrefs>& MScriptPrefs::Table() {
    static const platform::DispatchTable<MScriptPrefs> table = [] {
        std::vector<Member<MScriptPrefs>> members;
        members.push_back(platform::MethodMember("SavePrefs", dispid::SavePrefs, &MScriptPrefs::SavePrefs));
        Property<Bool16>(members, "UseADC", dispid::UseADC, VarType::Bool, "doUse", &MScriptPrefs::UseADC,
                         &MScriptPrefs::UseADC);
        Property<double>(members, "massTol", dispid::MassTol, VarType::Double, "aNum", &MScriptPrefs::massTol,
                         &MScriptPrefs::massTol);
        Property<double>(members, "BPCThreshold", dispid::BPCThreshold, VarType::Double, "aNum",
                         &MScriptPrefs::BPCThreshold, &MScriptPrefs::BPCThreshold);
        Property<double>(members, "MinMass", dispid::MinMass, VarType::Double, "aNum", &MScriptPrefs::MinMass,
                         &MScriptPrefs::MinMass);
        Property<double>(members, "MaxMass", dispid::MaxMass, VarType::Double, "aNum", &MScriptPrefs::MaxMass,
                         &MScriptPrefs::MaxMass);
        Property<int16_t>(members, "ADCChannel", dispid::ADCChannel, VarType::Int16, "aNum", &MScriptPrefs::ADCChannel,
                          &MScriptPrefs::ADCChannel);
        return platform::DispatchTable<MScriptPrefs>({"_MScriptPrefs", MScriptPrefsInterfaceId, {}}, std::move(members),
                                                     std::string(MScriptPrefsProgId));
    }();
    return table;
}

platform::Ref<MScriptPrefs> MScriptPrefs::Create() {
    platform::Ref<MScriptPrefs> prefs = platform::MakeObject<MScriptPrefs>(Token{});
    prefs->LoadPrefs();  // on failure the reference goes and the object with it
    return prefs;
}

const platform::InterfaceDescription& MScriptPrefs::Description() {
    return Table().Interface();
}

// Whatever the store holds is taken as it is: the checks belong to the puts only.
void MScriptPrefs::LoadPrefs() {
    massTol_ = ReadDouble(MassTolKey, 0.5);
    minMass_ = ReadDouble(MinMassKey, 100);
    maxMass_ = ReadDouble(MaxMassKey, 1000);
    bpcThreshold_ = ReadDouble(ThresholdKey, 10);
    useAdc_ = FlagToBool(ReadInt32(UseAdcKey, 0));
    adcChannel_ = ReadInt32(AdcChannelKey, 1);
}

// Key by key: a failing write stops here with the earlier keys already written.
void MScriptPrefs::SavePrefs() {
    WriteSetting(MassTolKey, platform::DoubleToText(massTol_));
    WriteSetting(MinMassKey, platform::DoubleToText(minMass_));
    WriteSetting(MaxMassKey, platform::DoubleToText(maxMass_));
    WriteSetting(ThresholdKey, platform::DoubleToText(bpcThreshold_));
    WriteSetting(UseAdcKey, platform::IntegerToText(BoolToFlag(useAdc_)));
    WriteSetting(AdcChannelKey, platform::IntegerToText(adcChannel_));
}

void MScriptPrefs::BPCThreshold(const double& aNum) {
    // Written so that NaN fails as well.
    if (!(aNum >= 1)) throw platform::ScriptError(34, "The intensity threshold must be set to 1 count or more.");
    bpcThreshold_ = aNum;
}

void MScriptPrefs::MaxMass(const double& aNum) {
    if (!(aNum > minMass_)) throw platform::ScriptError(14, "The stop mass must be higher than the start mass.");
    maxMass_ = aNum;
}

int16_t MScriptPrefs::ADCChannel() {
    if (adcChannel_ < INT16_MIN || adcChannel_ > INT16_MAX) platform::RaiseStandard(platform::errors::Overflow);
    return static_cast<int16_t>(adcChannel_);
}

void MScriptPrefs::ADCChannel(const int16_t& aNum) {
    if (aNum < 1 || aNum > 16)
        throw platform::ScriptError(55, "The valid ADC channel number is a number from 1 to 16.");
    adcChannel_ = aNum;
}

}  // namespace pelmorix
