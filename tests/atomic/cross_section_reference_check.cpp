// Compares totalAttenuation with an independent data set (Chantler's tables,
// written to CSV by tools/write_chantler_reference.py) away from absorption edges.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "atomic/xray_xsect_table.h"

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s REFERENCE_CSV\n", argv[0]);
        return 2;
    }
    std::ifstream csv(argv[1]);
    std::string line;
    if (!std::getline(csv, line)) {
        std::fprintf(stderr, "cannot read %s\n", argv[1]);
        return 2;
    }
    std::vector<double> differences;
    double largest = 0.0;
    std::string largestAt;
    int z = 0;
    assay::XrayXsectTable table;
    while (std::getline(csv, line)) {
        std::istringstream row(line);
        std::string field;
        std::vector<std::string> fields;
        while (std::getline(row, field, ',')) fields.push_back(field);
        if (fields.size() != 4 || fields[3] == "1") continue;
        const int rowZ = std::stoi(fields[0]);
        const float energyEv = std::stof(fields[1]);
        const double reference = std::stod(fields[2]);
        if (rowZ != z) {
            z = rowZ;
            table = assay::XrayXsectTable(assay::Element(z));
        }
        const double difference = std::fabs(table.totalAttenuation(energyEv) / reference - 1.0);
        differences.push_back(difference);
        if (difference > largest) {
            largest = difference;
            largestAt = "Z " + fields[0] + " at " + fields[1] + " eV";
        }
    }
    if (differences.empty()) {
        std::fprintf(stderr, "no reference points\n");
        return 1;
    }
    std::sort(differences.begin(), differences.end());
    const double median = differences[differences.size() / 2];
    std::printf("%zu points: median relative difference %.2f %%, largest %.2f %% (%s)\n",
                differences.size(), 100.0 * median, 100.0 * largest, largestAt.c_str());
    return median <= 0.05 && largest <= 0.15 ? 0 : 1;
}
