#pragma once
// The class the host creates and calls: its only entry point into the component.
#include <cstdint>
#include <string>

#include "platform/Dispatch.h"
#include "processing/MAnProcessing.h"

namespace pelmorix {

inline constexpr std::string_view ProcessClassProgId = "Pelmorix.ProcessClass";
inline constexpr platform::Guid ProcessClassClassId = platform::GuidOf("{8CE08CA8-4483-4274-BD3F-86B10D3B3E08}");

// The default interface, dual: callable through the vtable and through dispatch.
struct _ProcessClass : platform::Dispatch {
    static constexpr platform::Guid Iid = platform::GuidOf("{21266359-158A-4752-8209-09B3B48CC067}");
    using Base = platform::Dispatch;
    virtual void ProcessActive() = 0;
    virtual void ShowDesc() = 0;
    virtual void BatchStart() = 0;
    virtual void BatchEnd() = 0;
    virtual void SampleStart(std::string& fileName, int16_t& sampleIndex) = 0;
    virtual void ShowPrefs() = 0;
    virtual void SampleEnd(std::string& fileName, int16_t& sampleIndex) = 0;
};

class ProcessClass : public platform::DispatchObject<ProcessClass, _ProcessClass> {
public:
    ProcessClass();

    void ProcessActive() override;
    void ShowDesc() override;
    void BatchStart() override {}
    void BatchEnd() override {}
    void SampleStart(std::string&, int16_t&) override {}
    void ShowPrefs() override;
    void SampleEnd(std::string&, int16_t&) override {}

    // The members as dispatch and the type library see them.
    static const platform::DispatchTable<ProcessClass>& Table();

    // The latest run, kept until the next ProcessActive or this object's end.
    const platform::Ref<MAnProcessing>& LastRun() const { return lastRun; }

protected:
    ~ProcessClass() override;

private:
    platform::Ref<MAnProcessing> lastRun;
};

}  // namespace pelmorix
