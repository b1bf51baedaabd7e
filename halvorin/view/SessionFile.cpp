/*
 * Reads a saved session from JSON and checks its shape before the viewer uses it. ReadSessionFile
 * parses the text, checks the version and then passes each pane to a Checker, which throws
 * std::invalid_argument at the first problem, naming the file and the place within it. The checks
 * also change the document: each data file's path is replaced by what the catalog resolves it to,
 * so the returned JSON refers to files given to the viewer.
 */
#include "halvorin/view/SessionFile.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace halvorin::view {

namespace {

using json = nlohmann::json;

// Keeps a reference to the catalog, which must therefore outlive the checker.
class Checker {
public:
    Checker(std::string path, const FileCatalog& catalog) : path_(std::move(path)), catalog_(catalog) {}

    // Being noreturn, it lets the code after a failed test rely on the test having passed, as the
    // dereferences below do.
    [[noreturn]] void Fail(const std::string& where, const std::string& why) const {
        throw std::invalid_argument(path_ + ": " + where + ": " + why);
    }

    const json& Field(const json& object, const std::string& where, const char* name, json::value_t type,
                      const char* what) const {
        const auto it = object.find(name);
        if (it == object.end()) Fail(where, std::string("'") + name + "' is missing");
        // number_float stands for a number of whatever kind: the parser stores 1 as unsigned and
        // -1 as integer, so comparing exact types would refuse them. Other types must match
        // exactly.
        const bool numberWanted = type == json::value_t::number_float;
        if (numberWanted ? !it->is_number() : it->type() != type)
            Fail(where + "." + name, std::string("must be ") + what);
        return *it;
    }

    std::string DataFile(const json& value, const std::string& where) const {
        if (!value.is_string()) Fail(where, "must be a file's path");
        const auto resolved = catalog_.Resolve(value.get<std::string>());
        if (!resolved) Fail(where, "'" + value.get<std::string>() + "' is not among the files given to the viewer");
        return *resolved;
    }

    int Positive(const json& object, const std::string& where, const char* name) const {
        const json& v = Field(object, where, name, json::value_t::number_float, "a whole number from 1");
        // The integer test comes first, so 2.5 and 2.0 are both refused. The upper bound makes the
        // conversion to int below fit.
        if (!v.is_number_integer() || v.get<long long>() < 1 || v.get<long long>() > 1'000'000)
            Fail(where + "." + name, "must be a whole number from 1");
        return v.get<int>();
    }

    // Takes the pane by mutable reference because it writes the resolved file paths back into it.
    void Pane(json& pane, const std::string& where) const {
        if (!pane.is_object()) Fail(where, "must be an object");
        if (const auto zoom = pane.find("zoom"); zoom != pane.end() && !zoom->is_null()) {
            // Type and size are tested before the elements are read. The negated comparison
            // refuses equal ends too, so [3, 3] fails.
            if (!zoom->is_array() || zoom->size() != 2 || !(*zoom)[0].is_number() || !(*zoom)[1].is_number() ||
                !((*zoom)[0].get<double>() < (*zoom)[1].get<double>()))
                Fail(where + ".zoom", "must be null or [start, end] in minutes, start before end");
        }
        const bool source = pane.contains("source");
        // Two equal flags mean that both keys are present or both are absent; either way the pane
        // is refused.
        if (source == pane.contains("xic")) Fail(where, "must hold one of 'source' and 'xic'");
        if (source) {
            json& s = pane["source"];
            if (!s.is_object()) Fail(where + ".source", "must be an object");
            // The right side is evaluated before the assignment's left, so a missing "file" is
            // reported as missing before operator[] could create it.
            s["file"] = DataFile(Field(s, where + ".source", "file", json::value_t::string, "a file's path"),
                                 where + ".source.file");
            Positive(s, where + ".source", "sample");
            Positive(s, where + ".source", "experiment");
            // A source pane ends here; "axis" and "stacked" are checked for XIC panes alone.
            return;
        }
        json& x = pane["xic"];
        const std::string at = where + ".xic";
        if (!x.is_object()) Fail(at, "must be an object");
        const std::string kind = Field(x, at, "chromatogram", json::value_t::string, "text").get<std::string>();
        if (kind != "xic" && kind != "tic" && kind != "bpc") Fail(at + ".chromatogram", "must be xic, tic or bpc");
        // Only the kind "xic" needs masses, and here they need only be text; "tic" and "bpc" pass
        // without them.
        if (kind == "xic") Field(x, at, "masses", json::value_t::string, "text, such as \"327.6, 360.15\"");
        // On a missing key operator[] inserts null, which the list test then refuses, so absent
        // and wrongly typed "files" get the same message.
        json& files = x["files"];
        if (!files.is_array() || files.empty()) Fail(at + ".files", "must be a list of one or more files");
        for (std::size_t i = 0; i < files.size(); ++i)
            files[i] = DataFile(files[i], at + ".files[" + std::to_string(i) + "]");
        if (const auto axis = pane.find("axis"); axis != pane.end()) {
            if (!axis->is_string() || (*axis != "linear" && *axis != "log" && *axis != "normalised"))
                Fail(where + ".axis", "must be linear, log or normalised");
        }
        if (const auto stacked = pane.find("stacked"); stacked != pane.end() && !stacked->is_boolean())
            Fail(where + ".stacked", "must be true or false");
    }

private:
    std::string path_;
    const FileCatalog& catalog_;
};

}  // namespace

nlohmann::json ReadSessionFile(const std::string& path, const FileCatalog& catalog) {
    std::ifstream in(path, std::ios::binary);
    if (!in) throw std::invalid_argument(path + ": cannot be read");
    std::ostringstream text;
    // An empty file leaves the text empty, which the parser then refuses as not being JSON.
    text << in.rdbuf();
    json session;
    try {
        session = json::parse(text.str());
    } catch (const json::parse_error& e) {
        throw std::invalid_argument(path + ": not JSON at byte " + std::to_string(e.byte));
    }
    const Checker check(path, catalog);
    if (!session.is_object()) check.Fail("the session", "must be a JSON object");
    const json& version = check.Field(session, "the session", "session", json::value_t::number_float, "1");
    // The library compares numbers by value across its number types, so 1.0 passes as well as 1.
    if (version != 1) check.Fail("session", "is version " + version.dump() + "; this viewer reads version 1");
    // A missing "panes" becomes null and is refused by the next test, while an empty list is
    // accepted as a session without panes.
    json& panes = session["panes"];
    if (!panes.is_array()) check.Fail("panes", "must be a list of panes");
    // The masses, tolerance and experiment of an XIC pane are the viewer's to read when the page asks: its
    // refusal names them in the same words as the XIC bar's.
    for (std::size_t i = 0; i < panes.size(); ++i) check.Pane(panes[i], "panes[" + std::to_string(i) + "]");
    return session;
}

}  // namespace halvorin::view
