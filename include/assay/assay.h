/*
 * assay: energy-dispersive X-ray fluorescence analysis, C interface.
 *
 * Two opaque handles: an instrument (tube, filter, geometry, beam path, window,
 * detector) and an analyser built from it, which identifies elements, measures
 * calibration coefficients on standards, quantifies unknowns and simulates
 * spectra. Every function returns a status; when it is not ASSAY_OK, the
 * handle's error text (assay_instrument_error, assay_analyser_error,
 * assay_spectrum_file_error) says what was wrong, naming the value or the
 * analysis that has not run. Each call replaces its handle's text, a
 * successful one with an empty text. Results stay in the analyser until its
 * next analysis of the same kind; their sizes are queried, and a copy into a
 * buffer too small returns ASSAY_INVALID_ARGUMENT without writing.
 *
 * Threads: different handles may be used from different threads at once; one
 * handle must be used from one thread at a time. The atomic data are loaded
 * once per process and shared read-only.
 *
 * Units: energies in eV, thicknesses in the unit their name gives, angles in
 * degrees, mass fractions as fractions of 1.
 */
#ifndef ASSAY_ASSAY_H
#define ASSAY_ASSAY_H

#include <stddef.h>
#include <stdint.h>

#if defined(_WIN32)
#if defined(ASSAY_BUILDING)
#define ASSAY_C_API __declspec(dllexport)
#else
#define ASSAY_C_API __declspec(dllimport)
#endif
#elif defined(ASSAY_BUILDING)
#define ASSAY_C_API __attribute__((visibility("default")))
#else
#define ASSAY_C_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Grows by one with each libassay release that adds calls (a release never
 * removes or changes one); a host may compare assay_api_version() of the
 * library it loaded with the value it was compiled against.
 *   1: libassay 1.0.
 *   2: libassay 1.1 adds assay_identify_with, assay_identified_calibration and
 *      assay_identified_calibration_text.
 *   3: libassay 1.2 adds assay_analyser_set_expected, assay_analyser_set_excluded,
 *      assay_analyser_set_blank, assay_analyser_set_family_ratio_bound,
 *      assay_identified_family_ratios, ASSAY_LINE_BLANK, ASSAY_BUSY (a call on
 *      an analyser already in a call on another thread) and the instrument keys
 *      ASSAY_TUBE_MODEL and ASSAY_TUBE_TARGET_THICKNESS_UM.
 *   4: libassay 1.3 adds assay_fit_block, assay_quantify_block,
 *      assay_instrument_key_info and assay_instrument_key_name.
 *   5: libassay 1.4 adds assay_element_lines and assay_quantify_block_from.
 *   6: libassay 1.5 adds the source keys (ASSAY_SOURCE_KIND ... 
 *      ASSAY_DETECTOR_AZIMUTH_DEG) and assay_instrument_set_source_spectrum. */
#define ASSAY_API_VERSION 7

typedef enum assay_status {
    ASSAY_OK = 0,
    ASSAY_INVALID_ARGUMENT = 1, /* a value is out of range, a pointer is null, a buffer too small */
    ASSAY_DATA_UNAVAILABLE = 2, /* xrayxsct.dat beside the library is missing or damaged */
    ASSAY_OUT_OF_MEMORY = 3,
    ASSAY_ANALYSIS_FAILED = 4, /* valid input that cannot be analysed (no lines, singular fit) */
    ASSAY_NO_RESULT = 5,       /* the analysis whose result was asked for has not run */
    ASSAY_INTERNAL_ERROR = 6,
    /* the analyser is in a call on another thread: refused, the handle and its
     * error text untouched (they belong to that call); one analyser per thread */
    ASSAY_BUSY = 7
} assay_status;

