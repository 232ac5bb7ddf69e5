#pragma once
// The rows of a reference table that a tools/write_*_reference.py script wrote
// from xraylib: the header line skipped, each row split at its commas, rows of
// another width left out.

#include <cstddef>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace assay::testing {

inline std::vector<std::vector<std::string>> referenceRows(const char* path, std::size_t width) {
    std::vector<std::vector<std::string>> rows;
    std::ifstream csv(path);
    std::string line;
    std::getline(csv, line);  // header
    while (std::getline(csv, line)) {
        std::istringstream fields(line);
        std::vector<std::string> f;
        for (std::string field; std::getline(fields, field, ',');) f.push_back(field);
        if (f.size() == width) rows.push_back(std::move(f));
    }
    return rows;
}

}  // namespace assay::testing
