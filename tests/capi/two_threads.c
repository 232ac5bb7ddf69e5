/* A C host of libassay: two analysers on two threads identify, calibrate and
 * quantify simulated steels, and must get exactly what one thread gets. One
 * analyser misused from two threads refuses the second call (ASSAY_BUSY) and
 * its destruction waits for the running call. Also checks the interface's
 * contract on bad arguments and result sizes. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

#include "assay/assay.h"

#define CHANNELS 2048
#define ANALYTES 6
#define ROUNDS 3

static const int32_t kSteelZ[ANALYTES] = {24, 25, 26, 28, 42, 29};
static const double kStandard[ANALYTES] = {0.18, 0.016, 0.65, 0.12, 0.023, 0.002};
static const double kUnknown[ANALYTES] = {0.25, 0.012, 0.506, 0.20, 0.03, 0.002};

static float standardCounts[CHANNELS], unknownCounts[CHANNELS];

typedef struct Outcome {
    assay_status status;
    size_t elements;
    assay_element_amount amounts[128];
    assay_coefficient coefficients[ANALYTES];
    assay_quantity quantities[ANALYTES];
    float fitted[CHANNELS];
} Outcome;

typedef struct Job {
    assay_analyser* analyser;
    Outcome outcome;
} Job;

static assay_spectrum spectrumOf(const float* counts) {
    assay_spectrum s = {counts, CHANNELS, 0.0, 20.0, 0.02};
    return s;
}

static assay_status analyse(assay_analyser* a, Outcome* o) {
    assay_spectrum standard = spectrumOf(standardCounts), unknown = spectrumOf(unknownCounts);
    size_t peaks = 0, count = 0;
    assay_status s = assay_identify(a, &unknown);
    if (s == ASSAY_OK) s = assay_identified_counts(a, &peaks, &o->elements);
    if (s == ASSAY_OK && o->elements > 128) return ASSAY_INTERNAL_ERROR;
    if (s == ASSAY_OK) s = assay_identified_elements(a, o->amounts, 128);
    if (s == ASSAY_OK) s = assay_calibrate(a, &standard, kSteelZ, kStandard, NULL, ANALYTES);
    if (s == ASSAY_OK) s = assay_calibration_count(a, &count);
    if (s == ASSAY_OK && count != ANALYTES) return ASSAY_INTERNAL_ERROR;
    if (s == ASSAY_OK) s = assay_calibration_coefficients(a, o->coefficients, ANALYTES);
    if (s == ASSAY_OK)
        s = assay_quantify(a, &unknown, kSteelZ, NULL, ANALYTES, o->coefficients, ANALYTES, NULL);
    if (s == ASSAY_OK) s = assay_quantities(a, o->quantities, ANALYTES);
    if (s == ASSAY_OK) s = assay_channels(a, ASSAY_QUANTIFY_FITTED, o->fitted, CHANNELS);
    return s;
}

static void* run(void* argument) {
    Job* job = (Job*)argument;
    int round;
    for (round = 0; round < ROUNDS; ++round)
        job->outcome.status = analyse(job->analyser, &job->outcome);
    return NULL;
}

static int failures = 0;

/* Field by field: structure padding carries no meaning. */
static int same(const Outcome* a, const Outcome* b) {
    size_t i;
    if (a->status != b->status || a->elements != b->elements) return 0;
    for (i = 0; i < a->elements; ++i) {
        if (a->amounts[i].z != b->amounts[i].z || a->amounts[i].amount != b->amounts[i].amount)
            return 0;
    }
    for (i = 0; i < ANALYTES; ++i) {
        const assay_coefficient *p = &a->coefficients[i], *q = &b->coefficients[i];
        const assay_quantity *u = &a->quantities[i], *v = &b->quantities[i];
        if (p->z != q->z || p->coefficient != q->coefficient || p->uncertainty != q->uncertainty ||
            p->coefficient_rsd != q->coefficient_rsd || p->line_sum != q->line_sum)
            return 0;
        if (u->z != v->z || u->fraction != v->fraction ||
            u->total_uncertainty != v->total_uncertainty || u->amount != v->amount ||
            u->amount_rsd != v->amount_rsd || u->line_sum != v->line_sum ||
            u->identified != v->identified)
            return 0;
    }
    return memcmp(a->fitted, b->fitted, sizeof a->fitted) == 0;
}


/* Calls on a shared analyser from a second thread: identifications, each
 * repeated while refused as busy (the first thread's polling can refuse it),
 * until `stop` (or once, with `once`). */