/* Instrument values, each a double in the unit of its name. */
typedef enum assay_instrument_key {
    ASSAY_TUBE_ANODE_Z = 0,
    ASSAY_TUBE_VOLTAGE_KV,
    ASSAY_TUBE_ELECTRON_ANGLE_DEG,
    ASSAY_TUBE_TAKEOFF_ANGLE_DEG,
    ASSAY_TUBE_BE_WINDOW_MM,
    ASSAY_FILTER_Z, /* 0: no filter */
    ASSAY_FILTER_THICKNESS_UM,
    ASSAY_INCIDENCE_ANGLE_DEG,
    ASSAY_EXIT_ANGLE_DEG,
    ASSAY_SOLID_ANGLE_SR,
    ASSAY_PATH_GAS, /* an assay_path_gas */
    ASSAY_TUBE_TO_SAMPLE_CM,
    ASSAY_SAMPLE_TO_DETECTOR_CM,
    ASSAY_WINDOW_MATERIAL, /* an assay_window_material */
    ASSAY_WINDOW_THICKNESS_UM,
    ASSAY_MIN_ENERGY_EV,
    ASSAY_DETECTOR_FWHM_MNKA_EV, /* 0: the classic probe's 250 eV at 5984 eV */
    ASSAY_DETECTOR_BE_WINDOW_UM,
    ASSAY_DETECTOR_DEAD_LAYER_UM,
    ASSAY_DETECTOR_THICKNESS_MM,
    ASSAY_DETECTOR_EFFICIENCY,   /* an assay_efficiency_model */
    ASSAY_DETECTOR_ESCAPE_PEAKS, /* -1: with a resolution given, 0: never, 1: always */
    ASSAY_TUBE_MODEL,            /* an assay_tube_model */
    ASSAY_TUBE_TARGET_THICKNESS_UM, /* a transmission target's anode layer; 0: the model's own */
    ASSAY_SOURCE_KIND,              /* an assay_source_kind (API 6) */
    ASSAY_SOURCE_ENERGY_KEV,        /* monochromatic beam energy; 0: not given */
    ASSAY_SOURCE_BANDWIDTH_EV,      /* its FWHM; 0: one line */
    ASSAY_SOURCE_HARMONIC_FRACTION, /* photons at 3 E per photon of the beam, 0 to 1 */
    ASSAY_SOURCE_TARGET_Z,          /* secondary target; 0: none given */
    ASSAY_SOURCE_POLARISATION,      /* degree of linear polarisation, 0 to 1 */
    ASSAY_DETECTOR_AZIMUTH_DEG,     /* about the beam; 90: in the polarisation plane */
    ASSAY_INSTRUMENT_KEY_COUNT
} assay_instrument_key;

/* How the tube's spectrum is computed: the classic probe's tube (a 0.1 um
 * transmission target unless a thickness is given), or Ebel's model as
 * published (a reflection target unless a thickness is given). */
typedef enum assay_tube_model { ASSAY_TUBE_CLASSIC = 0, ASSAY_TUBE_PUBLISHED = 1 } assay_tube_model;
/* What excites the sample: the tube, a monochromatic beam
 * (ASSAY_SOURCE_ENERGY_KEV), a table of photons (assay_instrument_set_source_spectrum)
 * or a secondary target (ASSAY_SOURCE_TARGET_Z) that the tube excites. (API 6) */
typedef enum assay_source_kind {
    ASSAY_SOURCE_TUBE = 0,
    ASSAY_SOURCE_MONOCHROMATIC = 1,
    ASSAY_SOURCE_SPECTRUM = 2,
    ASSAY_SOURCE_SECONDARY_TARGET = 3
} assay_source_kind;

typedef enum assay_path_gas {
    ASSAY_GAS_VACUUM = 0,
    ASSAY_GAS_HELIUM = 2,
    ASSAY_GAS_CO2_0_0002 = 3, /* carbon-dioxide mixture, 0.0002 g/cm3 */
    ASSAY_GAS_CO2_0_00122 = 4,
    ASSAY_GAS_AIR = 5
} assay_path_gas;

typedef enum assay_window_material {
    ASSAY_WINDOW_BORON_CARBIDE = 1,
    ASSAY_WINDOW_POLYMER = 2
} assay_window_material;

/* What the detector crystal counts: every interacting photon (the classic
 * probe's model) or only the photoabsorbed ones (scattered photons leave the peak). */
typedef enum assay_efficiency_model {
    ASSAY_EFFICIENCY_CLASSIC = 0,
    ASSAY_EFFICIENCY_PHOTOABSORPTION = 1
} assay_efficiency_model;

typedef struct assay_instrument assay_instrument;
typedef struct assay_analyser assay_analyser;

/* A measured spectrum: channel i lies at offset_ev + i * gain_ev. */
typedef struct assay_spectrum {
    const float* counts;
    size_t channel_count;
    double offset_ev;
    double gain_ev;
    double intensity_scale; /* modelled line intensity to counts of this spectrum */
} assay_spectrum;

typedef struct assay_peak {
    double energy_ev;
    double fwhm_ev;
    double intensity;
} assay_peak;

typedef struct assay_element_amount {
    int32_t z;
    double amount; /* times the pure element's modelled lines */
} assay_element_amount;

/* A calibration coefficient, as the caller keeps it and passes it back. */
typedef struct assay_coefficient {
    int32_t z;
    double fraction;        /* certified mass fraction */
    double coefficient;     /* measured over modelled intensity; 0 when not identified */
    double coefficient_rsd; /* relative standard deviation of the fit */
    double uncertainty;     /* combined relative uncertainty, 0..1 */
    double line_sum;        /* fitted intensity of the element's first shell */
} assay_coefficient;

