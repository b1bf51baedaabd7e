/*
 * Holds the one table of creatable classes, pairing each class's ids with the functions that
 * describe its default interface and make an object. The table is built on the first call of
 * PublicClasses, and FindPublicClass searches it by class id.
 */
#include "entry/library/PublicClasses.h"

#include "entry/ProcessClass.h"
#include "settings/MScriptPrefs.h"

namespace pelmorix::library {

namespace {

const platform::InterfaceDescription& ProcessClassInterface() {
    return ProcessClass::Table().Interface();
}

platform::Ref<platform::Unknown> CreateProcessClass() {
    return platform::MakeObject<ProcessClass>();
}

platform::Ref<platform::Unknown> CreateMScriptPrefs() {
    return MScriptPrefs::Create();
}

}  // namespace

const std::vector<PublicClass>& PublicClasses() {
    static const std::vector<PublicClass> classes{
        {"ProcessClass", ProcessClassClassId, ProcessClassProgId, &ProcessClassInterface, &CreateProcessClass},
        {"MScriptPrefs", MScriptPrefsClassId, MScriptPrefsProgId, &MScriptPrefs::Description, &CreateMScriptPrefs},
    };
    return classes;
}

// The pointer leads into the static table, so callers neither free it nor need a copy.
const PublicClass* FindPublicClass(const platform::Guid& classId) noexcept {
    for (const auto& c : PublicClasses())
        if (c.classId == classId) return &c;
    return nullptr;
}

}  // namespace pelmorix::library
