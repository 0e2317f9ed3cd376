#!/usr/bin/env python3
# SPDX-License-Identifier: AGPL-3.0-or-later
"""Prints the constants of maths/ExactMathBody.h: the split of pi / 2 for range reduction, the
Taylor coefficients of exp and sin and cos, and the fitted polynomial and rational of sin (2 pi p)
and tanh. Needs python3-mpmath and python3-numpy; run it to check or remake the table:

    python3 tools/maths/polynomials.py

The fits minimise the largest relative error (least squares, reweighted towards the largest errors)
and print it; every constant is printed with 17 significant digits, which read back as the same
double.
"""

import mpmath
import numpy as np

mpmath.mp.dps = 60


def double(x):
    return float(mpmath.mpf(x))


def literal(x):
    return repr(float(x)) if "e" in repr(float(x)) or "." in repr(float(x)) else repr(float(x)) + ".0"


def split(value, bits, parts):
    """value as a sum of doubles of `bits` significant bits each, largest first (Cody and Waite)."""
    out = []
    rest = mpmath.mpf(value)
    for _ in range(parts):
        exponent = mpmath.floor(mpmath.log(abs(rest), 2))
        scale = mpmath.mpf(2) ** (bits - 1 - exponent)
        piece = mpmath.floor(rest * scale) / scale
        out.append(piece)
        rest -= piece
    return [double(p) for p in out]


def fit_odd_cycles(degree):
    """sin (2 pi p) = p S(p^2) on |p| <= 1/4, S of the given degree."""
    f = lambda u: mpmath.sin(2 * mpmath.pi * mpmath.sqrt(u)) / mpmath.sqrt(u) if u > 0 else 2 * mpmath.pi
    poly, error = mpmath.chebyfit(f, [0, mpmath.mpf(1) / 16], degree + 1, error=True)
    return [double(c) for c in poly[::-1]], float(error)


def fit_tanh(top=9.1, numerator=5, denominator=5, rounds=60):
    """tanh x = x P(x^2) / Q(x^2), P(0) = Q(0) = 1, on 0 < x <= top."""
    x = np.concatenate([np.linspace(0, top, 40001)[1:], np.geomspace(1e-5, 0.5, 4000)])
    x.sort()
    t = np.tanh(x)
    s = top * top
    u = x * x / s
    w = np.ones_like(x)
    for _ in range(rounds):
        a = np.zeros((len(x), numerator - 1 + denominator))
        for k in range(1, numerator):
            a[:, k - 1] = x * u**k
        for k in range(1, denominator + 1):
            a[:, numerator - 2 + k] = -t * u**k
        scale = w / t
        solution, *_ = np.linalg.lstsq(a * scale[:, None], (t - x) * scale, rcond=None)
        p = np.concatenate([[1.0], solution[: numerator - 1]])
        q = np.concatenate([[1.0], solution[numerator - 1 :]])
        relative = np.abs(x * np.polyval(p[::-1], u) / np.polyval(q[::-1], u) - t) / t
        w = w * (relative / relative.max()) ** 0.5 + 1e-12
        w /= w.max()
    p = p / np.array([s**k for k in range(numerator)])
    q = q / np.array([s**k for k in range(denominator + 1)])
    return list(p), list(q), float(relative.max())


def main():
    print("// pi / 2 in three parts of 33 bits: k times each is exact for |k| < 2^20")
    for name, value in zip(("halfPi1", "halfPi2", "halfPi3"), split(mpmath.pi / 2, 33, 3)):
        print(f"constexpr double {name} = {literal(value)};")
    print(f"constexpr double twoOverPi = {literal(double(2 / mpmath.pi))};")
    print("// ln 2 in two parts, the first of 32 bits")
    for name, value in zip(("ln2Hi", "ln2Lo"), split(mpmath.log(2), 32, 2)):
        print(f"constexpr double {name} = {literal(value)};")
    print(f"constexpr double log2e = {literal(double(1 / mpmath.log(2)))};")
    print(f"constexpr double ln2 = {literal(double(mpmath.log(2)))};")
    print(f"constexpr double twoPi = {literal(double(2 * mpmath.pi))};")

    print("// e^r = sum r^n / n!, n = 0 .. 13: below 1e-17 relative for |r| <= ln 2 / 2")
    print("constexpr double expTaylor[] { " + ", ".join(literal(double(1 / mpmath.factorial(n))) for n in range(14)) + " };")
    print("// 2^x = sum (x ln 2)^n / n!, n = 0 .. 8: below 1e-17 relative for |x| <= 1/16")
    print("constexpr double exp2SmallTaylor[] { " + ", ".join(literal(double(mpmath.log(2) ** n / mpmath.factorial(n))) for n in range(9)) + " };")
    print("// sin r = r + r^3 sum (-1)^(n+1) r^(2n) / (2n + 3)!, n = 0 .. 7; cos r likewise to r^18: for |r| <= pi / 4")
    print("constexpr double sinTaylor[] { " + ", ".join(literal(double((-1) ** (n + 1) / mpmath.factorial(2 * n + 3))) for n in range(8)) + " };")
    print("constexpr double cosTaylor[] { " + ", ".join(literal(double((-1) ** (n) / mpmath.factorial(2 * n + 4))) for n in range(8)) + " };")
    print("// log m = 2 s sum s^(2n) / (2n + 1), s = (m - 1) / (m + 1), n = 0 .. 11: for sqrt(1/2) <= m <= sqrt(2)")
    print("constexpr double logSeries[] { " + ", ".join(literal(double(mpmath.mpf(2) / (2 * n + 1))) for n in range(12)) + " };")

    for name, degree in (("sineCycles", 5), ("sineCyclesPrecise", 7)):
        coefficients, error = fit_odd_cycles(degree)
        print(f"// sin (2 pi p) = p S(p^2), |p| <= 1/4, S of degree {degree}; largest error of the fit {error:.1e}")
        print(f"constexpr double {name}[] {{ " + ", ".join(literal(c) for c in coefficients) + " };")
    p, q, error = fit_tanh()
    print(f"// tanh x = x P(x^2) / Q(x^2), |x| <= 9.1; largest relative error of the fit {error:.1e}")
    print("constexpr double tanhTop = 9.1;")
    print("constexpr double tanhP[] { " + ", ".join(literal(c) for c in p) + " };")
    print("constexpr double tanhQ[] { " + ", ".join(literal(c) for c in q) + " };")


if __name__ == "__main__":
    main()