typedef struct assay_quantity {
    int32_t z;
    double fraction;
    double total_uncertainty; /* relative */
    double amount;
    double amount_rsd;
    double line_sum;
    int32_t identified; /* 1 found in the spectrum, 0 not, -1 not looked for (background given) */
} assay_quantity;

ASSAY_C_API int32_t assay_api_version(void);
ASSAY_C_API const char* assay_status_name(assay_status status);

/* A new instrument with the bundled probe's values (30 kV Ag tube, 45/45 deg, air). */
ASSAY_C_API assay_status assay_instrument_create(assay_instrument** instrument);
ASSAY_C_API void assay_instrument_destroy(assay_instrument* instrument);
/* Stores a value; ranges are checked when an analyser is created from it. */
ASSAY_C_API assay_status assay_instrument_set(assay_instrument* instrument,
                                              assay_instrument_key key, double value);
ASSAY_C_API assay_status assay_instrument_get(const assay_instrument* instrument,
                                              assay_instrument_key key, double* value);
/* Each key's names, for hosts that build their own tables (the Python package
 * does): its keyword ("tube_voltage_kv"), the instrument profile's table.key
 * ("tube.voltage_kv"; "" where profiles have none), its unit ("kV"; "" for
 * codes and atomic numbers) and the bundled probe's value. Any out pointer may
 * be null; the texts live as long as the library. ASSAY_INVALID_ARGUMENT for
 * no such key. (API 4) */
ASSAY_C_API assay_status assay_instrument_key_info(assay_instrument_key key, const char** keyword,
                                                   const char** profile_key, const char** unit,
                                                   double* bundled);
/* The index-th name a coded key takes and its code ("vacuum", ASSAY_GAS_VACUUM;
 * for the filter, "none", 0); ASSAY_NO_RESULT past the last. (API 4) */
ASSAY_C_API assay_status assay_instrument_key_name(assay_instrument_key key, size_t index,
                                                   const char** name, int32_t* code);
/* An optic in the primary beam: its transmission (0 to 1) at count increasing
 * energies in eV (at least 2), linear between them and the end values beyond.
 * count 0 removes it. Checked when an analyser is created. */
ASSAY_C_API assay_status assay_instrument_set_optic(assay_instrument* instrument,
                                                    const double* energies_ev,
                                                    const double* transmission, size_t count);
/* The primary spectrum of an ASSAY_SOURCE_SPECTRUM source: photons per keV
 * (relative, at least 0) at count increasing energies in eV (at least 2),
 * linear between them and none beyond. count 0 removes it. Checked when an
 * analyser is created. (API 6) */
ASSAY_C_API assay_status assay_instrument_set_source_spectrum(assay_instrument* instrument,
                                                              const double* energies_ev,
                                                              const double* photons, size_t count);
/* The last error of this instrument handle; never null. */
ASSAY_C_API const char* assay_instrument_error(const assay_instrument* instrument);

/* An analyser for the instrument's current values (later changes to the
 * instrument do not reach it). On failure *analyser is null and the reason is
 * the instrument's error. */
ASSAY_C_API assay_status assay_analyser_create(assay_instrument* instrument,
                                               assay_analyser** analyser);
/* Waits for a call still running on the analyser in another thread, then frees it. */
ASSAY_C_API void assay_analyser_destroy(assay_analyser* analyser);
ASSAY_C_API const char* assay_analyser_error(const assay_analyser* analyser);

/* Identification. Results: background, fitted spectrum (channel_count each),
 * peaks, elements and the energy calibration the peaks put the spectrum at. */
ASSAY_C_API assay_status assay_identify(assay_analyser* analyser, const assay_spectrum* spectrum);
ASSAY_C_API assay_status assay_identified_counts(const assay_analyser* analyser, size_t* peak_count,
                                                 size_t* element_count);
ASSAY_C_API assay_status assay_identified_peaks(const assay_analyser* analyser, assay_peak* peaks,
                                                size_t capacity);
ASSAY_C_API assay_status assay_identified_elements(const assay_analyser* analyser,
                                                   assay_element_amount* elements, size_t capacity);

/* What identification says of each element it fitted: present (doubt
 * ASSAY_PRESENT), or only possible and why. */
