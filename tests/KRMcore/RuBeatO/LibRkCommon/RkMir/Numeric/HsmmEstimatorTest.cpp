// The variational factors and the estimator that fits the semi-Markov
// model to a sequence of feature rows.
#include "RkMir/Numeric/HsmmEstimator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <set>
#include <stdexcept>

using namespace Numeric;

namespace {

// Rows from two clearly different blocks (means +2 and -2 per dimension).
Matrix twoBlocks(int first, int second, int dims, unsigned seed)
{
    // Each row t is drawn around 2.0 while t < first and around -2.0 after, shifted by -0.5 on
    // even and +0.5 on odd columns, with noise of standard deviation 0.3. For example, row 0,
    // column 1 lies near 2.5, and the first row of the second block, column 0, lies near -2.5.
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 0.3);
    Matrix x(first + second, dims);
    for (int t = 0; t < x.rows(); ++t)
        for (int p = 0; p < dims; ++p)
            x(t, p) = (t < first ? 2.0 : -2.0) + (p % 2 ? 0.5 : -0.5) + noise(rng);
    return x;
}

Matrix noiseRows(int rows, int dims, unsigned seed)
{
    std::mt19937 rng(seed);
    std::normal_distribution<double> noise(0.0, 1.0);
    Matrix x(rows, dims);
    // Fills the matrix through its flat storage with standard normal draws, so the same seed
    // always gives the same rows.
    for (int i = 0; i < x.size(); ++i)
        x.data()[i] = noise(rng);
    return x;
}

// The segmenter's settings.
HsmmEstimator segmenterEstimator()
{
    // Returned by value, so each test gets its own estimator with these settings. The second
    // argument is the length of every duration prior, as InitialPriorsFollowSizesAndSetters checks
    // for D = 8, 6 and 3.
    HsmmEstimator e(20, 8, 5);
    e.setPriors(1.0, 0.01, 0.01).setHyperParameterC(0.01).setHyperParameterB(0.1).setHyperParameterA(0.9);
    return e;
}

}  // namespace

TEST(VariationalFactors, BoundTermsVanishAtThePriorAndAreNegativeElsewhere)
{
    Vector prior(3);
    prior << 0.5, 1.0, 2.0;
    DirichletFactor dir(prior);
    // Random start: each element raised by r/100, r in 0..99.
    for (int k = 0; k < 3; ++k) {
        // The random start may only raise each element, by less than 1.
        EXPECT_GE(dir.posterior()(k), prior(k));
        EXPECT_LT(dir.posterior()(k), prior(k) + 1.0);
    }
    // Zero counts put the posterior back on the prior, so the bound term must vanish.
    dir.update(Vector::Zero(3));
    EXPECT_NEAR(dir.boundTerm(), 0.0, 1e-5);
    EXPECT_TRUE(dir.posterior().isApprox(prior));
    Vector counts(3);
    counts << 4.0, 0.0, 1.5;
    dir.update(counts);
    // The posterior is now the prior plus the counts: 4.5, 1.0, 3.5, which sum to 9.0. These are
    // the arguments of the digamma check below.
    EXPECT_LT(dir.boundTerm(), -0.1);
    // Expected logs of a Dirichlet: psi(alpha_k) - psi(sum alpha).
    EXPECT_NEAR(dir.expectedLog()(0), digamma(4.5) - digamma(9.0), 1e-12);

    GaussianComponent g(2, 1.0, 0.5, 0.2);
    Vector mean = Vector::Zero(2), var = Vector::Zero(2);
    // A weight of 1e-12 moves the posterior too little to matter.
    g.update(1e-12, mean, var);  // posterior equals the prior
    EXPECT_NEAR(g.boundTerm(), 0.0, 1e-9);
    mean << 1.0, -3.0;
    var << 0.5, 2.0;
    // With weight 10 and prior scale 1, the posterior scale is 11 and the mean is 10 * m / 11,
    // giving -30/11 for m = -3. The shape is 0.5 + 10/2 = 5.5. The rate for column 0 is 0.2 + 0.5
    // * (10 * 0.5 + 10 * 1 / 11 * 1^2).
    g.update(10.0, mean, var);
    EXPECT_LT(g.boundTerm(), -1.0);
    EXPECT_NEAR(g.mean()(1), -30.0 / 11.0, 1e-12);
    EXPECT_NEAR(g.shape(), 5.5, 1e-12);
    EXPECT_NEAR(g.rate()(0), 0.2 + 0.5 * (10.0 * 0.5 + 10.0 / 11.0), 1e-12);
}

