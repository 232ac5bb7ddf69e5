// assay view: the spectra in the browser, served by the program itself.
#include <iostream>

#include "cli/commands/command_options.h"
#include "cli/view/view_server.h"
#include "cli/view/view_session.h"

namespace assay::cli {

int runView(const ViewCommand& options) {
    ViewSession session({options.instrumentPath, options.spectra, options.standards});
    return serveView(session, options.port, randomToken(), std::cout);
}

}  // namespace assay::cli