typedef enum assay_doubt {
    ASSAY_PRESENT = 0,
    ASSAY_NOT_SIGNIFICANT = 1,         /* removing it does not worsen the fit enough */
    ASSAY_BELOW_DETECTION_LIMIT = 2,   /* main line under 3 sigma of what lies beneath */
    ASSAY_LINE_MISSING = 3,            /* a line its model says must show is not seen */
    ASSAY_EXPLAINED_BY_OTHER_LINE = 4, /* another element or instrument term explains it */
    ASSAY_NO_RESOLVED_PEAK = 5         /* no peak of the detector's width at its main line */
} assay_doubt;

typedef struct assay_element_verdict {
    int32_t z;
    double amount;          /* times the pure element's modelled lines */
    double significance;    /* sigmas by which the fit worsens without it */
    double detection_limit; /* amount whose main line equals 3 sigma beneath it */
    int32_t doubt;          /* assay_doubt */
    double line_ev;         /* the line a doubt is about; 0 when none */
    /* The element whose line takes the peak at line_ev: for
     * ASSAY_EXPLAINED_BY_OTHER_LINE, and for ASSAY_NOT_SIGNIFICANT where a peak
     * at its main line is another element's; else 0. */
    int32_t explained_by_z;
} assay_element_verdict;

/* The instrument's own lines that identification fitted apart from the sample. */
typedef enum assay_instrument_line_kind {
    ASSAY_LINE_RAYLEIGH = 0, /* tube anode line scattered elastically */
    ASSAY_LINE_COMPTON = 1,  /* tube anode line scattered inelastically */
    ASSAY_LINE_PATH_GAS = 2, /* beam-path gas (Ar in air) */
    ASSAY_LINE_ESCAPE = 3,   /* silicon escape beyond the detector model */
    ASSAY_LINE_PILE_UP = 4,  /* sum peaks */
    ASSAY_LINE_TAIL = 5,     /* low-energy tails of the photopeaks */
    ASSAY_LINE_BLANK = 6     /* peaks of the blank (assay_analyser_set_blank) */
} assay_instrument_line_kind;

typedef struct assay_instrument_line {
    int32_t kind;     /* assay_instrument_line_kind */
    int32_t z;        /* anode, gas or escaping element; 0 for pile-up and tails */
    double energy_ev; /* its strongest line */
    double counts;    /* in the fitted range */
} assay_instrument_line;

/* Every element identification fitted (present ones first, then the possible
 * ones; *present_count of them present) and the instrument lines, with the
 * model's reduced chi-square. */
ASSAY_C_API assay_status assay_identified_verdict_counts(const assay_analyser* analyser,
                                                         size_t* element_count,
                                                         size_t* present_count,
                                                         size_t* instrument_line_count);
ASSAY_C_API assay_status assay_identified_verdicts(const assay_analyser* analyser,
                                                   assay_element_verdict* verdicts,
                                                   size_t capacity);
ASSAY_C_API assay_status assay_identified_instrument_lines(const assay_analyser* analyser,
                                                           assay_instrument_line* lines,
                                                           size_t capacity);
ASSAY_C_API assay_status assay_identified_reduced_chi_square(const assay_analyser* analyser,
                                                             double* reduced_chi_square);

/* One characteristic line of an element as the analyser's instrument sees it. */
typedef struct assay_line {
    char name[8];       /* IUPAC, "K-L3" */
    char family;        /* 'K', 'L' or 'M': the shell of the vacancy it fills */
    double energy_ev;
    double relative;    /* its counts in the pure element's spectrum over its strongest line's */
} assay_line;

/* Element z's lines the instrument excites, strongest first: *count is set to
 * how many there are and the first min(capacity, *count) are written (lines
 * may be null when capacity is 0). For markers and candidate lines at an
 * energy; nothing about a spectrum is needed. */
ASSAY_C_API assay_status assay_element_lines(assay_analyser* analyser, int32_t z,
                                             assay_line* lines, size_t capacity, size_t* count);

/* Identification's choices; zeroed (or a null pointer) they are assay_identify's. */
typedef struct assay_identify_options {
    /* 1: where lines sit beside the peaks, also identify on a grid of calibrations
     * within +-120 eV and +-1 % of gain around the spectrum's (34 further
     * identifications, seconds on 4096 channels) and refine from the best; for a
     * spectrum whose calibration may be far off. 0: refine from the given one. */
    int32_t search_calibration;
    /* 1: also refine the detector's FWHM from the peak widths (reported, not used). */
    int32_t refine_resolution;
} assay_identify_options;

ASSAY_C_API assay_status assay_identify_with(assay_analyser* analyser,
                                             const assay_spectrum* spectrum,
                                             const assay_identify_options* options);

