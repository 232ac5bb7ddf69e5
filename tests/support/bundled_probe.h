/* The bundled probe (30 kV Ag tube, 45/45 deg, air, 4 um polymer window) in
 * the classic exports' 16-condition layout, for the host tests written in C,
 * which cannot ask the engine; tests/engine/instrument_schema_test.cpp checks
 * it against the engine's schema (classicConditions of the default settings). */
#ifndef ASSAY_TESTS_SUPPORT_BUNDLED_PROBE_H
#define ASSAY_TESTS_SUPPORT_BUNDLED_PROBE_H

#define ASSAY_BUNDLED_CONDITIONS \
    {47.0f, 30.0f, 70.0f, 20.0f, 0.125f, 0.0f, 0.0f, 45.0f, 45.0f, 0.01f, 5.0f, 1.0f, 1.0f, 2.0f, 4.0f, 1000.0f}

#endif
