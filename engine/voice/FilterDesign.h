// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include "maths/ExactMath.h"

/** The voices' filter designs for plain doubles: the same templates, and so the same bits, as the
    voices' vector code designs with in every lane (FilterDesignBody.h). For tests and tools. */
namespace FilterDesign
{
#include "engine/voice/FilterDesignBody.h"

using Coefficients = BiquadCoefficients<double>;

inline Coefficients lowPass (double hz, double q, double sampleRate)
{
    return FilterDesign::lowPass<ExactMath::Scalar> (hz, q, sampleRate);
}

inline Coefficients highPass (double hz, double q, double sampleRate)
{
    return FilterDesign::highPass<ExactMath::Scalar> (hz, q, sampleRate);
}
} // namespace FilterDesign
