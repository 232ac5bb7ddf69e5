#pragma once
// Plain-text tables and CSV rows for the tool's output, and number formatting.

#include <string>
#include <vector>

namespace assay::cli {

class TextTable {
  public:
    enum class Align { Left, Right };

    void addColumn(std::string header, Align align);
    void addRow(std::vector<std::string> cells);  // as many cells as columns
    bool empty() const { return rows_.empty(); }
    // Header, a rule, then the rows; every line starts with `indent`.
    std::string render(const std::string& indent = "  ") const;

  private:
    std::vector<std::string> headers_;
    std::vector<Align> aligns_;
    std::vector<std::vector<std::string>> rows_;
};

// One CSV line (with "\n"), quoting cells that need it.
std::string csvRow(const std::vector<std::string>& cells);

std::string fixed(double value, int decimals);      // "12.340"
std::string significant(double value, int digits);  // "%.{digits}g"

}  // namespace assay::cli
