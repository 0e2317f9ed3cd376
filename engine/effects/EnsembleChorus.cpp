// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/effects/EnsembleChorus.h"

#include <algorithm>
#include <cmath>

#include "engine/simd/VectorMath.h"

namespace
{
constexpr double lineSeconds = 0.12;
constexpr int lineGuard = 4;
constexpr double modulationSeconds = 0.0035;

struct ChorusLine
{
    double centreSeconds, rateHz;
};
constexpr ChorusLine lines[] { { 0.022, 0.4 }, { 0.025, 0.5 }, { 0.028, 0.6 } };

// Equal-power pan gains cos and sin of 3pi/80, pi/4 and pi/2 - 3pi/80: left, centre, right.
constexpr float gainL[] { 0.99306846f, 0.70710677f, 0.11753728f };
constexpr float gainR[] { 0.11753738f, 0.70710677f, 0.99306846f };
} // namespace

void EnsembleChorus::prepare (double newSampleRate)
{
    sampleRate = newSampleRate;
    const auto n = (size_t) ((int) (lineSeconds * sampleRate) + lineGuard);
    for (auto* line : { &line1, &line2, &line3 })
        line->assign (n, 0.0f);

    reset();
}

void EnsembleChorus::reset() noexcept
{
    for (auto* line : { &line1, &line2, &line3 })
        std::fill (line->begin(), line->end(), 0.0f);

    writePos = 0;
    phase1 = phase2 = phase3 = 0.0;
}

void EnsembleChorus::process (juce::AudioBuffer<float>& bus, float amount) noexcept
{
    const auto numChannels = bus.getNumChannels();
    if (numChannels == 0 || line1.empty())
        return;

    auto* left = bus.getWritePointer (0);
    auto* right = bus.getWritePointer (numChannels > 1 ? 1 : 0);
    const auto n = (int) line1.size();
    float* lineData[] { line1.data(), line2.data(), line3.data() };
    double* phases[] { &phase1, &phase2, &phase3 };
    const auto twoPi = juce::MathConstants<double>::twoPi;

    // A run at a time: each line's modulation phases for the run are stepped first and their sines
    // evaluated together, then the samples go through the lines in order.
    constexpr int run = 64;
    double modulation[3][run];

    for (int start = 0; start < bus.getNumSamples(); start += run)
    {
        const auto count = juce::jmin (run, bus.getNumSamples() - start);

        for (int k = 0; k < 3; ++k)
        {
            auto& phase = *phases[k];
            const auto increment = twoPi * lines[k].rateHz / sampleRate;
            for (int j = 0; j < count; ++j)
            {
                modulation[k][j] = phase;
                phase += increment;
                if (phase > twoPi)
                    phase -= twoPi;
            }
            VectorMath::sine (modulation[k], modulation[k], count);
        }

        for (int j = 0; j < count; ++j)
        {
            const auto i = start + j;
            const auto x = numChannels > 1 ? (left[i] + right[i]) * 0.5f : left[i];
            line1[(size_t) writePos] = x;
            line2[(size_t) writePos] = x;
            line3[(size_t) writePos] = x;

            float y[3];
            for (int k = 0; k < 3; ++k)
            {
                const auto delaySamples =
                    (modulationSeconds * modulation[k][j] + lines[k].centreSeconds) * sampleRate;

                // The delay is shorter than the line, so one wrap brings the position into 0 .. n.
                auto pos = writePos - delaySamples;
                while (pos < 0.0)
                    pos += n;

                const auto i0 = juce::jmin ((int) pos, n - 1);
                const auto i1 = i0 + 1 == n ? 0 : i0 + 1;
                const auto frac = (float) (pos - std::floor (pos));
                const auto* line = lineData[k];
                y[k] = line[i0] + (line[i1] - line[i0]) * frac;
            }

            const auto wetL = gainL[0] * y[0] + gainL[1] * y[1] + gainL[2] * y[2];
            const auto wetR = gainR[0] * y[0] + gainR[1] * y[1] + gainR[2] * y[2];
            left[i] += wetL * amount;
            right[i] += wetR * amount;

            if (++writePos >= n)
                writePos = 0;
        }
    }
}
