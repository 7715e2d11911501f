// The leading left singular vectors from the smaller Gram matrix, against
// a full Jacobi decomposition of the same matrix, on matrices built with
// the singular values each case needs.
#include "RkMir/Numeric/LeadingVectors.h"
#include "SingularVectors.h"

#include <gtest/gtest.h>

#include <Eigen/SVD>
#include <cstdio>
#include <random>
#include <stdexcept>
#include <string>

namespace {

using Numeric::leadingLeftSingularVectors;

// Orthonormal columns from a QR of a random matrix.
Eigen::MatrixXd randomOrthonormal(Eigen::Index rows, Eigen::Index cols, std::mt19937& rng)
{
    std::normal_distribution<double> normal;
    Eigen::MatrixXd m(rows, cols);
    for (Eigen::Index i = 0; i < m.size(); ++i)
        m.data()[i] = normal(rng);
    const Eigen::HouseholderQR<Eigen::MatrixXd> qr(m);
    return qr.householderQ() * Eigen::MatrixXd::Identity(rows, cols);
}

// rows x cols with the given singular values (the rest 0).
Numeric::Matrix withValues(Eigen::Index rows, Eigen::Index cols, const std::vector<double>& values,
                           unsigned seed)
{
    std::mt19937 rng(seed);
    const auto r = static_cast<Eigen::Index>(values.size());
    const Eigen::MatrixXd u = randomOrthonormal(rows, r, rng), v = randomOrthonormal(cols, r, rng);
    Eigen::VectorXd s(r);
    for (Eigen::Index i = 0; i < r; ++i)
        s(i) = values[size_t(i)];
    return u * s.asDiagonal() * v.transpose();
}

// A falling spread of values from `top`: top, top / 1.3, top / 1.3^2, ...
std::vector<double> spread(int n, double top)
{
    std::vector<double> v;
    for (int i = 0; i < n; ++i)
        v.push_back(top / std::pow(1.3, i));
    return v;
}

TEST(LeadingVectors, SameVectorsAsAFullDecomposition)
{
    struct Case {
        const char* name;
        Eigen::Index rows, cols;
        std::vector<double> values;
        int count;
        double tolerance = 1e-9;
    };
    const double e = 1e-10;  // relative split of the nearly equal values
    const Case cases[] = {
        {"fewer rows than columns", 40, 120, spread(40, 50.0), 5},
        {"more rows than columns", 300, 60, spread(60, 50.0), 5},
        {"square", 80, 80, spread(80, 9.0), 5},
        {"one row more than vectors", 6, 100, spread(6, 3.0), 5},
        {"as many vectors as rows", 5, 30, spread(5, 3.0), 5},
        {"rank 2, few rows", 50, 200, {40.0, 12.0}, 5},
        {"rank 3, many rows", 400, 50, {40.0, 12.0, 7.0}, 5},
        {"nil beyond 1e-9 of the largest", 60, 90, {5.0, 2.0, 1.0, 5e-9, 1e-9}, 5},
        {"two equal leading values", 70, 150, {9.0, 9.0, 4.0, 2.0, 1.5, 1.0}, 5},
        {"nearly equal leading values", 200, 40, {9.0, 9.0 * (1 + e), 4.0, 2.0, 1.5, 1.0}, 5},
        {"equal values inside", 90, 60, {9.0, 4.0, 3.0, 3.0, 3.0, 1.0, 0.5}, 5},
        {"equal values across the cut", 90, 60, {9.0, 4.0, 3.0, 2.0, 2.0, 2.0, 0.5}, 5},
        {"values a millionth apart", 120, 80, {8.0, 8.0 * (1 + 1e-6), 3.0, 2.0, 1.0, 0.5}, 5},
        {"small fifth value", 100, 70, {8.0, 4.0, 2.0, 1.0, 8e-3, 1e-3}, 5},
        // A direction a hundred thousand times fainter than the first is
        // found only to about the square of that ratio times rounding.
        {"faint fifth value", 100, 70, {8.0, 4.0, 2.0, 1.0, 8e-5, 1e-5}, 5, 1e-4},
    };
    double largest = 0.0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const Numeric::Matrix a = withValues(c.rows, c.cols, c.values, 11);
        const Eigen::JacobiSVD<Eigen::MatrixXd> ref(a, Eigen::ComputeThinU);
        const Eigen::Index k = std::min<Eigen::Index>(c.count, ref.matrixU().cols());
        Eigen::MatrixXd expected = Eigen::MatrixXd::Zero(c.rows, c.count);
        expected.leftCols(k) = ref.matrixU().leftCols(k);

        const Eigen::MatrixXd got = leadingLeftSingularVectors(a, c.count);
        ASSERT_EQ(got.rows(), c.rows);
        ASSERT_EQ(got.cols(), c.count);
        const svtest::VectorAgreement agree = svtest::compareVectors(ref.singularValues(), expected, got);
        EXPECT_LT(agree.largest, c.tolerance) << agree.worst;
        EXPECT_GT(agree.compared, 0);
        EXPECT_TRUE(agree.zerosWhereNil);
        EXPECT_TRUE(svtest::largestEntriesPositive(got));
        // Unit length or nothing.
        for (Eigen::Index j = 0; j < got.cols(); ++j) {
            const double norm = got.col(j).norm();
            EXPECT_TRUE(norm == 0.0 || std::abs(norm - 1.0) < 1e-12) << j << ": " << norm;
        }
        if (c.tolerance <= 1e-9)
            largest = std::max(largest, agree.largest);
    }
    char text[32];
    std::snprintf(text, sizeof text, "%.3g", largest);
    RecordProperty("largest_difference", text);
}

