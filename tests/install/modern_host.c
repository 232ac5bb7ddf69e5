/* A host of the installed libassay: an analyser of the bundled probe simulates
 * an iron spectrum and identifies iron in it. */
#include <assay/assay.h>
#include <stdio.h>

int main(void) {
    static float counts[1024];
    const int32_t iron = 26;
    const double pure = 1.0;
    assay_simulation settings = {1024, 0.0, 20.0, 0.02, 500.0, 1, 1};
    assay_spectrum spectrum = {counts, 1024, 0.0, 20.0, 0.02};
    assay_element_amount found[64];
    assay_instrument* instrument = NULL;
    assay_analyser* analyser = NULL;
    size_t peaks = 0, elements = 0, i;
    if (assay_instrument_create(&instrument) != ASSAY_OK ||
        assay_analyser_create(instrument, &analyser) != ASSAY_OK) {
        fprintf(stderr, "analyser: %s\n", assay_instrument_error(instrument));
        return 1;
    }
    if (assay_simulate(analyser, &iron, &pure, 1, &settings) != ASSAY_OK ||
        assay_channels(analyser, ASSAY_SIMULATED_COUNTS, counts, 1024) != ASSAY_OK ||
        assay_identify(analyser, &spectrum) != ASSAY_OK ||
        assay_identified_counts(analyser, &peaks, &elements) != ASSAY_OK || elements > 64 ||
        assay_identified_elements(analyser, found, 64) != ASSAY_OK) {
        fprintf(stderr, "analysis: %s\n", assay_analyser_error(analyser));
        return 1;
    }
    for (i = 0; i < elements; ++i) {
        if (found[i].z == iron) {
            printf("iron found among %zu elements\n", elements);
            return 0;
        }
    }
    fprintf(stderr, "iron not found\n");
    return 1;
}
