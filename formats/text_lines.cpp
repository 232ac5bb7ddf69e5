#include "formats/text_lines.h"

#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <system_error>

#include "formats/input_error.h"
#include "formats/spectrum.h"

namespace assay::formats {

std::string readTextFile(const std::string& path) {
    std::error_code ec;
    const auto status = std::filesystem::status(path, ec);
    if (ec || !std::filesystem::exists(status)) failAt(path, 0, "no such file");
    if (std::filesystem::is_directory(status))
        failAt(path, 0, "is a directory, not a spectrum file");
    const std::string tooLarge = "more than " + std::to_string(kMaxFileBytes / (1024u * 1024u)) +
                                 " MiB: too large for a spectrum or set-up file";
    const std::uintmax_t size = std::filesystem::file_size(path, ec);
    if (!ec && size > kMaxFileBytes) failAt(path, 0, tooLarge);
    std::ifstream in(path, std::ios::binary);
    if (!in) failAt(path, 0, "cannot open the file for reading");
    // Pipes and devices have no size to check first (and /dev/zero never ends),
    // so the limit is kept while reading.
    std::string text;
    std::vector<char> chunk(1u << 16);
    while (in) {
        in.read(chunk.data(), static_cast<std::streamsize>(chunk.size()));
        const auto got = static_cast<std::size_t>(in.gcount());
        if (text.size() + got > kMaxFileBytes) failAt(path, 0, tooLarge);
        text.append(chunk.data(), got);
    }
    if (in.bad()) failAt(path, 0, "read error");
    if (text.rfind("\xEF\xBB\xBF", 0) == 0) text.erase(0, 3);
    return text;
}

std::vector<TextLine> splitLines(const std::string& content) {
    std::vector<TextLine> lines;
    std::size_t start = 0;
    int number = 1;
    const std::string_view all(content);
    while (start < all.size()) {
        std::size_t end = all.find_first_of("\r\n", start);
        if (end == std::string_view::npos) end = all.size();
        lines.push_back({number++, all.substr(start, end - start)});
        if (end < all.size() && all[end] == '\r' && end + 1 < all.size() && all[end + 1] == '\n') {
            ++end;
        }
        start = end + 1;
    }
    return lines;
}

std::string_view trim(std::string_view text) {
    const auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v'; };
    while (!text.empty() && blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && blank(text.back())) text.remove_suffix(1);
    return text;
}

std::string lowercase(std::string_view text) {
    std::string out(text);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
}

bool startsWithNoCase(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() &&
           lowercase(text.substr(0, prefix.size())) == lowercase(prefix);
}

std::vector<std::string_view> splitFields(std::string_view line, char delimiter) {
    std::vector<std::string_view> fields;
    if (delimiter == ' ') {
        std::size_t i = 0;
        while (i < line.size()) {
            while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
            const std::size_t start = i;
            while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
            if (i > start) fields.push_back(line.substr(start, i - start));
        }
        return fields;
    }
    std::size_t start = 0;
    while (true) {
        const std::size_t end = line.find(delimiter, start);
        fields.push_back(
            trim(line.substr(start, end == std::string_view::npos ? end : end - start)));
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return fields;
}

std::vector<std::string_view> splitNumberList(std::string_view line) {
    std::vector<std::string_view> tokens;
    std::size_t i = 0;
    const auto separator = [](char c) { return c == ',' || c == ';' || c == ' ' || c == '\t'; };
    while (i < line.size()) {
        while (i < line.size() && separator(line[i])) ++i;
        const std::size_t start = i;
        while (i < line.size() && !separator(line[i])) ++i;
        if (i > start) tokens.push_back(line.substr(start, i - start));
    }
    return tokens;
}

std::optional<double> parseNumber(std::string_view token) {
    token = trim(token);
    if (!token.empty() && token.front() == '+') token.remove_prefix(1);
    if (token.empty()) return std::nullopt;
    double value = 0.0;
    const auto [end, ec] = std::from_chars(token.data(), token.data() + token.size(), value);
    if (ec == std::errc::result_out_of_range) {
        return token.front() == '-' ? -std::numeric_limits<double>::infinity()
                                    : std::numeric_limits<double>::infinity();
    }
    if (ec != std::errc() || end != token.data() + token.size()) return std::nullopt;
    return value;
}

std::string exactText(double value) {
    char buffer[64];
    // Whole numbers in full ("4000000000", not "4e+09"), as a user would type them.
    if (std::abs(value) < 1e15 && value == std::floor(value)) {
        std::snprintf(buffer, sizeof buffer, "%.0f", value);
        return buffer;
    }
    for (int digits = 1; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        if (!std::isfinite(value) || std::strtod(buffer, nullptr) == value) break;
    }
    return buffer;
}

std::string textBeside(double value, double limit) {
    char buffer[64];
    for (int digits = 6; digits <= 17; ++digits) {
        std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
        const double shown = std::strtod(buffer, nullptr);
        if ((value > limit) == (shown > limit) && (value < limit) == (shown < limit)) break;
    }
    return buffer;
}

float checkedCount(std::string_view token, const std::string& file, int line, std::size_t channel) {
    if (channel >= kMaxChannels)
        failAt(file, line,
               "wrong number of channels: more than the " + std::to_string(kMaxChannels) +
                   " assay reads");
    const std::optional<double> value = parseNumber(token);
    const std::string where = " in channel " + std::to_string(channel);
    if (!value) failAt(file, line, "'" + std::string(token) + "' is not a number" + where);
    if (std::isnan(*value)) failAt(file, line, "NaN count" + where);
    if (std::isinf(*value)) failAt(file, line, "infinite count" + where);
    // Negative counts are kept: detectors that subtract an offset or a baseline write
    // small negative values near 0 keV. The caller decides what to make of them.
    if (std::fabs(*value) > static_cast<double>(std::numeric_limits<float>::max())) {
        failAt(file, line, "count " + std::string(token) + " is too large" + where);
    }
    return static_cast<float>(*value);
}

}  // namespace assay::formats