TEST(LeadingVectors, ShapesWithoutRoomForTheVectors)
{
    const Numeric::Matrix a = withValues(4, 3, {3.0, 2.0, 1.0}, 5);
    const Eigen::MatrixXd got = leadingLeftSingularVectors(a, 5);
    ASSERT_EQ(got.cols(), 5);
    EXPECT_GT(got.col(2).norm(), 0.5);
    EXPECT_EQ(got.col(3).norm(), 0.0);
    EXPECT_EQ(got.col(4).norm(), 0.0);
    EXPECT_EQ(leadingLeftSingularVectors(a, 0).cols(), 0);
    EXPECT_EQ(leadingLeftSingularVectors(Numeric::Matrix(0, 3), 2).rows(), 0);
    // A matrix of zeros has no direction at all.
    EXPECT_EQ(leadingLeftSingularVectors(Numeric::Matrix::Zero(6, 4), 2).norm(), 0.0);
    try {
        leadingLeftSingularVectors(a, -1);
        ADD_FAILURE() << "no exception";
    } catch (const std::invalid_argument& e) {
        EXPECT_STREQ(e.what(), "count must not be negative");
    }
}

// The poll comes between the pieces, more often the more rows, and what it
// throws abandons the work.
TEST(LeadingVectors, PollComesBetweenThePiecesAndMayStopThem)
{
    for (const Eigen::Index rows : {Eigen::Index(40), Eigen::Index(3000)}) {
        const Numeric::Matrix a = withValues(rows, 60, spread(20, 4.0), 3);
        int polls = 0;
        leadingLeftSingularVectors(a, 5, [&] { ++polls; });
        EXPECT_GE(polls, rows > 60 ? int(rows / 256) : 2) << rows;

        int before = 0;
        EXPECT_THROW(leadingLeftSingularVectors(a, 5,
                                                [&] {
                                                    if (++before == 2)
                                                        throw std::runtime_error("Aborted");
                                                }),
                     std::runtime_error);
        EXPECT_EQ(before, 2) << "nothing runs after the poll that threw";
    }
}

}  // namespace
