#pragma once
// The leading left singular vectors of a matrix with many rows, at a cost
// that grows linearly with the rows: from the eigenvectors of the smaller
// of its two Gram matrices (A A^T when it has no more rows than columns,
// else A^T A). Squaring the matrix squares its condition number: a vector
// is exact to about 1e-16 times the square of (largest singular value /
// its own), over its distance to its neighbours: 1e-10 at a thousandth of
// the largest, 1e-6 at a hundred thousandth. The leading vectors of the
// bar matrices of the section segmenter stand within a few tenths of the
// largest.
#include "RkMir/Numeric/Hsmm.h"

#include <functional>

namespace Numeric {

// The first `count` left singular vectors of `a` (rows x cols), one per
// column of the result (rows x count), in the order of falling singular
// value. Each vector's entry of largest magnitude is positive (the first
// of equal ones), so the result does not depend on how it was computed.
// A vector whose singular value is below 1e-6 of the largest (the matrix
// has no such direction beyond rounding), or that the matrix has no room
// for (count above rows or cols), is all zeros. Vectors of equal singular
// values are any orthonormal basis of their span.
//
// `poll`, when given, is called between the pieces of the work, at least
// every few tens of milliseconds for matrices of a few thousand rows and
// up to a thousand columns, and may throw to abandon the work.
// count < 0 throws std::invalid_argument "count must not be negative".
Eigen::MatrixXd leadingLeftSingularVectors(const Matrix& a, int count,
                                           const std::function<void()>& poll = {});

}  // namespace Numeric