TEST(HsmmEstimator, InitialPriorsFollowSizesAndSetters)
{
    struct Case {
        int D;
        std::vector<double> durationPrior;
    };
    // The expected duration prior depends only on D. The setters called below never change it.
    const Case cases[] = {
        {8, {0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8, 0.8}},
        {6, {0.1, 0.1, 0.9, 1.0, 0.1, 0.1}},
        {3, {1e-10, 1e-10, 1e-10}},
    };
    const Matrix rows = noiseRows(12, 2, 1);
    for (const Case& c : cases) {
        HsmmEstimator e(3, c.D, 2);
        // Non-positive values leave the defaults (A 0.1, C 1.0, beta0 1, b0 0.01).
        e.setPriors(-1.0, 0.5, 0.0).setHyperParameterA(0.0).setHyperParameterC(-2.0);
        e.run(rows);
        for (const DirichletFactor& f : e.durationFactors())
            for (int d = 0; d < c.D; ++d)
                EXPECT_DOUBLE_EQ(f.prior()(d), c.durationPrior[d]) << "D " << c.D;
        const Vector& t1 = e.transitionFactors()[1].prior();
        // With A left at its default of 0.1, the first two elements of transition row 1 come out
        // as 0.1 and 0.11.
        EXPECT_DOUBLE_EQ(t1(0), 0.1);
        EXPECT_DOUBLE_EQ(t1(1), 0.1 * 1.1);
        EXPECT_DOUBLE_EQ(e.mixtureFactors()[2].prior()(0), 0.5);
        const GaussianComponent& g = e.components()[0][1];
        EXPECT_EQ(g.priorScale(), 1.0);
        EXPECT_EQ(g.priorShape(), 0.5);
        EXPECT_EQ(g.priorRate()(1), 0.01);
    }
}

TEST(HsmmEstimator, StopsOnSmallBoundChangeOrAfterTwentyIterations)
{
    // Short noise converges early; long noise keeps improving to the limit.
    reseedRandom(32768);
    bool sawLimit = false, sawConvergence = false;
    // Of the two lengths, one must stop at the 20-iteration limit and the other must converge
    // early. The flags checked at the end hold the test to both.
    for (int rows : {60, 400}) {
        HsmmEstimator e = segmenterEstimator();
        const double bound = e.run(noiseRows(rows, 5, 1));
        const std::vector<double>& h = e.boundHistory();
        ASSERT_FALSE(h.empty());
        ASSERT_LE(h.size(), 20u);
        EXPECT_EQ(bound, h.back());
        EXPECT_TRUE(std::isfinite(bound));
        // Every change before the last must be at least 0.01; a smaller one should already have
        // ended the run.
        for (size_t i = 1; i + 1 < h.size(); ++i)
            EXPECT_GE(std::abs(h[i] - h[i - 1]), 0.01) << "stopped late at " << i;
        if (h.size() == 20) {
            sawLimit = true;
        } else {
            sawConvergence = true;
            ASSERT_GE(h.size(), 2u);
            EXPECT_LT(std::abs(h.back() - h[h.size() - 2]), 0.01);
        }
        // Both labels and countdowns hold one entry per input row.
        EXPECT_EQ(e.states().size(), static_cast<size_t>(rows));
        EXPECT_EQ(e.countdowns().size(), e.states().size());
    }
    EXPECT_TRUE(sawLimit);
    EXPECT_TRUE(sawConvergence);
}

