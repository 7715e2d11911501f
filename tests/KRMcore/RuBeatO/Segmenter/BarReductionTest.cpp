// The bar reduction against the one it replaced: a Jacobi decomposition
// (column-pivoting QR first) of the whole transposed bar matrix, whose
// cost grew with the cube of the bars. The features, the bars' scores on
// the leading directions, and the directions themselves must agree to
// rounding wherever they are defined (see SingularVectors.h), on bar
// counts below, at and above the reduction's five dimensions and the bar
// matrix's width, in the meters the segmenter meets, on noise, on songs
// of repeated sections and on exact loops that leave the bar matrix short
// of five directions.
#include "BarReductionReference.h"
#include "IProgress.h"
#include "RkMir/FeatureGenerator.h"
#include "SingularVectors.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <stdexcept>
#include <string>

namespace {

using barref::barMatrixOf;
using barref::jacobiReduction;
using barref::JacobiReduction;
using barref::Kind;
using barref::summariesOf;
using RkMir::FeatureGenerator;

// Unit-free directions of the bars' features: the bar matrix's transpose
// times each feature column, as a column each.
Eigen::MatrixXd directionsOf(const Numeric::Matrix& bars, const Eigen::MatrixXd& features)
{
    return bars.transpose() * features;
}

TEST(BarReduction, SameComponentsAsTheJacobiDecomposition)
{
    struct Case {
        const char* meter;
        int points;  // grid points per bar: 4/4 16, 3/4 and 6/8 12, 5/8 10, 2/4 8
        int bars;
        Kind kind;
    };
    const Case cases[] = {
        {"4/4", 16, 3, Kind::Noise},
        {"4/4", 16, 5, Kind::Noise},
        {"4/4", 16, 6, Kind::Noise},
        {"4/4", 16, 40, Kind::Sections},
        {"4/4", 16, 120, Kind::Sections},
        {"4/4", 16, 120, Kind::Noise},
        {"4/4", 16, 60, Kind::Loops},
        {"4/4", 16, 60, Kind::NearLoops},
        {"3/4", 12, 90, Kind::Sections},
        {"6/8", 12, 7, Kind::Noise},
        {"5/8", 10, 50, Kind::Sections},
        {"2/4", 8, 100, Kind::Sections},
        // More bars than the bar matrix has columns.
        {"4/4", 16, 560, Kind::Sections},
        {"2/4", 8, 300, Kind::Sections},
        {"2 points", 2, 150, Kind::Noise},
        {"2 points", 2, 700, Kind::Sections},
        {"2 points", 2, 400, Kind::Loops},
        {"2 points", 2, 400, Kind::NearLoops},
    };
    double largest = 0.0;
    std::string where;
    for (const Case& c : cases) {
        const std::string name = std::string(c.meter) + ", " + std::to_string(c.bars) + " bars, kind " +
                                 std::to_string(int(c.kind));
        SCOPED_TRACE(name);
        const Numeric::Matrix summaries = summariesOf(c.kind, c.bars, c.points, 5 + unsigned(c.bars));
        const Eigen::MatrixXd got = FeatureGenerator::reduceToBars(summaries, c.points, 5);
        const JacobiReduction old = jacobiReduction(summaries, c.points, 5);
        ASSERT_EQ(got.rows(), c.bars);
        ASSERT_EQ(got.cols(), 5);
        if (c.bars <= 5) {
            // No decomposition: the first columns, as before.
            EXPECT_LT((got - old.features).cwiseAbs().maxCoeff(), 1e-12);
            continue;
        }
        const svtest::VectorAgreement scores = svtest::compareVectors(old.values, old.features, got);
        const Numeric::Matrix bars = barMatrixOf(summaries, c.points);
        const svtest::VectorAgreement directions =
            svtest::compareVectors(old.values, directionsOf(bars, old.features), directionsOf(bars, got));
        EXPECT_LT(scores.largest, 1e-9) << scores.worst;
        EXPECT_LT(directions.largest, 1e-9) << directions.worst;
        EXPECT_GT(scores.compared, 0);
        EXPECT_TRUE(scores.zerosWhereNil) << "a direction the bars do not have gives zeros";
        EXPECT_TRUE(svtest::largestEntriesPositive(got));
        for (Eigen::Index k = 0; k < got.cols(); ++k) {
            const double norm = got.col(k).norm();
            // Standardised: unit variance over the bars, or all zeros.
            EXPECT_TRUE(norm == 0.0 || std::abs(norm * norm / c.bars - 1.0) < 1e-9) << k;
        }
        const double worst = std::max(scores.largest, directions.largest);
        if (worst > largest) {
            largest = worst;
            where = name;
        }
    }
    char text[64];
    std::snprintf(text, sizeof text, "%.3g", largest);
    RecordProperty("largest_difference", std::string(text) + " (" + where + ")");
}

// Reducing an hour of bars asks whether to stop as it goes; a stop ends it
// with "Aborted".
TEST(BarReduction, AsksWhetherToStopAsItGoes)
{
    struct Asking : RkMir::IProgress {
        bool abortRequested() const override { return ++asked >= stopAt; }
        mutable int asked = 0;
        int stopAt = 1 << 30;
    };
    const Numeric::Matrix summaries = summariesOf(Kind::Sections, 1800, 2, 1);
    Asking all;
    FeatureGenerator::reduceToBars(summaries, 2, 5, &all);
    EXPECT_GE(all.asked, 1800 / 256) << "about once per 256 bars and more";
    for (const int stopAt : {1, 3, all.asked}) {
        Asking stop;
        stop.stopAt = stopAt;
        try {
            FeatureGenerator::reduceToBars(summaries, 2, 5, &stop);
            ADD_FAILURE() << "no stop at question " << stopAt;
        } catch (const std::runtime_error& e) {
            EXPECT_STREQ(e.what(), "Aborted");
        }
        EXPECT_EQ(stop.asked, stopAt);
    }
}

}  // namespace
