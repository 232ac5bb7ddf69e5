#pragma once
// The viewer's local web server: the page and the session's answers, on
// 127.0.0.1 only, every request checked against a random token that only the
// printed address carries (so other pages in the user's browser cannot drive it).

#include <iosfwd>
#include <string>

#include "cli/view/view_session.h"

namespace assay::cli {

// 32 hexadecimal digits from the system's random source.
std::string randomToken();

// Serves until the process is stopped; prints "assay view: URL" to `out` once
// listening. port 0: a free one. Returns an exit status (2 when the port cannot
// be had).
int serveView(ViewSession& session, int port, const std::string& token, std::ostream& out);

}  // namespace assay::cli
