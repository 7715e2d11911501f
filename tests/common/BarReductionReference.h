#pragma once
// The bar reduction as it was before it took the leading directions from
// the smaller Gram matrix: a Jacobi decomposition (column-pivoting QR
// first) of the whole transposed bar matrix, kept as the independent
// reference of the tests and the benchmark; and the frame summaries they
// reduce: noise, songs of repeated sections, exact and nearly exact loops.
#include "RkMir/Numeric/Hsmm.h"

#include <Eigen/SVD>
#include <algorithm>
#include <random>

namespace barref {

// The standardised bar matrix: one row per bar of `points` summaries.
inline Numeric::Matrix barMatrixOf(const Numeric::Matrix& summaries, int points)
{
    const Eigen::Index bars = summaries.rows() / points, width = points * summaries.cols();
    Numeric::Matrix m(bars, width);
    for (Eigen::Index b = 0; b < bars; ++b)
        for (int p = 0; p < points; ++p)
            m.block(b, p * summaries.cols(), 1, summaries.cols()) = summaries.row(b * points + p);
    Numeric::standardizeColumns(m);
    return m;
}

// The reduction as it was, with the singular values it found.
struct JacobiReduction {
    Eigen::MatrixXd features;
    Eigen::VectorXd values;
};
inline JacobiReduction jacobiReduction(const Numeric::Matrix& summaries, int points, int ndim)
{
    const Numeric::Matrix bars = barMatrixOf(summaries, points);
    if (ndim >= bars.rows()) {
        // No decomposition: the first columns.
        JacobiReduction out {Eigen::MatrixXd::Zero(bars.rows(), ndim), Eigen::VectorXd()};
        const Eigen::Index cols = std::min<Eigen::Index>(ndim, bars.cols());
        out.features.leftCols(cols) = bars.leftCols(cols);
        Numeric::standardizeColumns(out.features);
        return out;
    }
    const Eigen::MatrixXd transposed = bars.transpose();
    const Eigen::JacobiSVD<Eigen::MatrixXd, Eigen::ColPivHouseholderQRPreconditioner> svd(
        transposed, Eigen::ComputeThinV);
    JacobiReduction out {Eigen::MatrixXd::Zero(bars.rows(), ndim), svd.singularValues()};
    const Eigen::Index cols = std::min<Eigen::Index>(ndim, svd.matrixV().cols());
    out.features.leftCols(cols) = svd.matrixV().leftCols(cols);
    Numeric::standardizeColumns(out.features);
    return out;
}

enum class Kind {
    Noise,     // every value drawn alone
    Sections,  // A B A C B: each part's bars near its own pattern
    Loops,     // three bar patterns repeated exactly: two directions only
    NearLoops  // the same with a thousandth of noise
};

inline Numeric::Matrix summariesOf(Kind kind, int bars, int points, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> normal;
    const int width = points * 34;
    Eigen::MatrixXd patterns(4, width);
    for (Eigen::Index i = 0; i < patterns.size(); ++i)
        patterns.data()[i] = normal(rng);
    Numeric::Matrix s(bars * points, 34);
    const int order[] = {0, 1, 0, 2, 1};
    for (int b = 0; b < bars; ++b) {
        Eigen::RowVectorXd row(width);
        switch (kind) {
        case Kind::Noise:
            for (int i = 0; i < width; ++i)
                row(i) = normal(rng);
            break;
        case Kind::Sections:
            row = patterns.row(order[b * 5 / bars]);
            for (int i = 0; i < width; ++i)
                row(i) += 0.4 * normal(rng);
            break;
        case Kind::Loops:
        case Kind::NearLoops:
            row = patterns.row(b % 3);
            if (kind == Kind::NearLoops)
                for (int i = 0; i < width; ++i)
                    row(i) += 1e-3 * normal(rng);
            break;
        }
        for (int p = 0; p < points; ++p)
            s.row(b * points + p) = row.segment(p * 34, 34);
    }
    return s;
}

}  // namespace barref