// The iteration hook hears every iteration, with the limit, and what it
// throws ends the run there; the hook changes nothing of the fit.
TEST(HsmmEstimator, IterationHookHearsEveryIterationAndMayEndTheRun)
{
    const Matrix x = noiseRows(400, 5, 1);
    reseedRandom(32768);
    HsmmEstimator plain = segmenterEstimator();
    const double bound = plain.run(x);

    reseedRandom(32768);
    HsmmEstimator heard = segmenterEstimator();
    std::vector<int> done;
    heard.setIterationHook([&](int n, int limit) {
        EXPECT_EQ(limit, 20);
        done.push_back(n);
    });
    // Exact equality is expected because both runs start from the same reseeded draws.
    EXPECT_EQ(heard.run(x), bound);
    EXPECT_EQ(heard.states(), plain.states());
    ASSERT_EQ(done.size(), heard.boundHistory().size());
    for (size_t i = 0; i < done.size(); ++i)
        EXPECT_EQ(done[i], int(i) + 1);

    // There is no reseed here, since only the number of recorded bounds is checked.
    HsmmEstimator stopped = segmenterEstimator();
    stopped.setIterationHook([](int n, int) {
        if (n == 3)
            throw std::runtime_error("Aborted");
    });
    EXPECT_THROW(stopped.run(x), std::runtime_error);
    // The hook throws on iteration 3 only after that iteration's bound has been recorded, so three
    // entries remain.
    EXPECT_EQ(stopped.boundHistory().size(), 3u);
}

TEST(HsmmEstimator, TwoBlocksDecodeToTwoLabelsAtTheBoundary)
{
    reseedRandom(32768);
    for (unsigned seed = 1; seed <= 3; ++seed) {
        // The first block has 24, 28 and 32 rows for seeds 1 to 3, and the second block always has
        // 30.
        const int first = 20 + 4 * static_cast<int>(seed);
        HsmmEstimator e = segmenterEstimator();
        e.run(twoBlocks(first, 30, 5, seed));
        const std::vector<int32_t>& s = e.states();
        const std::set<int32_t> a(s.begin(), s.begin() + first);
        const std::set<int32_t> b(s.begin() + first, s.end());
        EXPECT_EQ(a.size(), 1u) << "seed " << seed;
        EXPECT_EQ(b.size(), 1u) << "seed " << seed;
        EXPECT_NE(*a.begin(), *b.begin());
        // The last row of the first block ends a segment.
        EXPECT_EQ(e.countdowns()[first - 1], 0);
        // A positive countdown continues the segment: the next row keeps the label and its
        // countdown drops by one, for example 2, then 1, then 0.
        for (int t = 0; t + 1 < static_cast<int>(s.size()); ++t)
            if (e.countdowns()[t] > 0) {
                EXPECT_EQ(s[t + 1], s[t]);
                EXPECT_EQ(e.countdowns()[t + 1], e.countdowns()[t] - 1);
            }
    }
}

TEST(HsmmEstimator, SameSeedGivesSameLabelsAfterRestartingTheStream)
{
    const Matrix rows = twoBlocks(40, 40, 5, 7);
    reseedRandom(32768);
    HsmmEstimator a = segmenterEstimator();
    const double boundA = a.run(rows);
    // Without a restart the next run starts from other draws.
    HsmmEstimator b = segmenterEstimator();
    b.run(rows);
    // Only the first bound is compared, since it already differs when the start draws differ.
    EXPECT_NE(a.boundHistory().front(), b.boundHistory().front());
    reseedRandom(32768);
    HsmmEstimator c = segmenterEstimator();
    const double boundC = c.run(rows);
    EXPECT_EQ(boundA, boundC);
    EXPECT_EQ(a.states(), c.states());
    EXPECT_EQ(a.countdowns(), c.countdowns());
}

TEST(HsmmEstimator, ConstantFeatureColumnStaysFinite)
{
    Matrix rows = twoBlocks(30, 30, 5, 3);
    rows.col(2).setConstant(0.5);  // exact: its variance is exactly 0
    // After standardising, the zero-variance column must not turn the bound into NaN or infinity.
    standardizeColumns(rows);
    HsmmEstimator e = segmenterEstimator();
    const double bound = e.run(rows);
    EXPECT_TRUE(std::isfinite(bound));
    EXPECT_EQ(e.states().size(), 60u);
}
