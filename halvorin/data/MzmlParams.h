#pragma once
// mzML's cvParams, alone or through a referenceableParamGroup, and the values they carry.
#include <string>
#include <unordered_map>
#include <vector>

#include "halvorin/data/FormatError.h"
#include "halvorin/data/XmlScanner.h"

namespace halvorin::data {

struct Param {
    std::string accession, name, value, unitAccession, unitName;
};
// The document's referenceableParamGroups by id.
using ParamGroups = std::unordered_map<std::string, std::vector<Param>>;

Param ReadParam(const XmlTag& tag);

// Calls `apply` for a cvParam tag, or for each cvParam of the group a referenceableParamGroupRef names.
template <typename Apply>
void ForEachParam(const XmlTag& tag, const ParamGroups& groups, Apply&& apply) {
    if (tag.closing) return;
    if (tag.name == "cvParam") {
        apply(ReadParam(tag));
    } else if (tag.name == "referenceableParamGroupRef") {
        std::string ref = tag.UnescapedAttribute("ref").value_or("");
        auto it = groups.find(ref);
        if (it == groups.end())
            throw FormatError("reference to unknown referenceableParamGroup '" + ref + "'", tag.offset);
        for (const Param& p : it->second) apply(p);
    }
}

// The param's value as a number; FormatError when it is none.
double ParseValue(const Param& p);
// Seconds per unit of a time value, from its unit accession.
double SecondsPerUnit(const Param& p);

}  // namespace halvorin::data
