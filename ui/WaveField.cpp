// SPDX-License-Identifier: AGPL-3.0-or-later
#include "ui/WaveField.h"

#include <cmath>

namespace
{
constexpr float frameWidth = 225.0f;
constexpr float frameHeight = 175.0f;
constexpr float cornerLength = 10.0f;

constexpr int numLines = 13;
constexpr int numSegments = 72; // 73 points per line
constexpr float lineLeft = 12.0f;
constexpr float lineSpan = 201.0f;
constexpr float centreY = 87.5f;    // the frame's middle
constexpr float stackSpan = 100.0f; // from the first baseline to the last

// How far each field moves towards its target per tick, and the phase's advance per tick.
constexpr float midRise = 0.3f, midFall = 0.075f, sideRate = 0.12f, edgeRate = 0.1f;
constexpr float phaseStep = 0.012f, phaseStepPerMid = 0.055f;

// Two strokes at each corner of the frame, each pointing inwards along one edge.
void drawCornerMarks (juce::Graphics& g)
{
    g.setColour (juce::Colours::black);
    for (const auto right : { false, true })
        for (const auto bottom : { false, true })
        {
            const auto x = right ? frameWidth : 0.0f;
            const auto y = bottom ? frameHeight : 0.0f;
            g.drawLine (x, y, right ? x - cornerLength : x + cornerLength, y, 1.0f);
            g.drawLine (x, y, x, bottom ? y - cornerLength : y + cornerLength, 1.0f);
        }
}
} // namespace

void WaveField::follow (const Targets& targets)
{
    mid += (targets.mid - mid) * (targets.mid > mid ? midRise : midFall);
    side += (targets.side - side) * sideRate;
    edge += (targets.edge - edge) * edgeRate;
    phase = std::fmod (phase + phaseStep + phaseStepPerMid * mid, juce::MathConstants<float>::twoPi);
    repaint();
}

void WaveField::paint (juce::Graphics& g)
{
    drawCornerMarks (g);

    juce::Graphics::ScopedSaveState saved (g);
    g.reduceClipRegion (10, 10, 205, 155);

    const auto pi = juce::MathConstants<float>::pi;
    const auto amplitude = 24.0f * mid + 5.0f;
    const auto t = phase;

    for (int i = 0; i < numLines; ++i)
    {
        // G runs from the back (top, faint, thin) to the front (bottom, bright, thick).
        const auto depthShare = (float) i / (float) (numLines - 1);
        const auto baseline = centreY + stackSpan * (depthShare - 0.5f);
        const auto depth = 0.55f + 0.45f * depthShare;

        juce::Path path;
        for (int j = 0; j <= numSegments; ++j)
        {
            const auto n = (float) j / (float) numSegments;
            const auto x = lineLeft + lineSpan * n;
            // The envelope pins both ends of every line to its baseline; sin (pi) comes out a hair
            // below zero in floats, which the power would turn into NaN.
            const auto envelope = std::pow (juce::jmax (0.0f, std::sin (pi * n)), 1.3f);
            const auto sA = std::sin (4.0f * depthShare + 5.0f * n + t);
            const auto sB = std::sin (3.5f * depthShare + (7.0f * edge + 15.0f) * n + 1.4f * t);
            const auto sC = std::sin (-2.6f * depthShare + 7.5f * n - t);
            const auto y =
                baseline + depth * amplitude * envelope * (0.32f * sB + sC) + envelope * 7.0f * side * sA;
            if (j == 0)
                path.startNewSubPath (x, y);
            else
                path.lineTo (x, y);
        }

        const auto alpha = 0.16f + 0.54f * depthShare + 0.12f * mid;
        const auto alphaByte = alpha <= 0.0f ? 0 : alpha >= 1.0f ? 255 : juce::roundToInt (alpha * 255.0f);
        g.setColour (juce::Colours::white.withAlpha ((juce::uint8) alphaByte));
        g.strokePath (path, juce::PathStrokeType (0.65f + 0.45f * depthShare, juce::PathStrokeType::curved,
                                                  juce::PathStrokeType::rounded));
    }
}