typedef struct SharedUse {
    assay_analyser* analyser;
    int once;
    int stop, done;       /* set and read through __atomic builtins */
    assay_status status;  /* the last call's, once it got in */
} SharedUse;

static void* useShared(void* argument) {
    SharedUse* use = (SharedUse*)argument;
    assay_spectrum unknown = {unknownCounts, CHANNELS, 0.0, 20.0, 0.02};
    do {
        assay_status s;
        while ((s = assay_identify(use->analyser, &unknown)) == ASSAY_BUSY) {
        }
        use->status = s;
    } while (!use->once && !__atomic_load_n(&use->stop, __ATOMIC_ACQUIRE));
    __atomic_store_n(&use->done, 1, __ATOMIC_RELEASE);
    return NULL;
}

/* Polls the shared analyser until a query is refused as busy (the other
 * thread is in a call); 0 when that thread finished first. */
static int seenBusy(SharedUse* use) {
    size_t peaks = 0, elements = 0;
    while (!__atomic_load_n(&use->done, __ATOMIC_ACQUIRE))
        if (assay_identified_counts(use->analyser, &peaks, &elements) == ASSAY_BUSY) return 1;
    return 0;
}

static void expect(int condition, const char* what) {
    if (!condition) {
        fprintf(stderr, "FAILED: %s\n", what);
        ++failures;
    }
}

static void simulate(assay_analyser* a, const double* fractions, uint32_t seed, float* out) {
    assay_simulation settings = {CHANNELS, 0.0, 20.0, 0.02, 2000.0, seed, 1};
    size_t n = 0;
    expect(assay_simulate(a, kSteelZ, fractions, ANALYTES, &settings) == ASSAY_OK, "simulate");
    expect(assay_channel_count(a, ASSAY_SIMULATED_COUNTS, &n) == ASSAY_OK && n == CHANNELS,
           "simulated channel count");
    expect(assay_channels(a, ASSAY_SIMULATED_COUNTS, out, CHANNELS) == ASSAY_OK,
           "simulated counts");
}

static void contract(assay_instrument* instrument) {
    assay_spectrum bad = spectrumOf(unknownCounts);
    size_t n = 0;
    float small[4];
    const int32_t twice[2] = {26, 26};
    assay_analyser *a = NULL, *none = NULL;

    expect(assay_analyser_create(instrument, &a) == ASSAY_OK, "fresh analyser");
    expect(assay_api_version() == ASSAY_API_VERSION, "api version");
    expect(assay_quantity_count(a, &n) == ASSAY_NO_RESULT, "no result before quantify");
    expect(assay_identify(a, NULL) == ASSAY_INVALID_ARGUMENT, "null spectrum");
    expect(strstr(assay_analyser_error(a), "null") != NULL, "null spectrum message");
    bad.gain_ev = 0.0;
    expect(assay_identify(a, &bad) == ASSAY_INVALID_ARGUMENT, "zero gain");
    expect(strstr(assay_analyser_error(a), "energy gain is 0") != NULL, "zero gain message");
    bad.gain_ev = 20.0;
    bad.offset_ev = 1.0 / 0.0;
    expect(assay_identify(a, &bad) == ASSAY_INVALID_ARGUMENT, "infinite offset");
    bad.offset_ev = 0.0;
    expect(assay_quantify(a, &bad, twice, NULL, 2, NULL, 0, NULL) == ASSAY_INVALID_ARGUMENT,
           "duplicate analytes");
    expect(strstr(assay_analyser_error(a), "Fe is listed twice") != NULL, "duplicate message");
    {
        /* A NaN or an infinity anywhere is refused, naming its channel. */
        static float poisoned[CHANNELS];
        const float nan = 0.0f / 0.0f, inf = 1.0f / 0.0f;
        assay_spectrum p = spectrumOf(poisoned);
        memcpy(poisoned, unknownCounts, sizeof poisoned);
        poisoned[700] = nan;
        expect(assay_identify(a, &p) == ASSAY_INVALID_ARGUMENT &&
                   strstr(assay_analyser_error(a), "channel 700 is NaN") != NULL,
               "a NaN channel is refused, named");
        poisoned[700] = inf;
        expect(assay_fit(a, &p, kSteelZ, 3, ASSAY_BACKGROUND_ESTIMATED, NULL) ==
                       ASSAY_INVALID_ARGUMENT &&
                   strstr(assay_analyser_error(a), "channel 700 is inf") != NULL,
               "an infinite channel is refused by the fit, named");
        for (size_t c = 0; c < CHANNELS; ++c) poisoned[c] = nan;
        expect(assay_quantify(a, &p, kSteelZ, NULL, 3, NULL, 0, NULL) == ASSAY_INVALID_ARGUMENT &&
                   strstr(assay_analyser_error(a), "channel 0 is NaN") != NULL,
               "an all-NaN spectrum says so");
    }
    expect(assay_identify(a, &bad) == ASSAY_OK, "identify");
    expect(assay_channels(a, ASSAY_IDENTIFY_FITTED, small, 4) == ASSAY_INVALID_ARGUMENT,
           "buffer too small is refused");
    expect(assay_channel_count(a, ASSAY_IDENTIFY_FITTED, &n) == ASSAY_OK && n == CHANNELS,
           "fitted size is queried");

    expect(assay_instrument_set(instrument, ASSAY_TUBE_VOLTAGE_KV, -5.0) == ASSAY_OK, "set");
    expect(assay_analyser_create(instrument, &none) == ASSAY_INVALID_ARGUMENT && none == NULL,
           "negative voltage refused");
    expect(strstr(assay_instrument_error(instrument), "tube voltage is -5 kV") != NULL,
           "voltage message");
    expect(assay_instrument_set(instrument, ASSAY_TUBE_VOLTAGE_KV, 30.0) == ASSAY_OK, "reset");
    assay_analyser_destroy(a);
}

