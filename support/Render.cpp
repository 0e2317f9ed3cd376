// SPDX-License-Identifier: AGPL-3.0-or-later
#include "support/Render.h"

#include <cmath>

namespace test
{
std::unique_ptr<SurlaAudioProcessor> makeProcessor (double sampleRate, int blockSize, juce::int64 seed)
{
    auto processor = std::make_unique<SurlaAudioProcessor>();
    // The seed goes in before prepareToPlay, so anything random drawn while preparing already
    // follows from it.
    processor->setRandomSeed (seed);
    processor->prepareToPlay (sampleRate, blockSize);
    return processor;
}

int samples (double seconds, double sampleRate)
{
    // Rounds to nearest instead of truncating, because products of decimal times can fall just
    // short: 0.29 * 100.0 is slightly below 29 in double and still gives 29.
    return (int) std::lround (seconds * sampleRate);
}

juce::AudioBuffer<float> render (SurlaAudioProcessor& processor, const juce::MidiBuffer& score,
                                 int numSamples, int blockSize, int numChannels,
                                 const std::function<void (int, const juce::AudioBuffer<float>&)>& afterBlock)
{
    juce::AudioBuffer<float> output (numChannels, numSamples);
    output.clear();
    juce::AudioBuffer<float> block (numChannels, blockSize);
    juce::MidiBuffer midi;

    // blockSize must be positive, or start never advances. With 1000 samples in blocks of 512 the
    // blocks start at 0 and 512, and the second holds 488.
    for (int start = 0; start < numSamples; start += blockSize)
    {
        const auto n = juce::jmin (blockSize, numSamples - start);
        // Only the last block can change the size. Its reported length then matches n, and the
        // existing allocation is kept.
        block.setSize (numChannels, n, false, false, true);

        midi.clear();
        // The window is half open, so an event on a block boundary plays once: at position 512
        // with blocks of 512 it lands in the second block at offset 0. Events at or beyond
        // numSamples are not played.
        for (const auto metadata : score)
            if (metadata.samplePosition >= start && metadata.samplePosition < start + n)
                midi.addEvent (metadata.getMessage(), metadata.samplePosition - start);

        processor.processBlock (block, midi);

        for (int ch = 0; ch < numChannels; ++ch)
            output.copyFrom (ch, start, block, ch, 0, n);

        if (afterBlock)
            afterBlock (start, block);
    }

    return output;
}

namespace
{
int endOf (const juce::AudioBuffer<float>& buffer, int end)
{
    // An end past the buffer is clamped to its length. The start is left to the callers.
    return end < 0 ? buffer.getNumSamples() : juce::jmin (end, buffer.getNumSamples());
}
} // namespace

float peak (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    end = endOf (buffer, end);
    return end > start ? buffer.getMagnitude (channel, start, end - start) : 0.0f;
}

double rms (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    end = endOf (buffer, end);
    if (end <= start)
        return 0.0;

    const auto* data = buffer.getReadPointer (channel);
    double sum = 0.0;
    for (int i = start; i < end; ++i)
        sum += (double) data[i] * data[i];
    return std::sqrt (sum / (end - start));
}

float largestStep (const juce::AudioBuffer<float>& buffer, int channel, int start, int end)
{
    end = endOf (buffer, end);
    const auto* data = buffer.getReadPointer (channel);
    auto largest = 0.0f;
    // Begins one past start because each step looks back one sample, so the step into the range
    // from outside is not counted. Fewer than two samples give 0.
    for (int i = juce::jmax (start, 0) + 1; i < end; ++i)
        largest = juce::jmax (largest, std::abs (data[i] - data[i - 1]));
    return largest;
}

bool allFinite (const juce::AudioBuffer<float>& buffer)
{
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
    {
        const auto* data = buffer.getReadPointer (ch);
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (data[i]))
                return false;
    }
    return true;
}

double zeroCrossingHz (const juce::AudioBuffer<float>& buffer, int channel, double sampleRate, int start,
                       int end)
{
    end = endOf (buffer, end);
    const auto* data = buffer.getReadPointer (channel);
    double first = -1.0, last = -1.0;
    int crossings = 0;

    for (int i = juce::jmax (start, 0) + 1; i < end; ++i)
    {
        // Zero counts as already risen, so -1, 0, 1 is one crossing and not two.
        if (data[i - 1] < 0.0f && data[i] >= 0.0f)
        {
            // Straight line between the two samples: -0.25 at index 10 and 0.75 at 11 cross at
            // 10.25. The divisor cannot be 0, since the first sample is negative and the second is
            // not.
            const auto at = (i - 1) + (double) data[i - 1] / ((double) data[i - 1] - data[i]);
            if (crossings == 0)
                first = at;
            last = at;
            ++crossings;
        }
    }

    // N crossings enclose N - 1 cycles: 11 crossings spanning 1000 samples at 48000 Hz give 480
    // Hz. A single crossing has no span to divide by, so it gives 0.
    return crossings < 2 ? 0.0 : (crossings - 1) * sampleRate / (last - first);
}

double cents (double hz, double referenceHz)
{
    // An octave up, 880 against 440, is 1200, and a lower hz gives a negative figure. The 0 that
    // zeroCrossingHz returns for no pitch becomes minus infinity here.
    return 1200.0 * std::log2 (hz / referenceHz);
}
} // namespace test
