/*
 * Fits a hidden semi-Markov model whose states emit through Gaussian mixtures to an observation
 * matrix (rows are frames, columns dimensions). The chained setters change priors and
 * hyper-parameters before run. run calls initialise, so each call restarts from the priors with a
 * new model. Each iteration scores frames under the mixtures, runs the Hsmm's forward-backward on
 * expected log transition and duration tables, and updates the Dirichlet factors and Gaussian
 * components from posterior counts. After the loop, the countdowns and states are decoded.
 */
#include "RkMir/Numeric/HsmmEstimator.h"

#include <algorithm>
#include <cmath>

namespace Numeric {

namespace {
// run stops once the summed bound changes by less than this between iterations.
constexpr double kConverged = 0.01;

// Every prior and hyper-parameter setter ignores values that are not above 0.
void keepIfPositive(double& field, double value)
{
    if (value > 0.0)
        field = value;
}
}  // namespace

// Negative counts are clamped to 0.
HsmmEstimator::HsmmEstimator(int states, int durations, int components)
    : m_K(std::max(states, 0)), m_D(std::max(durations, 0)), m_M(std::max(components, 0))
{ }

HsmmEstimator& HsmmEstimator::setPriors(double beta0, double a0, double b0)
{
    keepIfPositive(m_beta0, beta0);
    keepIfPositive(m_a0, a0);
    keepIfPositive(m_b0, b0);
    return *this;
}

HsmmEstimator& HsmmEstimator::setHyperParameterA(double value)
{
    keepIfPositive(m_hyperA, value);
    return *this;
}

HsmmEstimator& HsmmEstimator::setHyperParameterB(double value)
{
    keepIfPositive(m_hyperB, value);
    return *this;
}

HsmmEstimator& HsmmEstimator::setHyperParameterC(double value)
{
    keepIfPositive(m_hyperC, value);
    return *this;
}

HsmmEstimator& HsmmEstimator::setIterationHook(std::function<void(int done, int limit)> hook)
{
    m_iterationHook = std::move(hook);
    return *this;
}

void HsmmEstimator::initialise(int dims)
{
    m_model = std::make_shared<Hsmm>(m_K, m_D);
    m_transitions.clear();
    m_durations.clear();
    m_weights.clear();

    Vector durationPrior;
    // Only an eight-duration model with the flag set gets a flat 0.8 prior. With four or more
    // durations, indices 2 and 3 are favoured: m_D = 6 gives [0.1, 0.1, 0.9, 1.0, 0.1, 0.1].
    if (m_eightDurationPrior && m_D == 8) {
        durationPrior = Vector::Constant(m_D, 0.8);
    } else if (m_D >= 4) {
        durationPrior = Vector::Constant(m_D, 0.1);
        durationPrior(2) = 0.9;
        durationPrior(3) = 1.0;
    } else {
        durationPrior = Vector::Constant(m_D, 1e-10);
    }
    // Every state starts from the same draw of the duration factor.
    const DirichletFactor duration(durationPrior);
    m_durations.assign(static_cast<size_t>(m_K), duration);

    // This fill only sizes the vector; the loop below replaces every row.
    const DirichletFactor uniform(m_K, static_cast<double>(1.0f / static_cast<float>(m_K)));
    m_transitions.assign(static_cast<size_t>(m_K), uniform);
    for (int k = 0; k < m_K; ++k) {
        Vector prior = Vector::Constant(m_K, m_hyperA);
        // Each state's own entry is weighted 1.1 times, favouring a stay: m_hyperA = 1 and K = 3
        // give row 0 = [1.1, 1, 1].
        prior(k) *= 1.1;
        m_transitions[k] = DirichletFactor(prior);
    }

    // The weight concentration m_hyperC / m_M passes through float, so it carries float rounding.
    const DirichletFactor weights(m_M, static_cast<double>(static_cast<float>(m_hyperC / m_M)));
    m_weights.assign(static_cast<size_t>(m_K), weights);

    m_components.assign(static_cast<size_t>(m_K), {});
    for (int k = 0; k < m_K; ++k) {
        const GaussianComponent c(dims, m_beta0, m_a0, m_b0);
        m_components[k].assign(static_cast<size_t>(m_M), c);
    }
}

double HsmmEstimator::run(const Matrix& obs)
{
    const int T = static_cast<int>(obs.rows());
    const int P = static_cast<int>(obs.cols());
    // Results of an earlier run are discarded here and in the clears below.
    initialise(P);
    m_history.clear();
    m_countdowns.clear();
    m_states.clear();

    // X(t, k) is the log mixture likelihood of frame t under state k; L[k] keeps the per-component
    // terms.
    Matrix X = Matrix::Zero(T, m_K);
    std::vector<Matrix> L(static_cast<size_t>(m_K), Matrix::Zero(T, m_M));
    Matrix logA(m_K, m_K);
    Matrix logP(m_K, m_D);
    Matrix transCounts;
    Matrix durCounts;
    Matrix gamma;

    double bound = 0.0;
    // The first iteration cannot meet the convergence test, because its bound is compared with
    // -1e50.
    double previous = -1e50;
    for (int iteration = 0; iteration < m_iterationLimit; ++iteration) {
        // Emission step: per-frame state log-likelihoods under the mixtures.
        for (int k = 0; k < m_K; ++k) {
            const Vector logWeights = m_weights[k].expectedLog();
            for (int m = 0; m < m_M; ++m)
                L[k].col(m) = m_components[k][m].expectedLogLikelihood(obs).array() + logWeights(m);
            for (int t = 0; t < T; ++t)
                X(t, k) = logSumExp(L[k].row(t).transpose());
        }

        // Model step.
        for (int k = 0; k < m_K; ++k) {
            logA.row(k) = m_transitions[k].expectedLog().transpose();
            logP.row(k) = m_durations[k].expectedLog().transpose();
        }
        m_model->setTransitions(logA);
        m_model->setDurations(logP);
        double bound1 = m_model->forwardBackward(X);
        // Counts are taken only when a factor will use them.
        if (m_updateTransitions || m_updateDurations)
            m_model->expectedCounts(transCounts, durCounts);
        if (m_updateTransitions)
            for (int k = 0; k < m_K; ++k) {
                m_transitions[k].update(transCounts.row(k).transpose());
                bound1 += m_transitions[k].boundTerm();
            }
        if (m_updateDurations)
            for (int k = 0; k < m_K; ++k) {
                m_durations[k].update(durCounts.row(k).transpose());
                bound1 += m_durations[k].boundTerm();
            }

        // Emission update.
        double bound2 = 0.0;
        m_model->statePosteriors(gamma);
        for (int k = 0; k < m_K; ++k) {
            const Vector g = gamma.col(k);
            // Each component's share is one value for the whole sequence. It comes from its
            // log-likelihoods weighted by the state posteriors, not from per-frame
            // responsibilities.
            const Vector W = L[k].transpose() * g;
            const double norm = logSumExp(W);
            const double occupancy = g.sum();
            Vector counts(m_M);
            for (int m = 0; m < m_M; ++m) {
                const double share = std::exp(W(m) - norm);
                const Vector w = share * g;
                const double N = w.sum();
                // A component with no weight keeps its parameters, but its bound term is still
                // added.
                if (N > 0.0) {
                    const Vector mean = (obs.transpose() * w) / N;
                    Vector variance = Vector::Zero(P);
                    for (int t = 0; t < T; ++t)
                        variance += w(t) * (obs.row(t).transpose() - mean).cwiseAbs2();
                    variance /= N;
                    m_components[k][m].update(N, mean, variance);
                }
                bound2 += m_components[k][m].boundTerm();
                // The mixture weight counts split the state's total occupancy by the shares.
                counts(m) = share * occupancy;
            }
            m_weights[k].update(counts);
            bound2 += m_weights[k].boundTerm();
        }

        bound = bound1 + bound2;
        m_history.push_back(bound);
        if (m_iterationHook)
            m_iterationHook(iteration + 1, m_iterationLimit);
        // The hook runs before the test, so it also sees the final iteration.
        if (std::abs(bound - previous) < kConverged)
            break;
        previous = bound;
    }

    // Decoding uses X from the last emission step, which was computed before that iteration's
    // parameter updates.
    m_model->decode(m_countdowns, m_states, X);
    return bound;
}

}  // namespace Numeric
