/*
 * Serves the viewer on the loopback address: the compiled-in page files and a JSON API whose calls
 * go to one ViewSession. Every request must carry the token in its query, checked before any route
 * runs. API routes call the session under one mutex shared by the server's worker threads, and
 * answer 400 for a ViewRequestError and 500 for other exceptions, each with a JSON error body.
 * serveView binds, prints the address with its token, then blocks in listen.
 */
#include "cli/view/view_server.h"

#include <httplib.h>

#include <cstdio>
#include <mutex>
#include <ostream>
#include <random>

#include "cli/commands/command_options.h"
#include "cli/view/page_files.h"

namespace assay::cli {

namespace {

// Passed to set_payload_max_length, so request bodies are capped at 1 MiB (1 << 20 = 1048576
// bytes).
constexpr std::size_t kLargestRequest = 1 << 20;  // the page's requests are a few hundred bytes

// Compares without stopping at the first difference, so that timing tells
// nothing of the token.
bool sameToken(const std::string& given, const std::string& token) {
    // A length mismatch returns at once, so timing can reveal only the length, not the content.
    if (given.size() != token.size()) return false;
    // XOR of a byte pair is nonzero only where they differ, and OR keeps any difference: "ab"
    // against "ac" leaves 0x01.
    unsigned char differ = 0;
    for (std::size_t i = 0; i < token.size(); ++i)
        differ |= static_cast<unsigned char>(given[i] ^ token[i]);
    return differ == 0;
}

void answer(httplib::Response& res, int status, const nlohmann::json& body) {
    res.status = status;
    res.set_content(body.dump(), "application/json; charset=utf-8");
}

void refuse(httplib::Response& res, int status, const std::string& message) {
    answer(res, status, {{"error", message}});
}

// An unknown name gets a JSON 404; a known one is sent with its own Content-Type.
void servePage(httplib::Response& res, std::string_view name) {
    const PageFile* f = pageFile(name);
    if (f == nullptr) return refuse(res, 404, "no such page file: " + std::string(name));
    res.set_content(reinterpret_cast<const char*>(f->bytes.data()), f->bytes.size(),
                    std::string(f->type).c_str());
}

nlohmann::json bodyOf(const httplib::Request& req) {
    // With exceptions off, malformed text yields a discarded value instead of throwing; a valid
    // array or number is refused as well.
    nlohmann::json body = nlohmann::json::parse(req.body, nullptr, false);
    if (body.is_discarded() || !body.is_object())
        throw ViewRequestError("the request's body is not a JSON object");
    return body;
}

// An absent parameter yields the fallback; a present one must be wholly a number: "12x" parses 12
// with used = 2 of 3 and is refused, as is text stod cannot read.
double numberParam(const httplib::Request& req, const char* name, double fallback) {
    if (!req.has_param(name)) return fallback;
    const std::string text = req.get_param_value(name);
    try {
        std::size_t used = 0;
        const double v = std::stod(text, &used);
        if (used == text.size()) return v;
    } catch (const std::exception&) {
    }
    throw ViewRequestError(std::string(name) + " = '" + text + "' is not a number");
}

// Routes a request to the session under one lock (the engine serves one call
// at a time), turning the page's mistakes into 400 answers.
template <class Work>
void handled(std::mutex& lock, httplib::Response& res, Work&& work) {
    try {
        // The lock is held while work() runs, body parsing included, and is released on unwind
        // before the catch answers.
        const std::lock_guard<std::mutex> hold(lock);
        answer(res, 200, work());
    } catch (const ViewRequestError& e) {
        refuse(res, 400, e.what());
    } catch (const std::exception& e) {
        refuse(res, 500, std::string("the analysis failed: ") + e.what());
    }
}

void addRoutes(httplib::Server& server, ViewSession& session, std::mutex& lock) {
    server.Get("/", [](const httplib::Request&, httplib::Response& res) {
        servePage(res, "index.html");
    });
    // Only the compiled-in files, by their exact names: no path reaches the disk.
    server.Get(R"(/([A-Za-z0-9_-]+(\.[A-Za-z0-9_-]+)*))",
               [](const httplib::Request& req, httplib::Response& res) {
                   servePage(res, req.matches[1].str());
               });
    server.Get("/api/spectra", [&](const httplib::Request&, httplib::Response& res) {
        handled(lock, res, [&] { return session.spectra(); });
    });
    server.Post("/api/identify", [&](const httplib::Request& req, httplib::Response& res) {
        handled(lock, res, [&] { return session.identify(bodyOf(req)); });
    });
    server.Post("/api/quantify", [&](const httplib::Request& req, httplib::Response& res) {
        handled(lock, res, [&] { return session.quantify(bodyOf(req)); });
    });
    server.Get("/api/lines", [&](const httplib::Request& req, httplib::Response& res) {
        handled(lock, res, [&] {
            // Up to three digits become a JSON number ("26" gives 26), which also keeps stoi from
            // overflowing; anything else, such as "Fe", goes to elementOf as a string.
            const std::string z = req.has_param("z") ? req.get_param_value("z") : "";
            const bool number = !z.empty() && z.size() < 4 &&
                                z.find_first_not_of("0123456789") == std::string::npos;
            return session.lines(ViewSession::elementOf(
                number ? nlohmann::json(std::stoi(z)) : nlohmann::json(z), "z"));
        });
    });
    server.Get("/api/candidates", [&](const httplib::Request& req, httplib::Response& res) {
        handled(lock, res, [&] {
            // The negated test also refuses NaN; 2.5, -1 and 1e6 are refused before the cast to
            // size_t.
            const double spectrum = numberParam(req, "spectrum", 0.0);
            if (!(spectrum >= 0.0 && spectrum < 1e6) || spectrum != std::floor(spectrum))
                throw ViewRequestError("spectrum must be a whole number of 0 or more");
            return session.candidates(numberParam(req, "energy_ev", -1.0),
                                      static_cast<std::size_t>(spectrum));
        });
    });
}

}  // namespace

// Takes the low 16 bits of each of 8 random_device words as 4 hex digits, giving 32 characters.
std::string randomToken() {
    std::random_device source;
    std::string token;
    static constexpr char kHex[] = "0123456789abcdef";
    for (int i = 0; i < 8; ++i) {
        const unsigned word = source();
        for (int k = 0; k < 4; ++k) token += kHex[(word >> (4 * k)) & 0xFu];
    }
    return token;
}

int serveView(ViewSession& session, int port, const std::string& token, std::ostream& out) {
    httplib::Server server;
    std::mutex lock;
    server.set_payload_max_length(kLargestRequest);
    server.set_default_headers({{"X-Content-Type-Options", "nosniff"},
                                {"Cache-Control", "no-store"},
                                {"Referrer-Policy", "no-referrer"}});
    // Runs for every path, "/" and the page files included, so without the token only the 403 is
    // served.
    server.set_pre_routing_handler([&](const httplib::Request& req, httplib::Response& res) {
        if (sameToken(req.get_param_value("token"), token))
            return httplib::Server::HandlerResponse::Unhandled;
        refuse(res, 403, "this page needs the address assay view printed, with its token");
        return httplib::Server::HandlerResponse::Handled;
    });
    // Fills in a JSON body only where none was set, as for a 404 from no matching route.
    server.set_error_handler([](const httplib::Request& req, httplib::Response& res) {
        if (res.body.empty()) refuse(res, res.status, "nothing is served at " + req.path);
    });
    addRoutes(server, session, lock);
    // Port 0 lets the system choose a free port, which bind_to_any_port returns; a fixed port is
    // reported as is on success, else -1.
    const int bound = port == 0 ? server.bind_to_any_port("127.0.0.1")
                                : (server.bind_to_port("127.0.0.1", port) ? port : -1);
    if (bound <= 0) {
        out << "assay: error: cannot listen on 127.0.0.1 port " << port << std::endl;
        return kExitSetupFailed;
    }
    out << "assay view: http://127.0.0.1:" << bound << "/?token=" << token << std::endl;
    // Blocks while serving; server and lock live on this frame, so the routes' captures stay
    // valid.
    return server.listen_after_bind() ? kExitSuccess : kExitSetupFailed;
}

}  // namespace assay::cli
