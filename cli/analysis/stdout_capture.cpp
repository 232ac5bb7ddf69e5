#include "cli/analysis/stdout_capture.h"

#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <memory>

#include "cli/input_error.h"

namespace assay::cli {

namespace {

struct FileCloser {
    void operator()(std::FILE* f) const { std::fclose(f); }
};

// Puts fd 1 and std::cout's format back however the call ends.
class Restore {
  public:
    explicit Restore(int savedFd) : savedFd_(savedFd) { format_.copyfmt(std::cout); }
    ~Restore() {
        std::cout.flush();
        std::fflush(stdout);
        dup2(savedFd_, STDOUT_FILENO);
        close(savedFd_);
        std::cout.copyfmt(format_);
    }
    Restore(const Restore&) = delete;
    Restore& operator=(const Restore&) = delete;

  private:
    int savedFd_;
    std::ios format_{nullptr};
};

}  // namespace

std::string captureStandardOutput(const std::function<void()>& call) {
    std::cout.flush();
    std::fflush(stdout);
    std::unique_ptr<std::FILE, FileCloser> sink(std::tmpfile());
    if (!sink) throw InputError("cannot create a temporary file for the library's report");
    const int saved = dup(STDOUT_FILENO);
    if (saved < 0) throw InputError("cannot redirect standard output");
    {
        Restore restore(saved);
        if (dup2(fileno(sink.get()), STDOUT_FILENO) < 0)
            throw InputError("cannot redirect standard output");
        call();
    }
    std::string text;
    std::rewind(sink.get());
    char buffer[4096];
    std::size_t n = 0;
    while ((n = std::fread(buffer, 1, sizeof buffer, sink.get())) > 0) text.append(buffer, n);
    return text;
}

}  // namespace assay::cli
