#pragma once
// Small text helpers shared by the spectrum readers: whole-file reading, lines
// with their numbers, fields and strict number parsing.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace assay::formats {

struct TextLine {
    int number = 0;  // 1-based, as an editor shows it
    std::string_view text;
};

// Larger than any spectrum or set-up file; guards against reading a disk image,
// a device or an endless pipe by mistake.
inline constexpr std::size_t kMaxFileBytes = 256u * 1024u * 1024u;

// The whole file, without a leading UTF-8 byte-order mark. Throws InputError
// naming the file when it cannot be read or holds more than kMaxFileBytes,
// whether it is a regular file, a pipe or a device.
std::string readTextFile(const std::string& path);

// Splits at \n, \r\n or \r; the views point into `content`.
std::vector<TextLine> splitLines(const std::string& content);

std::string_view trim(std::string_view text);
std::string lowercase(std::string_view text);
bool startsWithNoCase(std::string_view text, std::string_view prefix);

// Fields separated by `delimiter`; a blank delimiter splits at runs of blanks and
// tabs. Fields are trimmed; with a blank delimiter empty fields never occur.
std::vector<std::string_view> splitFields(std::string_view line, char delimiter);

// Numbers separated by commas, semicolons, blanks or tabs; empty fields (as in
// "1, 2, 3,") are skipped.
std::vector<std::string_view> splitNumberList(std::string_view line);

// The whole token as a number ("nan" and "inf" included, so that callers can say
// what is wrong with them), or nothing when it is not one.
std::optional<double> parseNumber(std::string_view token);

// The shortest text that reads back as exactly `value` ("1.0000001", "1e+40").
std::string exactText(double value);

// `value` with just enough digits to show on which side of `limit` it lies, so
// that 1.0000001 is not printed as 1 in "... is more than 1".
std::string textBeside(double value, double limit);

// A channel's count, checked: a finite number within float range (it may be negative).
// Throws InputError "file:line: ..." otherwise.
float checkedCount(std::string_view token, const std::string& file, int line, std::size_t channel);

}  // namespace assay::formats
