#include "settings/MScriptPrefs.h"

#include <string>

#include "platform/ErrorDetail.h"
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

// A stored text the conversions refuse raises their error with its standard text, as every client expects;
// where the text was found, which the user has to correct by hand, is left for the host to show.
template <class Convert>
auto ConvertStored(const platform::Setting& setting, Convert convert) {
    try {
        return convert(setting.text);
    } catch (const platform::ScriptError& e) {
        platform::LeaveErrorDetail(
            e.Number(), "the stored setting \"" + setting.key + "\" holds \"" + setting.text + "\", which " +
                            (e.Number() == platform::errors::Overflow ? "is out of range" : "is not a number") +
                            "; correct or remove it in " +
                            platform::SettingsLocation(SettingsApplication, SettingsSection));
        throw;
    }
}

double ToDouble(const platform::Setting& setting) {
    return ConvertStored(setting, [](const std::string& t) { return platform::TextToDouble(t); });
}

int32_t ToInt32(const platform::Setting& setting) {
    return ConvertStored(setting, [](const std::string& t) { return platform::TextToInt32(t); });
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

// Whatever the store holds is taken as it is: the checks belong to the puts only. The six come from one
// version of the store, never half of another object's save. An absent key stands for its default number,
// written in the user's own format: the period of a fixed default text would not read back under a comma
// decimal separator.
void MScriptPrefs::LoadPrefs() {
    platform::Setting settings[] = {
        {std::string(MassTolKey), platform::DoubleToText(0.5)},
        {std::string(MinMassKey), platform::DoubleToText(100)},
        {std::string(MaxMassKey), platform::DoubleToText(1000)},
        {std::string(ThresholdKey), platform::DoubleToText(10)},
        {std::string(UseAdcKey), platform::IntegerToText(0)},
        {std::string(AdcChannelKey), platform::IntegerToText(1)},
    };
    platform::ReadSettings(SettingsApplication, SettingsSection, settings);
    massTol_ = ToDouble(settings[0]);
    minMass_ = ToDouble(settings[1]);
    maxMass_ = ToDouble(settings[2]);
    bpcThreshold_ = ToDouble(settings[3]);
    useAdc_ = FlagToBool(ToInt32(settings[4]));
    adcChannel_ = ToInt32(settings[5]);
}

// The six values of one save in one write: a failing write leaves all the old texts, and no reader meets a
// mixture of two saves.
void MScriptPrefs::SavePrefs() {
    const platform::Setting settings[] = {
        {std::string(MassTolKey), platform::DoubleToText(massTol_)},
        {std::string(MinMassKey), platform::DoubleToText(minMass_)},
        {std::string(MaxMassKey), platform::DoubleToText(maxMass_)},
        {std::string(ThresholdKey), platform::DoubleToText(bpcThreshold_)},
        {std::string(UseAdcKey), platform::IntegerToText(BoolToFlag(useAdc_))},
        {std::string(AdcChannelKey), platform::IntegerToText(adcChannel_)},
    };
    platform::WriteSettings(SettingsApplication, SettingsSection, settings);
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