static void expect(int condition, const char* what);

static void sharedAnalyser(assay_instrument* instrument) {
    SharedUse use = {NULL, 0, 0, 0, ASSAY_INTERNAL_ERROR};
    pthread_t thread;
    expect(assay_analyser_create(instrument, &use.analyser) == ASSAY_OK, "shared analyser");
    pthread_create(&thread, NULL, useShared, &use);
    expect(seenBusy(&use), "a query during another thread's call is refused as busy");
    __atomic_store_n(&use.stop, 1, __ATOMIC_RELEASE);
    pthread_join(thread, NULL);
    expect(use.status == ASSAY_OK, "the calls that got in are not disturbed");
    expect(strstr(assay_status_name(ASSAY_BUSY), "another thread") != NULL, "busy's name");

    /* Destroyed while a call runs: the destruction waits for it. */
    use.once = 1;
    use.done = 0;
    use.status = ASSAY_INTERNAL_ERROR;
    pthread_create(&thread, NULL, useShared, &use);
    if (seenBusy(&use)) {
        assay_analyser_destroy(use.analyser);
        pthread_join(thread, NULL);
    } else {
        pthread_join(thread, NULL);
        assay_analyser_destroy(use.analyser);
    }
    expect(use.status == ASSAY_OK, "a call outlives the destruction asked meanwhile");
}

int main(void) {
    assay_instrument* instrument = NULL;
    assay_analyser* analysers[2] = {NULL, NULL};
    static Job single, jobs[2];
    pthread_t threads[2];
    int i;

    if (assay_instrument_create(&instrument) != ASSAY_OK) return 1;
    for (i = 0; i < 2; ++i) {
        if (assay_analyser_create(instrument, &analysers[i]) != ASSAY_OK) {
            fprintf(stderr, "analyser: %s\n", assay_instrument_error(instrument));
            return 1;
        }
    }
    simulate(analysers[0], kStandard, 11, standardCounts);
    simulate(analysers[0], kUnknown, 12, unknownCounts);

    single.analyser = analysers[0];
    run(&single);
    expect(single.outcome.status == ASSAY_OK, "one thread");
    if (single.outcome.status != ASSAY_OK)
        fprintf(stderr, "%s\n", assay_analyser_error(analysers[0]));
    for (i = 0; i < ANALYTES; ++i) {
        const double truth = kUnknown[i], got = single.outcome.quantities[i].fraction;
        if (truth >= 0.1) expect(got > 0.97 * truth && got < 1.03 * truth, "major within 3 %");
        if (truth >= 0.1) expect(single.outcome.quantities[i].identified == 1, "major identified");
    }

    for (i = 0; i < 2; ++i) {
        jobs[i].analyser = analysers[i];
        pthread_create(&threads[i], NULL, run, &jobs[i]);
    }
    for (i = 0; i < 2; ++i) pthread_join(threads[i], NULL);
    for (i = 0; i < 2; ++i) {
        expect(jobs[i].outcome.status == ASSAY_OK, "thread status");
        expect(same(&jobs[i].outcome, &single.outcome), "two threads give what one thread gives");
    }

    contract(instrument);
    sharedAnalyser(instrument);
    for (i = 0; i < 2; ++i) assay_analyser_destroy(analysers[i]);
    assay_instrument_destroy(instrument);
    if (failures == 0) printf("libassay: two threads agree with one\n");
    return failures == 0 ? 0 : 1;
}
