#pragma once
// Weighted linear least squares through the normal equations and an LU solve.

#include <vector>

namespace assay {

// Fits a = argmin sum_j ((y_j - sum_k a_k X[k*stride + j]) / sigma_j)^2.
// M = a.size(), N = y.size(). On success writes a, var (the diagonal of the
// inverse normal matrix, resized to M) and chi2 and returns true. Returns false
// and leaves all three untouched when the normal matrix has an all-zero row.
[[nodiscard]] bool linearFit(const std::vector<float>& y, const std::vector<float>& sigma, std::vector<float>& a,
              std::vector<float>& var, float& chi2, const std::vector<float>& X, int stride);

// Crout LU decomposition with implicit partial pivoting of the m x m row-major
// matrix (row stride `stride`), in place. False when a row is entirely zero.
[[nodiscard]] bool luDecompose(double* matrix, int m, int* permutation, double& parity, int stride);

// Solves the decomposed system for the right-hand side b, in place.
void luSolve(const double* matrix, int m, const int* permutation, double* b, int stride);

// Cholesky factor L (lower triangle, in place) of the symmetric positive-definite
// m x m row-major matrix; allocates nothing. False, leaving the matrix partly
// overwritten, when a pivot is not above 0 (singular or not positive definite).
[[nodiscard]] bool choleskyDecompose(double* matrix, int m);

// Solves L L^T x = b for the factor of choleskyDecompose, in place.
void choleskySolve(const double* factor, int m, double* b);

}  // namespace assay
