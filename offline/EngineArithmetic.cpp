// SPDX-License-Identifier: AGPL-3.0-or-later
#include "offline/EngineArithmetic.h"

#include "engine/simd/SimdTargets.h"
#include "engine/voice/VoiceLanes.h"

namespace EngineArithmetic::detail
{
Facts withoutExactMode()
{
    // The voices run on the instruction set the vector library chooses among those they are
    // compiled for; the reverb's transform is FFTW's.
    return { SimdTargets::targetName (SimdTargets::chosenTarget (SurlaSimd::compiledTargets())), "fftw", false };
}
} // namespace EngineArithmetic::detail
