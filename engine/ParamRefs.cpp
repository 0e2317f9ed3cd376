// SPDX-License-Identifier: AGPL-3.0-or-later
#include "engine/ParamRefs.h"

// Fills the pointers in row order, so load() can index by row; state must already hold every
// parameter.
ParamRefs::ParamRefs (juce::AudioProcessorValueTreeState& state)
{
    for (int i = 0; i < SurlaParam::numParams; ++i)
    {
        values[(size_t) i] = state.getRawParameterValue (SurlaParam::rows[i].id);
        jassert (values[(size_t) i] != nullptr);
    }
}
