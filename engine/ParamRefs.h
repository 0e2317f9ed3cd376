// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <atomic>

#include <juce_audio_processors/juce_audio_processors.h>

/** One pointer to each parameter's atomic plain value, looked up once when the processor is built.
    The processor reads pwm, ensemble, reverb and out once per block; the voices read the others.
    Every read is a relaxed load.
*/
struct ParamRefs
{
    explicit ParamRefs (juce::AudioProcessorValueTreeState& state);

    std::atomic<float>*waveA, *widthA, *levA, *waveB, *widthB, *levB, *detB, *ring, *song, *pwm, *noise,
        *surface, *depth, *glint, *fA, *fD, *hull, *sub, *a, *d, *s, *r, *bloom, *track, *touch, *flutter,
        *ensemble, *wide, *reverb, *bit, *out;
};
