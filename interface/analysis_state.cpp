#include "interface/analysis_state.h"

#include <atomic>
#include <mutex>
#include <optional>

namespace assay {

namespace {

// Built on first use rather than at load: building reads the data file, and a
// host's dlopen must neither wait on that file nor see an exception. All three
// are constant-initialized, so loading the library runs no code here.
constinit std::mutex buildMutex;
constinit std::optional<AnalysisState> state;
constinit std::atomic<AnalysisState*> built{nullptr};

}  // namespace

AnalysisState& analysisState() {
    if (AnalysisState* ready = built.load(std::memory_order_acquire)) return *ready;
    const std::lock_guard<std::mutex> lock(buildMutex);
    // A failure leaves the state unbuilt, so a later call tries again.
    if (!state) state.emplace();
    built.store(&*state, std::memory_order_release);
    return *state;
}

}  // namespace assay
