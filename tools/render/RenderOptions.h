// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <optional>
#include <vector>

#include <juce_core/juce_core.h>

#include "offline/OfflineRender.h"

/** The command line of surla-render: what to play, with which sound, how to render it and where the
    files go.
    Parsed once on the main thread before anything is rendered; every mistake is found here or while
    the inputs are read, so a bad command never leaves an output file behind.
*/
namespace RenderOptions
{
using OfflineRender::defaultBlockSize, OfflineRender::minBlockSize, OfflineRender::maxBlockSize;
using OfflineRender::defaultSampleRate, OfflineRender::minSampleRate, OfflineRender::maxSampleRate;
using OfflineRender::defaultSeed, OfflineRender::maxRenderSeconds;
constexpr double defaultTailSeconds = 3.0;

// The bank's patches have releases of up to 3.5 s over a five-second reverb; this much tail brings
// the slowest to about -40 dBFS by the end of the file while keeping each file to ten seconds.
constexpr double defaultBankTailSeconds = 4.5;

/** One --set ID=VALUE: a plain value in the parameter's own units. */
struct Setting
{
    juce::String id;
    float value = 0.0f;
};

enum class Mode
{
    midiFile,    // --midi FILE --out FILE
    demo,        // --demo --out FILE
    bank,        // --bank DIR: every factory patch, each from the audition phrase
    listPatches, // --list-patches
};

struct Options
{
    Mode mode = Mode::midiFile;
    juce::File midiFile;
    juce::File outputFile;
    juce::File bankFolder;
    std::optional<int> patch; // index into the factory bank
    std::optional<juce::int64> randomSeed;
    std::optional<juce::File> stateFile;
    int sampleRate = defaultSampleRate;
    int blockSize = defaultBlockSize;
    double tailSeconds = defaultTailSeconds;
    juce::int64 seed = defaultSeed;
    bool floatSamples = false;     // --float: 32-bit floating-point files instead of 24-bit integers
    bool exact = false;            // --exact: the same samples on every processor, the reverb included
    std::vector<Setting> settings; // in command-line order; a later setting of an id wins
};

/** The text --help prints. */
juce::String usage();

/** Fills options from the arguments after the program name (--help is the caller's to spot). On
    failure the message is one line without the program's prefix.
*/
juce::Result parse (const juce::StringArray& args, Options& options);
} // namespace RenderOptions
