#include "interface/analysis_state.h"

#include <optional>

namespace assay {

namespace {

// Building the defaults reads the data file; a failure must neither escape while
// the host loads the library nor be forgotten, so it is retried on use.
class StateHolder {
  public:
    StateHolder() noexcept {
        try {
            state_.emplace();
        } catch (...) {
            state_.reset();
        }
    }

    AnalysisState& get() {
        if (!state_) state_.emplace();
        return *state_;
    }

  private:
    std::optional<AnalysisState> state_;
};

StateHolder holder;

}  // namespace

AnalysisState& analysisState() { return holder.get(); }

}  // namespace assay
