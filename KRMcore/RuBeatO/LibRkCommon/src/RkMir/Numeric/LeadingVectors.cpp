#include "RkMir/Numeric/LeadingVectors.h"

#include <Eigen/Eigenvalues>

#include <algorithm>
#include <cmath>
#include <stdexcept>

namespace Numeric {

namespace {

// Rows of `a` added to A^T A at a time: each piece is a few tens of
// millions of operations at a thousand columns.
constexpr Eigen::Index kRowsPerPiece = 256;
// Singular values below this share of the largest are rounding.
constexpr double kNil = 1e-6;

void poke(const std::function<void()>& poll)
{
    if (poll)
        poll();
}

// Largest entry in magnitude made positive.
void fixSign(Eigen::Ref<Eigen::VectorXd> v)
{
    Eigen::Index at = 0;
    double best = -1.0;
    for (Eigen::Index i = 0; i < v.size(); ++i)
        if (std::abs(v(i)) > best) {
            best = std::abs(v(i));
            at = i;
        }
    if (v.size() > 0 && v(at) < 0.0)
        v = -v;
}

}  // namespace

Eigen::MatrixXd leadingLeftSingularVectors(const Matrix& a, int count, const std::function<void()>& poll)
{
    if (count < 0)
        throw std::invalid_argument("count must not be negative");
    const Eigen::Index rows = a.rows(), cols = a.cols();
    Eigen::MatrixXd out = Eigen::MatrixXd::Zero(rows, count);
    const Eigen::Index found = std::min<Eigen::Index>({count, rows, cols});
    if (found == 0)
        return out;
    Eigen::VectorXd values(found);  // singular values, falling
    if (rows <= cols) {
        // The row side is the smaller: the vectors are eigenvectors of A A^T.
        Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(rows, rows);
        gram.selfadjointView<Eigen::Lower>().rankUpdate(a);
        poke(poll);
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(gram);
        poke(poll);
        for (Eigen::Index k = 0; k < found; ++k) {
            out.col(k) = eig.eigenvectors().col(rows - 1 - k);
            values(k) = std::sqrt(std::max(0.0, eig.eigenvalues()(rows - 1 - k)));
        }
    } else {
        // The column side is the smaller: A^T A, built piece by piece over
        // the rows, gives the right vectors u; A u is then s times the left
        // vector.
        Eigen::MatrixXd gram = Eigen::MatrixXd::Zero(cols, cols);
        for (Eigen::Index r = 0; r < rows; r += kRowsPerPiece) {
            const Eigen::Index n = std::min(kRowsPerPiece, rows - r);
            gram.selfadjointView<Eigen::Lower>().rankUpdate(a.middleRows(r, n).transpose());
            poke(poll);
        }
        const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXd> eig(gram);
        poke(poll);
        for (Eigen::Index k = 0; k < found; ++k) {
            const Eigen::VectorXd left = a * eig.eigenvectors().col(cols - 1 - k);
            values(k) = left.norm();
            if (values(k) > 0.0)
                out.col(k) = left / values(k);
        }
    }
    for (Eigen::Index k = 0; k < found; ++k) {
        if (!(values(k) > kNil * values(0)))
            out.col(k).setZero();
        else
            fixSign(out.col(k));
    }
    return out;
}

}  // namespace Numeric
