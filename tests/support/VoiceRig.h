// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "engine/PluginProcessor.h"
#include "engine/modulation/SharedLFOs.h"
#include "engine/voice/SurlaVoice.h"
#include "tests/support/Parameters.h"

namespace test
{
/** One voice outside the synthesiser, in lanes of its own, reading the parameters of an unprepared
    processor and a shared modulator block of its own, so a test hears the voice alone: no other
    voices, no chorus, reverb, gains or compressor.
*/
struct VoiceRig
{
    explicit VoiceRig (double rate, juce::int64 seed = 1)
        : sampleRate (rate)
    {
        voice.setCurrentPlaybackSampleRate (sampleRate);
        lanes.prepare (sampleRate);
        voice.setRandomSeed (seed);
    }

    void start (int note, float velocity) { voice.startNote (note, velocity, &sound, 8192); }

    /** Renders numSamples in blocks, with the shared modulators advanced block by block as the
        processor does, and returns what the voice added to a silent buffer.
    */
    juce::AudioBuffer<float> render (int numSamples, int blockSize = 256, int numChannels = 2)
    {
        juce::AudioBuffer<float> output (numChannels, numSamples);
        juce::AudioBuffer<float> block (numChannels, blockSize);

        for (int start = 0; start < numSamples; start += blockSize)
        {
            const auto n = juce::jmin (blockSize, numSamples - start);
            block.setSize (numChannels, n, false, false, true);
            block.clear();
            lfos.process (n, sampleRate, get (processor.apvts, "pwm"));
            voice.renderNextBlock (block, 0, n);
            for (int ch = 0; ch < numChannels; ++ch)
                output.copyFrom (ch, start, block, ch, 0, n);
        }

        return output;
    }

    double sampleRate;
    SurlaAudioProcessor processor; // owns the parameters the voice reads
    SharedLFOs lfos;
    VoiceLanes lanes { processor.params, lfos };
    SurlaSound sound;
    SurlaVoice voice { lanes, 0 };
};
} // namespace test
