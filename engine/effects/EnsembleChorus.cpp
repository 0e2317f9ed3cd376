// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/effects/EnsembleChorus.h"

#include <algorithm>
#include <cmath>

#include "maths/ExactMath.h"

namespace
{
constexpr double lineSeconds = 0.12;
constexpr int lineGuard = 4;
constexpr double modulationSeconds = 0.0035;
constexpr double twoPi = juce::MathConstants<double>::twoPi;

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
    line.assign ((size_t) ((int) (lineSeconds * sampleRate) + lineGuard), 0.0f);

    for (int k = 0; k < numLines; ++k)
    {
        step[k] = twoPi * lines[k].rateHz / sampleRate;
        for (int j = 0; j < runLength; ++j)
            ExactMath::sinCos (j * step[k], sinTurn[k][j], cosTurn[k][j]);
    }

    reset();
}

void EnsembleChorus::reset() noexcept
{
    std::fill (line.begin(), line.end(), 0.0f);
    writePos = 0;
    for (auto& phase : phases)
        phase = 0.0;
}

void EnsembleChorus::process (juce::AudioBuffer<float>& bus, float amount) noexcept
{
    const auto numChannels = bus.getNumChannels();
    if (numChannels == 0 || line.empty())
        return;

    auto* left = bus.getWritePointer (0);
    auto* right = bus.getWritePointer (numChannels > 1 ? 1 : 0);
    const auto n = (int) line.size();
    auto* const buffer = line.data();

    // A run at a time: each line's delay for every sample of the run first, from its sine turned
    // sample by sample, then the samples through the line in order.
    double delaySamples[numLines][runLength];

    for (int start = 0; start < bus.getNumSamples(); start += runLength)
    {
        const auto count = juce::jmin (runLength, bus.getNumSamples() - start);

        for (int k = 0; k < numLines; ++k)
        {
            double s, c;
            ExactMath::sinCos (phases[k], s, c);
            for (int j = 0; j < count; ++j)
            {
                const auto modulation = s * cosTurn[k][j] + c * sinTurn[k][j]; // sin (phase + j step)
                delaySamples[k][j] = (modulationSeconds * modulation + lines[k].centreSeconds) * sampleRate;
            }

            // The phase after the run: less than a cycle on, wrapped below 2 pi.
            phases[k] += count * step[k];
            if (phases[k] > twoPi)
                phases[k] -= twoPi;
        }

        for (int j = 0; j < count; ++j)
        {
            const auto i = start + j;
            buffer[writePos] = numChannels > 1 ? (left[i] + right[i]) * 0.5f : left[i];

            float y[numLines];
            for (int k = 0; k < numLines; ++k)
            {
                // The delay is shorter than the line, so one wrap brings the position into 0 .. n.
                auto pos = writePos - delaySamples[k][j];
                while (pos < 0.0)
                    pos += n;

                const auto i0 = juce::jmin ((int) pos, n - 1);
                const auto i1 = i0 + 1 == n ? 0 : i0 + 1;
                const auto frac = (float) (pos - std::floor (pos));
                y[k] = buffer[i0] + (buffer[i1] - buffer[i0]) * frac;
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