/* What the host knows of its samples and instrument, kept by the analyser for
 * every later identification until set again (also the one assay_quantify
 * runs when given no background):
 * - expected elements are weighed as common ones and always fitted, excluded
 *   ones never (count 0: none; an element in both lists is refused);
 * - a blank measured on the same instrument (an empty holder, a plastic): its
 *   peaks are the instrument's, never a sample element's, scaled from the
 *   blank's intensity_scale to the spectrum's (both in proportion to live
 *   time); null clears it;
 * - how far (a factor either way, above 1) an element's K, L and M families
 *   may leave the modelled ratio to each other; 0 restores the default (3). */
ASSAY_C_API assay_status assay_analyser_set_expected(assay_analyser* analyser, const int32_t* z,
                                                     size_t count);
ASSAY_C_API assay_status assay_analyser_set_excluded(assay_analyser* analyser, const int32_t* z,
                                                     size_t count);
ASSAY_C_API assay_status assay_analyser_set_blank(assay_analyser* analyser,
                                                  const assay_spectrum* blank);
ASSAY_C_API assay_status assay_analyser_set_family_ratio_bound(assay_analyser* analyser,
                                                               double bound);

/* Per fitted element, in assay_identified_verdicts' order, three numbers: its
 * K, L and M families' fitted counts over what the model gives at its amount
 * (1 where the fit follows the model); 0 for a family outside the fitted range.
 * capacity counts doubles: at least 3 per fitted element. */
ASSAY_C_API assay_status assay_identified_family_ratios(const assay_analyser* analyser,
                                                        double* ratios, size_t capacity);

/* The energy calibration the strong identified peaks put the spectrum at. When
 * it lies more than half a channel from the one identification ran on, the
 * spectrum was identified again on it, and the peaks, elements and channels
 * above come from that identification (peak energies on the refined calibration). */
typedef struct assay_calibration_refinement {
    double offset_ev; /* channel i at offset_ev + i * gain_ev; the spectrum's when not refined */
    double gain_ev;
    double fwhm_mnka_ev;   /* detector FWHM at Mn K-alpha with refine_resolution, else 0 */
    double moved_channels; /* largest distance from the spectrum's calibration, in channels */
    int32_t refined;      /* 0: the spectrum's calibration kept (ASSAY_CALIBRATION_NOTE says why) */
    int32_t reidentified; /* 1: the results come from an identification on a moved calibration */
    int32_t peaks_used;   /* peaks the refinement rests on; 0 when not refined */
} assay_calibration_refinement;

typedef enum assay_calibration_text {
    ASSAY_CALIBRATION_NOTE = 0,   /* why the spectrum's calibration was kept; empty when refined */
    ASSAY_CALIBRATION_WARNING = 1 /* the calibration is far off or wrong; empty when not */
} assay_calibration_text;

ASSAY_C_API assay_status assay_identified_calibration(const assay_analyser* analyser,
                                                      assay_calibration_refinement* calibration);
/* One text of the calibration's refinement, NUL-terminated, as
 * assay_spectrum_file_text gives a file's: *length (may be null) receives its
 * length without the NUL; text null and capacity 0 ask for the length only. */
ASSAY_C_API assay_status assay_identified_calibration_text(const assay_analyser* analyser,
                                                           assay_calibration_text which, char* text,
                                                           size_t capacity, size_t* length);

/* Calibration on a standard: z, fractions and the relative uncertainties of
 * the certified values (may be null: 0), count entries. Results: one
 * coefficient per entry, in order. */
ASSAY_C_API assay_status assay_calibrate(assay_analyser* analyser, const assay_spectrum* spectrum,
                                         const int32_t* z, const double* fractions,
                                         const double* uncertainties, size_t count);
ASSAY_C_API assay_status assay_calibration_count(const assay_analyser* analyser, size_t* count);
ASSAY_C_API assay_status assay_calibration_coefficients(const assay_analyser* analyser,
                                                        assay_coefficient* coefficients,
                                                        size_t capacity);

/* Quantification of the analytes (oxygen_ratios may be null: no bound oxygen;
 * else oxygen atoms per analyte atom, binding H * w * 15.999 / A of oxygen)
 * with the kept coefficients (null and 0: standardless). background may be
 * null: identification then finds it and tells which analytes were found;
 * when the analyser's last assay_identify was of this very spectrum (counts,
 * calibration and scale), told the same (expected, excluded, blank, family
 * ratio bound), that identification is used, not run again. */
ASSAY_C_API assay_status assay_quantify(assay_analyser* analyser, const assay_spectrum* spectrum,
                                        const int32_t* analytes, const double* oxygen_ratios,
                                        size_t analyte_count, const assay_coefficient* coefficients,
                                        size_t coefficient_count, const float* background);
