#pragma once
// The dot product of the hot loops: factorisations and normal equations.

#include <cstddef>

namespace assay {

// a . b over n terms in four running sums: one sum is a chain of dependent
// additions the processor cannot overlap. b may be float (model columns) or
// double; the products are summed in double.
template <class T>
double dot(const double* a, const T* b, std::size_t n) {
    double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
    std::size_t q = 0;
    for (; q + 4 <= n; q += 4) {
        s0 += a[q] * static_cast<double>(b[q]);
        s1 += a[q + 1] * static_cast<double>(b[q + 1]);
        s2 += a[q + 2] * static_cast<double>(b[q + 2]);
        s3 += a[q + 3] * static_cast<double>(b[q + 3]);
    }
    for (; q < n; ++q) s0 += a[q] * static_cast<double>(b[q]);
    return (s0 + s1) + (s2 + s3);
}

}  // namespace assay
