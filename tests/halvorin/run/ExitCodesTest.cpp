/*
 * Failures held as exception pointers go through ReportFailure row by row, and each row pins both
 * the returned exit code and the exact text written to the stream. The code depends on who raised
 * the failure as well as on its type: a ScriptError gives 2 from the component but 1 from the
 * host. A second test checks that ExitCodesHelp lists just the codes it is given.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>
#include <system_error>

#include "halvorin/objects/MemoryBudget.h"
#include "halvorin/run/ExitCodes.h"
#include "platform/ScriptError.h"

namespace halvorin::run {
namespace {

TEST(ExitCodeMap, GivesEachKindOfFailureItsCodeAndLine) {
    struct Case {
        const char* name;
        // An exception_ptr lets one array carry unrelated types, even the thrown int 42, which has
        // no what() to print.
        std::exception_ptr failure;
        Raiser raiser;
        int code;
        std::string line;
    };
    const auto selection = std::make_exception_ptr(
        platform::ScriptError(88, "Please make a selection in the chromatogram and start the script again."));
    // Raised by the component like the selection error, yet expected to give 1 and a line of its
    // own instead of an error number.
    const auto outOfMemory = std::make_exception_ptr(platform::StandardError(platform::errors::OutOfMemory));
    const Case cases[] = {
        {"the component's error", selection, Raiser::Component, 2,
         "error 88: Please make a selection in the chromatogram and start the script again."},
        {"the host's own error", std::make_exception_ptr(platform::ScriptError(2, "Sample 2 does not exist in a.mzML")),
         Raiser::Host, 1, "halvorin run: Sample 2 does not exist in a.mzML"},
        {"the component out of memory", outOfMemory, Raiser::Component, 1,
         "halvorin run: out of memory while the component ran"},
        {"the host out of memory", std::make_exception_ptr(std::bad_alloc()), Raiser::Host, 1,
         "halvorin run: out of memory (std::bad_alloc)"},
        {"a run refused for its size",
         std::make_exception_ptr(objects::MemoryRefused("3 traces need 9000 MB, 800 MB are available")),
         Raiser::Component, 1, "halvorin run: 3 traces need 9000 MB, 800 MB are available"},
        {"bad usage", std::make_exception_ptr(std::invalid_argument("--select '4' is not START:END")),
         Raiser::Component, 1, "halvorin run: --select '4' is not START:END"},
        {"a system error",
         std::make_exception_ptr(std::system_error(ENOSPC, std::generic_category(), "cannot write to standard output")),
         Raiser::Host, 1, std::string("halvorin run: cannot write to standard output: ") + std::strerror(ENOSPC)},
        {"no standard exception", std::make_exception_ptr(42), Raiser::Component, 1,
         "halvorin run: an unexpected failure"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A new stream for each row, so the comparison sees that row's output alone.
        std::ostringstream err;
        EXPECT_EQ(ReportFailure(c.failure, c.raiser, "halvorin run", err), c.code);
        EXPECT_EQ(err.str(), c.line + "\n");
    }
}

TEST(ExitCodeMap, HelpListsOnlyTheCodesACommandCanGive) {
    const std::string help = ExitCodesHelp({0, 1});
    EXPECT_TRUE(help.starts_with("Exit codes:\n  0    done\n  1    bad usage")) << help;
    // The line break and blanks tie the search to the start of a row; a 2 inside some description
    // does not count.
    EXPECT_EQ(help.find("\n  2 "), std::string::npos) << help;
    EXPECT_EQ(help.find("\n  130 "), std::string::npos) << help;
    EXPECT_NE(ExitCodesHelp().find("\n  130  interrupted"), std::string::npos);
}

}  // namespace
}  // namespace halvorin::run