ASSAY_C_API assay_status assay_quantity_count(const assay_analyser* analyser, size_t* count);
ASSAY_C_API assay_status assay_quantities(const assay_analyser* analyser,
                                          assay_quantity* quantities, size_t capacity);

/* A layered sample (coatings, films on a foil), its layers listed from the
 * surface down (API 7). A layer holds count elements z: with fractions, their
 * known mass fractions (summing to 1 within 2 %); with fractions null, analytes
 * whose fractions are solved. */
#define ASSAY_THICKNESS_UNKNOWN (-1.0)  /* thickness_um: solved */
#define ASSAY_THICKNESS_INFINITE (-2.0) /* thickness_um: a substrate (the last layer only) */
typedef struct assay_layer {
    const int32_t* z;
    const double* fractions;
    size_t count;
    double density_g_cm3;
    double thickness_um; /* above 0, ASSAY_THICKNESS_UNKNOWN or ASSAY_THICKNESS_INFINITE */
    /* Analytes only, may be null: oxygen atoms bound per analyte atom (SiO2: 2),
     * counted in the layer's mass and matrix. */
    const double* oxygen_ratios;
} assay_layer;

typedef struct assay_layer_result {
    double thickness_um; /* 0 for an infinite layer */
    double thickness_uncertainty_um;  /* one standard deviation; 0 where given */
    double areal_density_ug_cm2;      /* 0 for an infinite layer */
    double areal_density_uncertainty_ug_cm2;
    int32_t thickness_solved;
} assay_layer_result;

typedef struct assay_layer_element {
    size_t layer; /* from 0 */
    int32_t z;
    int32_t solved; /* 1: an analyte, its fraction solved; 0: as given */
    double fraction;
    double fraction_uncertainty; /* absolute, one standard deviation */
    double areal_density_ug_cm2; /* 0 in an infinite layer */
    double areal_density_uncertainty_ug_cm2;
    /* Above 0 where the layer gives 99 % of an infinitely thick one's lines of
     * this element from its top information_depth_um: the lines then say little
     * of the thickness. */
    double information_depth_um;
} assay_layer_element;

/* Solves the stack's unknown thicknesses and compositions (at least as many
 * elements with lines in the spectrum as unknowns), calibrated with the kept
 * coefficients (an element no standard carries takes their mean; none: the
 * analyser's intensity scale alone). background as for assay_quantify. */
ASSAY_C_API assay_status assay_quantify_layers(assay_analyser* analyser,
                                               const assay_spectrum* spectrum,
                                               const assay_layer* layers, size_t layer_count,
                                               const assay_coefficient* coefficients,
                                               size_t coefficient_count, const float* background);
/* One result per layer of the last assay_quantify_layers, in order. */
ASSAY_C_API assay_status assay_layer_results(const assay_analyser* analyser,
                                             assay_layer_result* results, size_t capacity);
/* How well the last assay_quantify_layers' stack meets the spectrum. */
typedef struct assay_layers_summary {
    double reduced_chi_square; /* of the spectrum fit */
    /* chi-square per degree of freedom of the measured elements' intensities
     * against the stack's; 0 with as many unknowns as measured elements */
    double misfit;
    int32_t standardless;      /* 1: no coefficients; the intensity scale alone */
    size_t measured_count;     /* the stack's elements with lines in the spectrum */
    size_t disagreeing_count;  /* of them, missed by over 3 sigma and given less weight */
} assay_layers_summary;
ASSAY_C_API assay_status assay_layers_summary_of(const assay_analyser* analyser,
                                                 assay_layers_summary* summary);
/* The measured elements (which = 0) or the disagreeing ones (which = 1), z
 * into capacity entries (at least the summary's count). */
ASSAY_C_API assay_status assay_layers_elements_of(const assay_analyser* analyser, int32_t which,
                                                  int32_t* z, size_t capacity);
/* Every element of every layer, layer by layer. */
ASSAY_C_API assay_status assay_layer_element_count(const assay_analyser* analyser, size_t* count);
ASSAY_C_API assay_status assay_layer_elements(const assay_analyser* analyser,
                                              assay_layer_element* elements, size_t capacity);

/* Fit of a fixed element set, for spectrum after spectrum of one channel grid
 * (the pixels of a map): no identification and no matrix iterations. The
 * elements' line responses are drawn once and kept while the elements, the
 * channel count and the energy calibration stay the same. */
typedef enum assay_background_method {
    ASSAY_BACKGROUND_GIVEN = 0,    /* background holds channel_count counts */
    ASSAY_BACKGROUND_ESTIMATED = 1 /* identification's estimate; background must be null */
} assay_background_method;

