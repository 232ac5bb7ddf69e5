// Arbitrary bytes as xrayxsct.dat. The reader must refuse a damaged file with
// DataFileError; the tables of a file it accepts must stay within their views
// when evaluated. Knots that are in range but degenerate (two scatter knots at
// one energy) raise TextError on evaluation, which the C interfaces report as
// an internal failure; that is an expected outcome here too.

#include <cstdint>
#include <memory>
#include <span>

#include "atomic/atomic_database.h"
#include "atomic/xray_xsect_table.h"
#include "base/text_error.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::shared_ptr<const assay::AtomicDatabase> database;
    try {
        database = std::make_shared<const assay::AtomicDatabase>(
            std::span<const unsigned char>(data, size));
    } catch (const assay::DataFileError&) {
        return 0;
    }
    // Energies to evaluate at: the usual range of the analysis and any float.
    static constexpr float kEnergies[] = {-1.0f, 0.0f, 1.0f, 100.0f, 1000.0f, 5984.0f,
                                          25514.0f, 1.0e5f, 1.0e30f};
    for (std::int32_t z = 1; z <= assay::kMaxAtomicNumber; ++z) {
        try {
            const assay::XrayXsectTable table(assay::Element(z), database);
            for (float e : kEnergies) (void)table.totalAttenuation(e);
        } catch (const assay::TextError&) {
            // Elements past the file's last one (DataFileError), degenerate knots.
        }
    }
    return 0;
}
