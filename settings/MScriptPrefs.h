#pragma once
// The six user settings of the script, loaded from the per-user settings store at creation and written back
// only by SavePrefs. Objects share nothing but the store.
#include <cstdint>
#include <span>
#include <string_view>

#include "platform/Dispatch.h"
#include "platform/Object.h"
#include "platform/Variant.h"
#include "settings/ComponentObjects.h"
#include "settings/MScriptPrefsIds.h"

namespace pelmorix {

// Where the settings live: application and section of the settings store.
inline constexpr std::string_view SettingsApplication = "Pelmorix Nilo";
inline constexpr std::string_view SettingsSection = "Script Settings";

// Dispatch ids of _MScriptPrefs; a get and a put share one.
namespace dispid {
constexpr int32_t SavePrefs = 1;
constexpr int32_t UseADC = 2;
constexpr int32_t MassTol = 3;
constexpr int32_t BPCThreshold = 4;
constexpr int32_t MinMass = 5;
constexpr int32_t MaxMass = 6;
constexpr int32_t ADCChannel = 7;
}  // namespace dispid

// The dual interface: early-bound members raising platform::ScriptError, and dispatch by name.
// A property's get and put share its name; puts take their argument by reference and leave it unchanged.
struct _MScriptPrefs : platform::Dispatch {
    static constexpr platform::Guid Iid = MScriptPrefsInterfaceId;
    using Base = platform::Dispatch;

    virtual void SavePrefs() = 0;
    virtual platform::Bool16 UseADC() = 0;
    // Held as given: a non-zero value other than -1 stays what it is.
    virtual void UseADC(const platform::Bool16& doUse) = 0;
    virtual double massTol() = 0;  // amu
    virtual void massTol(const double& aNum) = 0;
    virtual double BPCThreshold() = 0;                  // counts
    virtual void BPCThreshold(const double& aNum) = 0;  // 34 unless aNum >= 1 (NaN included)
    virtual double MinMass() = 0;                       // amu
    virtual void MinMass(const double& aNum) = 0;
    virtual double MaxMass() = 0;                      // amu
    virtual void MaxMass(const double& aNum) = 0;      // 14 unless aNum > MinMass()
    virtual int16_t ADCChannel() = 0;                  // 6 when the held 32-bit channel does not fit
    virtual void ADCChannel(const int16_t& aNum) = 0;  // 55 outside 1..16

protected:
    ~_MScriptPrefs() = default;
};

class MScriptPrefs final : public platform::DispatchObject<MScriptPrefs, _MScriptPrefs> {
    struct Token {
        explicit Token() = default;
    };

public:
    // A new object loaded from the store. A stored text that does not convert fails with 13 or 6 and the
    // platform's text (the key, the place and the text found left as the error's detail, ErrorDetail.h), a
    // store that cannot be read with the store's error.
    static platform::Ref<MScriptPrefs> Create();
    // The members in interface order, for the type library.
    static const platform::InterfaceDescription& Description();

    explicit MScriptPrefs(Token) {}  // for Create only

    void SavePrefs() override;
    platform::Bool16 UseADC() override { return useAdc_; }
    void UseADC(const platform::Bool16& doUse) override { useAdc_ = doUse; }
    double massTol() override { return massTol_; }
    void massTol(const double& aNum) override { massTol_ = aNum; }
    double BPCThreshold() override { return bpcThreshold_; }
    void BPCThreshold(const double& aNum) override;
    double MinMass() override { return minMass_; }
    void MinMass(const double& aNum) override { minMass_ = aNum; }
    double MaxMass() override { return maxMass_; }
    void MaxMass(const double& aNum) override;
    int16_t ADCChannel() override;
    void ADCChannel(const int16_t& aNum) override;

    // The members as dispatch sees them.
    static const platform::DispatchTable<MScriptPrefs>& Table();

private:
    void LoadPrefs();
    static int32_t BoolToFlag(platform::Bool16 flag) { return flag.value != 0 ? 1 : 0; }
    static platform::Bool16 FlagToBool(int32_t n) { return n == 1 ? platform::True16 : platform::False16; }

    ComponentObjectToken token_;
    double massTol_ = 0;
    double minMass_ = 0;
    double maxMass_ = 0;
    double bpcThreshold_ = 0;
    platform::Bool16 useAdc_ = platform::False16;
    int32_t adcChannel_ = 0;  // 32 bits: the store may hold a channel the property cannot offer
};

}  // namespace pelmorix
