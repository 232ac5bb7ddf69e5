// libassay's spectrum files: the same readers as assay's (formats/), each file
// kept in its handle with the reason when it cannot be read.
#include <cstring>
#include <new>
#include <string>

#include "capi/handles.h"
#include "formats/input_error.h"
#include "formats/spectrum_file.h"

using namespace assay::capi;

namespace {

constexpr const char* kNoFile =
    "no spectrum file: call assay_spectrum_file_read first (a failed read keeps none)";

}  // namespace

extern "C" {

ASSAY_C_API assay_status assay_spectrum_file_create(assay_spectrum_file** file) {
    if (file == nullptr) return ASSAY_INVALID_ARGUMENT;
    *file = new (std::nothrow) assay_spectrum_file();
    return *file == nullptr ? ASSAY_OUT_OF_MEMORY : ASSAY_OK;
}

ASSAY_C_API void assay_spectrum_file_destroy(assay_spectrum_file* file) { delete file; }

ASSAY_C_API const char* assay_spectrum_file_error(const assay_spectrum_file* file) {
    return file == nullptr ? "spectrum file handle is null" : file->error.c_str();
}

ASSAY_C_API assay_status assay_spectrum_file_read(assay_spectrum_file* file, const char* path) {
    if (file == nullptr) return ASSAY_INVALID_ARGUMENT;
    return guardedCall(&file->error, [&] {
        file->spectrum.reset();
        if (path == nullptr) return fail(&file->error, ASSAY_INVALID_ARGUMENT, "path is null");
        try {
            file->spectrum = assay::formats::readSpectrumFile(path);
        } catch (const assay::formats::InputError& e) {
            return fail(&file->error, ASSAY_INVALID_ARGUMENT, e.what());
        }
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_spectrum_file_info_of(const assay_spectrum_file* file,
                                                     assay_spectrum_file_info* info) {
    if (file == nullptr) return ASSAY_INVALID_ARGUMENT;
    return guardedCall(&file->error, [&] {
        if (info == nullptr) return refuse(*file, ASSAY_INVALID_ARGUMENT, "info is null");
        if (!file->spectrum) return refuse(*file, ASSAY_NO_RESULT, kNoFile);
        const assay::formats::Spectrum& s = *file->spectrum;
        *info = {s.counts.size(),
                 s.calibration ? 1 : 0,
                 s.calibration ? s.calibration->offsetEv : 0.0,
                 s.calibration ? s.calibration->gainEv : 0.0,
                 s.liveTimeS ? 1 : 0,
                 s.liveTimeS.value_or(0.0),
                 s.negativeChannels};
        return ASSAY_OK;
    });
}

ASSAY_C_API assay_status assay_spectrum_file_counts(const assay_spectrum_file* file, float* counts,
                                                    size_t capacity) {
    if (file == nullptr) return ASSAY_INVALID_ARGUMENT;
    return guardedCall(&file->error, [&] {
        if (!file->spectrum) return refuse(*file, ASSAY_NO_RESULT, kNoFile);
        return copyOut(*file, file->spectrum->counts, counts, capacity, "counts", "channels");
    });
}

ASSAY_C_API assay_status assay_spectrum_file_text(const assay_spectrum_file* file,
                                                  assay_file_text which, char* text,
                                                  size_t capacity, size_t* length) {
    if (file == nullptr) return ASSAY_INVALID_ARGUMENT;
    return guardedCall(&file->error, [&] {
        if (!file->spectrum) return refuse(*file, ASSAY_NO_RESULT, kNoFile);
        const std::string* from = nullptr;
        const int whichValue = passedValue(which);
        switch (whichValue) {
            case ASSAY_FILE_FORMAT:
                from = &file->spectrum->format;
                break;
            case ASSAY_FILE_TITLE:
                from = &file->spectrum->title;
                break;
            case ASSAY_FILE_CALIBRATION_PROBLEM:
                from = &file->spectrum->calibrationProblem;
                break;
        }
        if (from == nullptr)
            return refuse(*file, ASSAY_INVALID_ARGUMENT,
                          "file text " + std::to_string(whichValue) +
                              " is none of ASSAY_FILE_FORMAT, ASSAY_FILE_TITLE and "
                              "ASSAY_FILE_CALIBRATION_PROBLEM");
        return copyText(*file, *from, text, capacity, length);
    });
}

}  // extern "C"
