// SPDX-License-Identifier: AGPL-3.0-or-later
#include "offline/EngineArithmetic.h"

#include "engine/VoiceLanes.h"

namespace EngineArithmetic::detail
{
Facts withoutExactMode()
{
    // The voices run on the best instruction set of those they are compiled for that this processor
    // has; the reverb's transform is FFTW's.
    const auto targets = SurlaSimd::availableTargets();
    return { targets.empty() ? juce::String ("none") : juce::String (SurlaSimd::targetName (targets.front())),
             "fftw", false };
}
} // namespace EngineArithmetic::detail
