#pragma once
// Fluorescence yields, absorption-edge jump ratios and Coster-Kronig transition
// probabilities by atomic number and subshell index (0 = K ... 27 = Q1).

namespace assay {

// Probability that a vacancy in the subshell is filled radiatively.
float fluorescenceYield(int z, int edgeIndex);

// Factor by which photoabsorption rises across the edge; 1 means no jump.
float jumpRatio(int z, int edgeIndex);

// Probability f(i -> j) that a vacancy in subshell i moves to subshell j of the
// same shell before it is filled; 0 for every pair without such a transition.
float costerKronig(int z, int fromIndex, int toIndex);

}  // namespace assay