/* Fits the count elements z. Results: per element the amount (times the pure
 * element's modelled lines) and its standard deviation, in the order given;
 * the reduced chi-square (sum of (measured - fitted)^2 / max(fitted, 1) over
 * the channels from the lowest energy to the tube voltage where the fit is
 * above 0, over their number less count); background and fitted spectrum. */
ASSAY_C_API assay_status assay_fit(assay_analyser* analyser, const assay_spectrum* spectrum,
                                   const int32_t* z, size_t count, assay_background_method method,
                                   const float* background);
ASSAY_C_API assay_status assay_fit_count(const assay_analyser* analyser, size_t* count);
/* amounts and uncertainties (either may be null) of capacity entries;
 * reduced_chi_square may be null. */
ASSAY_C_API assay_status assay_fit_amounts(const assay_analyser* analyser, double* amounts,
                                           double* uncertainties, size_t capacity,
                                           double* reduced_chi_square);

/* A block of pixels' spectra (a map tile), analysed in one call (API 4).
 * Pixel (r, c)'s channel k is at counts + r * row_stride + c * column_stride +
 * k * channel_stride, strides counted in values of count_type. */
typedef enum assay_count_type {
    ASSAY_COUNTS_UINT16 = 0,
    ASSAY_COUNTS_UINT32 = 1,
    ASSAY_COUNTS_FLOAT32 = 2,
    ASSAY_COUNTS_FLOAT64 = 3
} assay_count_type;

typedef struct assay_block {
    const void* counts;
    int32_t count_type; /* an assay_count_type */
    size_t rows, columns, channels;
    ptrdiff_t row_stride, column_stride, channel_stride;
    double offset_ev, gain_ev; /* channel k at offset_ev + k * gain_ev */
    /* modelled intensity to counts: for every pixel as given, or per second of
     * live time and per unit of incident flux where those are given */
    double intensity_scale;
    const double* live_time_s; /* rows x columns (row-major), or null */
    const double* i0;          /* rows x columns incident flux, or null */
} assay_block;

/* The map's background: counts per channel (null: each pixel's own estimate,
 * fit only), scaled for each pixel by its counts in the channel_count
 * channels over reference, the mean pixel's counts there (none: as given). */
typedef struct assay_block_background {
    const float* counts;
    const size_t* channels;
    size_t channel_count;
    double reference;
} assay_block_background;

typedef enum assay_pixel_status {
    ASSAY_PIXEL_ANALYSED = 0,
    ASSAY_PIXEL_FAILED = 1,     /* the analysis refused it (see first_failure) */
    ASSAY_PIXEL_BAD_COUNTS = 2, /* a negative, NaN or infinite count */
    ASSAY_PIXEL_NO_COUNTS = 3,
    ASSAY_PIXEL_FAR_ABOVE = 4   /* a total above total_limit: a fault, not analysed */
} assay_pixel_status;

/* The caller's arrays, row-major. values (rows x columns x count): amounts
 * (fit) or mass fractions (quantify); spreads, the same shape or null: their
 * standard deviations (fit) or relative total uncertainties (quantify);
 * reduced_chi_square and residual_fraction (quantify only) rows x columns or
 * null; status rows x columns assay_pixel_status. Values of pixels not
 * analysed are left as they were. */
typedef struct assay_block_results {
    float* values;
    float* spreads;
    float* reduced_chi_square;
    float* residual_fraction;
    uint8_t* status;
    size_t failed;            /* out: pixels the analysis refused */
    char first_failure[256];  /* out: the first refused pixel's reason, or "" */
} assay_block_results;

/* assay_fit on every pixel of the block (background may be null: each pixel's
 * own estimate); total_limit 0: none. A refused pixel does not end the block:
 * ASSAY_OK with results->failed counting them. */
ASSAY_C_API assay_status assay_fit_block(assay_analyser* analyser, const assay_block* block,
                                         const int32_t* z, size_t count,
                                         const assay_block_background* background,
                                         double total_limit, assay_block_results* results);
/* assay_quantify on every pixel of the block over its share of the map's
 * background (null: each pixel identified for its own, far slower). */
ASSAY_C_API assay_status assay_quantify_block(
    assay_analyser* analyser, const assay_block* block, const int32_t* analytes,
    const double* oxygen_ratios, size_t analyte_count, const assay_coefficient* coefficients,
    size_t coefficient_count, const assay_block_background* background, double total_limit,
    assay_block_results* results);
/* assay_quantify_block with every pixel's matrix iterations starting from the
 * mass fractions `start` (one per analyte, 0 to 1; null: the usual start), the
 * map's mean composition for instance: they stop at the same tolerance (1e-5),
 * in fewer iterations when the start is near. */
