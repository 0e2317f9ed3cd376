// SPDX-License-Identifier: AGPL-3.0-or-later
// The design of the voices' filters, written once for plain doubles and for vectors of them.
//
// No include guard: included inside each namespace that needs the designs, once as plain C++
// (engine/voice/FilterDesign.h, namespace FilterDesign) and once per instruction set inside the
// vector library's per-target namespace (engine/voice/RampedBiquad-inl.h), after the matching copy
// of ExactMathBody.h. M is the policy of ExactMathBody.h.

/** A second-order section's coefficients, normalised so that a0 = 1: y = b0 x + b1 x' + b2 x'' -
    a1 y' - a2 y'' (primes are earlier samples). */
template <class V> struct BiquadCoefficients
{
    V b0, b1, b2, a1, a2;
};

/** The poles' share of a cookbook design at `hz` with resonance `q` for the rate: cos w and alpha =
    sin w / 2q, w = 2 pi hz / sampleRate. */
template <class M> struct BiquadPoles
{
    using V = typename M::V;

    BiquadPoles (V hz, V q, double sampleRate)
    {
        constexpr double twoPi = 6.283185307179586476925286766559;
        V sinW;
        ExactMath::sinCos<M> (M::mul (M::splat (twoPi / sampleRate), hz), sinW, cosW);
        alpha = M::div (sinW, M::mul (M::splat (2.0), q));
        a0 = M::add (M::splat (1.0), alpha);
    }

    /** The coefficients with these poles and the numerator b0 = b2 = edge / 2, b1 = slope edge. */
    BiquadCoefficients<V> with (V edge, V slope) const
    {
        const V b0 = M::div (M::mul (edge, M::splat (0.5)), a0);
        return { b0, M::div (M::mul (slope, edge), a0), b0, M::div (M::mul (M::splat (-2.0), cosW), a0),
                 M::div (M::sub (M::splat (1.0), alpha), a0) };
    }

    V cosW, alpha, a0;
};

/** The cookbook (Robert Bristow-Johnson) second-order low-pass: unity gain at 0 Hz, q at the
    cut-off. */
template <class M>
BiquadCoefficients<typename M::V> lowPass (typename M::V hz, typename M::V q, double sampleRate)
{
    const BiquadPoles<M> poles (hz, q, sampleRate);
    return poles.with (M::sub (M::splat (1.0), poles.cosW), M::splat (1.0));
}

/** The cookbook second-order high-pass: unity gain at the Nyquist frequency, q at the cut-off. */
template <class M>
BiquadCoefficients<typename M::V> highPass (typename M::V hz, typename M::V q, double sampleRate)
{
    const BiquadPoles<M> poles (hz, q, sampleRate);
    return poles.with (M::add (M::splat (1.0), poles.cosW), M::splat (-1.0));
}
