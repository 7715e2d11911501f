#pragma once
// Comparing leading singular vectors computed two ways, as far as they are
// defined: one vector where its singular value stands apart, the span of a
// group where values coincide (any orthonormal basis of it is as right as
// another), nothing where the group reaches past the vectors compared, and
// zeros where the matrix has no such direction beyond rounding.
#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <string>

namespace svtest {

struct VectorAgreement {
    double largest = 0.0;  // largest difference of a vector or a projector entry
    int compared = 0;      // vectors compared one by one or in groups
    bool zerosWhereNil = true;
    std::string worst;  // which vector or group gave `largest`
};

// `values`: the reference's singular values, falling (at least as many as
// the vectors, one more when the matrix has it). `reference`, `got`: unit
// vectors as columns, or all-zero columns (`got` for a direction under
// `nil` of the largest value). Values closer than `gap` of the largest
// form a group.
inline VectorAgreement compareVectors(const Eigen::VectorXd& values, Eigen::MatrixXd reference,
                                      Eigen::MatrixXd got, double gap = 1e-6, double nil = 1e-6)
{
    VectorAgreement out;
    const Eigen::Index n = got.cols();
    for (Eigen::Index k = 0; k < n; ++k) {
        if (reference.col(k).norm() > 0.0)
            reference.col(k).normalize();
        if (got.col(k).norm() > 0.0)
            got.col(k).normalize();
    }
    const double top = values.size() > 0 ? values(0) : 0.0;
    const auto value = [&](Eigen::Index k) { return k < values.size() ? values(k) : 0.0; };
    for (Eigen::Index a = 0; a < n;) {
        Eigen::Index b = a + 1;
        while (b < values.size() && value(b - 1) - value(b) <= gap * top)
            ++b;
        const Eigen::Index end = std::min(b, n);
        if (value(a) <= nil * top) {
            for (Eigen::Index k = a; k < end; ++k)
                out.zerosWhereNil = out.zerosWhereNil && got.col(k).norm() == 0.0;
        } else if (b <= n) {
            double d = 0.0;
            if (b - a == 1) {
                const double sign = got.col(a).dot(reference.col(a)) < 0.0 ? -1.0 : 1.0;
                d = (sign * got.col(a) - reference.col(a)).cwiseAbs().maxCoeff();
            } else {
                const Eigen::MatrixXd g = got.middleCols(a, b - a), r = reference.middleCols(a, b - a);
                d = (g * g.transpose() - r * r.transpose()).cwiseAbs().maxCoeff();
            }
            out.compared += int(b - a);
            if (d > out.largest) {
                out.largest = d;
                out.worst = "vectors " + std::to_string(a) + " to " + std::to_string(b - 1);
            }
        }
        a = b;
    }
    return out;
}

// Each non-zero column's entry of largest magnitude (the first of equal
// ones) is positive.
inline bool largestEntriesPositive(const Eigen::MatrixXd& m)
{
    for (Eigen::Index k = 0; k < m.cols(); ++k) {
        if (m.col(k).norm() == 0.0)
            continue;
        Eigen::Index at = 0;
        m.col(k).cwiseAbs().maxCoeff(&at);
        if (m(at, k) < 0.0)
            return false;
    }
    return true;
}

}  // namespace svtest
