// perf_session: runs the component several times in one host session on the same file and selection, as
// a viewer does when a user runs again: the file, its scan table and its TIC stay open between runs. Each
// run's seconds (opening the source pane, the component's run, and result.json built in memory) are
// printed; the first pays for opening the file and summing its TIC, the later ones should not.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "halvorin/cli/RunCommand.h"
#include "halvorin/objects/HostSession.h"
#include "halvorin/run/RunOutputs.h"
#include "halvorin/run/ScriptMenu.h"
#include "halvorin/xic/FastXicEngine.h"
#include "platform/Creation.h"
#include "platform/Dispatch.h"
#include "platform/Forms.h"
#include "platform/MessageQueue.h"

int main(int argc, char** argv) {
    using namespace halvorin;
    if (argc < 3) {
        std::fprintf(stderr, "usage: perf_session FILE START:END [RUNS]\n");
        return 2;
    }
    const std::string path = argv[1];
    const int runs = argc > 3 ? std::max(1, std::atoi(argv[3])) : 3;
    try {
        const objects::Selection selection = cli::ParseSelection(argv[2]);
        platform::SetUiBackend(std::make_shared<platform::ScriptedUi>(platform::ParseUiScript("")));
        objects::HostSession session;
        platform::ClassRegistration engine = xic::RegisterFastXicClass();
        run::EnsureComponentRegistered(std::cerr);
        platform::WaitOnlyForExpectedPosts(true);
        for (int run = 1; run <= runs; ++run) {
            const auto start = std::chrono::steady_clock::now();
            auto seconds = [&] {
                return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
            };
            // Each run starts from the source pane alone, as a viewer shows it again.
            for (const auto& pane : std::vector(session.Workspace().Panes())) session.Workspace().ClosePane(pane);
            session.OpenSourcePane(path, 1, 1, {selection});
            const double pane = seconds();
            platform::Ref<platform::Dispatch> script =
                platform::CreateObject("Pelmorix.ProcessClass").As<platform::Dispatch>();
            platform::InvokeByName(*script, "ProcessActive", platform::InvokeKind::Method);
            const double component = seconds();
            run::RunResult result;
            result.file = path;
            result.selections = {selection};
            result.workspace = session.Snapshot();
            const size_t bytes = run::ResultJson(result).size();
            std::printf("run %d pane %.4f component %.4f json %.4f (%zu panes, %zu bytes)\n", run, pane, component,
                        seconds(), result.workspace.panes.size(), bytes);
        }
        platform::WaitOnlyForExpectedPosts(false);
        platform::SetUiBackend(nullptr);
    } catch (const platform::ScriptError& e) {
        std::fprintf(stderr, "perf_session: error %d: %s\n", e.Number(), e.Description().c_str());
        return 1;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "perf_session: %s\n", e.what());
        return 1;
    }
    return 0;
}
