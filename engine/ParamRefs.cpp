// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/ParamRefs.h"

namespace
{
std::atomic<float>* raw (juce::AudioProcessorValueTreeState& state, const char* id)
{
    auto* p = state.getRawParameterValue (id);
    jassert (p != nullptr);
    return p;
}
} // namespace

ParamRefs::ParamRefs (juce::AudioProcessorValueTreeState& state)
    : waveA (raw (state, "waveA"))
    , widthA (raw (state, "widthA"))
    , levA (raw (state, "levA"))
    , waveB (raw (state, "waveB"))
    , widthB (raw (state, "widthB"))
    , levB (raw (state, "levB"))
    , detB (raw (state, "detB"))
    , ring (raw (state, "ring"))
    , song (raw (state, "song"))
    , pwm (raw (state, "pwm"))
    , noise (raw (state, "noise"))
    , surface (raw (state, "surface"))
    , depth (raw (state, "depth"))
    , glint (raw (state, "glint"))
    , fA (raw (state, "fA"))
    , fD (raw (state, "fD"))
    , hull (raw (state, "hull"))
    , sub (raw (state, "sub"))
    , a (raw (state, "a"))
    , d (raw (state, "d"))
    , s (raw (state, "s"))
    , r (raw (state, "r"))
    , bloom (raw (state, "bloom"))
    , track (raw (state, "track"))
    , touch (raw (state, "touch"))
    , flutter (raw (state, "flutter"))
    , ensemble (raw (state, "ensemble"))
    , wide (raw (state, "wide"))
    , reverb (raw (state, "reverb"))
    , bit (raw (state, "bit"))
    , out (raw (state, "out"))
{
}
