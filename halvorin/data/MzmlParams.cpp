/*
 * Turns cvParam tags into Param records and reads numbers and time units from them, naming the
 * param in the error when its text does not fit.
 */
#include "halvorin/data/MzmlParams.h"

#include "halvorin/data/Cv.h"

namespace halvorin::data {

// An absent attribute becomes an empty string, so errors over a missing value or unit surface in
// the functions below, not here.
Param ReadParam(const XmlTag& tag) {
    Param p;
    p.accession = std::string(tag.Attribute("accession").value_or(""));
    p.name = tag.UnescapedAttribute("name").value_or("");
    p.value = tag.UnescapedAttribute("value").value_or("");
    p.unitAccession = std::string(tag.Attribute("unitAccession").value_or(""));
    p.unitName = tag.UnescapedAttribute("unitName").value_or("");
    return p;
}

double ParseValue(const Param& p) {
    double v = 0;
    if (!ParseDouble(p.value, v))
        throw FormatError("'" + p.name + "' (" + p.accession + ") has value '" + p.value + "', not a number");
    return v;
}

double SecondsPerUnit(const Param& p) {
    if (p.unitAccession == cv::kSecond) return 1;
    if (p.unitAccession == cv::kMinute) return 60;
    if (p.unitAccession == cv::kMillisecond) return 0.001;
    // A missing unit is an error, not taken as seconds: 2.5 could mean 2.5 s or 150 s.
    if (p.unitAccession.empty()) throw FormatError("'" + p.name + "' (" + p.accession + ") has no time unit");
    throw FormatError("'" + p.name + "' (" + p.accession + ") has unknown time unit " + p.unitAccession);
}

}  // namespace halvorin::data