ASSAY_C_API assay_status assay_quantify_block_from(
    assay_analyser* analyser, const assay_block* block, const int32_t* analytes,
    const double* oxygen_ratios, size_t analyte_count, const assay_coefficient* coefficients,
    size_t coefficient_count, const assay_block_background* background, const double* start,
    double total_limit, assay_block_results* results);

/* Spectrum files: EMSA/MSA, Amptek .mca, ORTEC/IAEA .spe and CSV/TSV, told
 * apart by their content and read by the same readers and checks as the assay
 * program. A file handle keeps the last file read; a failed read keeps nothing
 * and its error (assay_spectrum_file_error) names the file and line. */
typedef struct assay_spectrum_file assay_spectrum_file;

typedef struct assay_spectrum_file_info {
    size_t channel_count;
    int32_t has_calibration; /* 0: the file gives none (ASSAY_FILE_CALIBRATION_PROBLEM says why) */
    double offset_ev;        /* channel i at offset_ev + i * gain_ev */
    double gain_ev;
    int32_t has_live_time;
    double live_time_s;
    size_t negative_channels; /* channels whose negative counts were read as 0 */
} assay_spectrum_file_info;

typedef enum assay_file_text {
    ASSAY_FILE_FORMAT = 0, /* "EMSA/MSA", "Amptek MCA", "ORTEC/IAEA SPE" or "CSV" */
    ASSAY_FILE_TITLE,
    ASSAY_FILE_CALIBRATION_PROBLEM /* why there is no calibration; empty when there is one */
} assay_file_text;

ASSAY_C_API assay_status assay_spectrum_file_create(assay_spectrum_file** file);
ASSAY_C_API void assay_spectrum_file_destroy(assay_spectrum_file* file);
ASSAY_C_API const char* assay_spectrum_file_error(const assay_spectrum_file* file);
ASSAY_C_API assay_status assay_spectrum_file_read(assay_spectrum_file* file, const char* path);
ASSAY_C_API assay_status assay_spectrum_file_info_of(const assay_spectrum_file* file,
                                                     assay_spectrum_file_info* info);
/* channel_count counts (capacity at least channel_count). */
ASSAY_C_API assay_status assay_spectrum_file_counts(const assay_spectrum_file* file, float* counts,
                                                    size_t capacity);
/* One text of the file, NUL-terminated, into capacity bytes; *length (may be
 * null) receives its length without the NUL. text null and capacity 0 ask for
 * the length only; a capacity of length or less writes nothing. */
ASSAY_C_API assay_status assay_spectrum_file_text(const assay_spectrum_file* file,
                                                  assay_file_text which, char* text,
                                                  size_t capacity, size_t* length);

/* Simulation of a flat, thick sample. */
typedef struct assay_simulation {
    size_t channel_count;
    double offset_ev;
    double gain_ev;
    double intensity_scale;
    double background_counts; /* height of the smooth background */
    uint32_t seed;
    int32_t poisson_noise; /* 0: expected counts */
} assay_simulation;

ASSAY_C_API assay_status assay_simulate(assay_analyser* analyser, const int32_t* z,
                                        const double* fractions, size_t count,
                                        const assay_simulation* settings);
/* Simulation of a layered sample, every layer's composition and thickness
 * given (API 7). */
ASSAY_C_API assay_status assay_simulate_layers(assay_analyser* analyser, const assay_layer* layers,
                                               size_t layer_count,
                                               const assay_simulation* settings);

/* Per-channel results of the last analysis of a kind (one of the values below),
 * each channel_count long. */
typedef enum assay_channel_result {
    ASSAY_IDENTIFY_BACKGROUND = 0,
    ASSAY_IDENTIFY_FITTED,
    ASSAY_CALIBRATION_BACKGROUND,
    ASSAY_CALIBRATION_FITTED,
    ASSAY_QUANTIFY_BACKGROUND,
    ASSAY_QUANTIFY_FITTED,
    ASSAY_SIMULATED_COUNTS,
    ASSAY_FIT_BACKGROUND,
    ASSAY_FIT_FITTED,
    ASSAY_LAYERS_BACKGROUND, /* API 7 */
    ASSAY_LAYERS_FITTED
} assay_channel_result;

ASSAY_C_API assay_status assay_channel_count(const assay_analyser* analyser,
                                             assay_channel_result which, size_t* count);
ASSAY_C_API assay_status assay_channels(const assay_analyser* analyser, assay_channel_result which,
                                        float* values, size_t capacity);

#ifdef __cplusplus
}
#endif

#endif /* ASSAY_ASSAY_H */
