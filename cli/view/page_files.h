#pragma once
// The viewer's page (HTML, script, style and the vendored chart library),
// compiled into the program so that it serves nothing from the disk.

#include <cstddef>
#include <span>
#include <string_view>

namespace assay::cli {

struct PageFile {
    std::string_view name;  // as requested: "/" + name
    std::string_view type;  // its Content-Type
    std::span<const unsigned char> bytes;
};

// Every file of cli/view/page, generated at build time.
std::span<const PageFile> pageFiles();

// The file of that exact name, or null.
const PageFile* pageFile(std::string_view name);

}  // namespace assay::cli
