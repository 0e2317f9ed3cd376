// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <mutex>
#include <optional>
#include <stdexcept>
#include <vector>

#include "engine/PluginProcessor.h"
#include "offline/OfflineRender.h"

/** What surla.Synth holds: one instrument processor, and the sample rate, block size and seed its
    renders use. Every render readies the processor afresh, so that the same sound, events and seed
    give the same samples every time, and the same as surla-render's.

    Free of Python: the binding (Module.cpp) turns Python values into these calls and the exceptions
    below into Python's. One thread at a time: the binding takes `mutex` around every call.
*/
class PySynth
{
public:
    /** An identifier the instrument has no parameter for (KeyError in Python). */
    struct UnknownParameter : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** A name that is no factory patch (KeyError in Python). */
    struct UnknownPatch : std::runtime_error
    {
        using std::runtime_error::runtime_error;
    };

    /** Throws std::invalid_argument for a rate or block size outside OfflineRender's limits. */
    PySynth (int sampleRate, int blockSize, juce::int64 seed, bool exact = false);

    int getSampleRate() const noexcept { return settings.sampleRate; }
    int getBlockSize() const noexcept { return settings.blockSize; }
    juce::int64 getSeed() const noexcept { return settings.seed; }
    bool isExact() const noexcept { return settings.exact; }
    void setSampleRate (int newSampleRate);
    void setBlockSize (int newBlockSize);
    void setSeed (juce::int64 newSeed) noexcept { settings.seed = newSeed; }
    void setExact (bool exact) noexcept { settings.exact = exact; }

    /** The tail the instrument reports to hosts, in seconds. */
    double getTailSeconds() const { return processor.getTailLengthSeconds(); }

    /** The arithmetic the renders run on, as the processor reports it once readied with these
        settings. */
    SurlaAudioProcessor::Arithmetic getArithmetic();

    /** Parameter identifiers in the order hosts list them. */
    const juce::StringArray& getParameterIds() const noexcept { return ids; }
    bool hasParameter (const juce::String& id) const { return findParameter (id) != nullptr; }

    /** A parameter's plain value, in its own units. */
    float getValue (const juce::String& id) const;

    /** Sets a plain value as a host does: clamped into the range. Throws std::invalid_argument for a
        value that is not a number.
    */
    void setValue (const juce::String& id, double plainValue);

    /** The parameter's value as a host sees it, 0 to 1. */
    float getNormalised (const juce::String& id) const;

    /** Sets the value as a host does, from 0 to 1; throws std::invalid_argument for NaN or a value
        outside 0 to 1.
    */
    void setNormalised (const juce::String& id, double normalisedValue);

    /** The facts of one parameter; unit is "Hz", "s", "ct", or empty for a 0-to-1 amount. */
    struct Info
    {
        juce::String name, unit;
        float minimum, maximum, defaultValue;
    };
    Info getInfo (const juce::String& id) const;

    /** The text a host shows for the plain value (clamped into the range first). */
    juce::String getText (const juce::String& id, double plainValue) const;

    /** The plain value a host sets for typed text, within the range. */
    float parseText (const juce::String& id, const juce::String& text) const;

    /** Loads the factory patch of that name, in any letter case; throws UnknownPatch. */
    void loadPatch (const juce::String& name);

    /** Draws the randomizer's patch for the seed, as surla-render --random does. */
    void randomize (juce::int64 patchSeed);

    /** The state the plug-in saves (getStateInformation). */
    juce::MemoryBlock getState();

    /** Loads a state (a blob as a host hands it over, or its bare XML document) as the plug-in
        loads the document inside a blob, once it has been checked to be Surla's: throws
        std::invalid_argument with the reason when it is not.
    */
    void setState (const void* data, size_t sizeInBytes);

    /** What a render plays and for how long. */
    struct Request
    {
        std::vector<juce::MidiMessage> messages; // seconds, in playback order
        std::optional<double> seconds;           // the length; by default up to the last event
        std::optional<double> tailLimitSeconds;  // then on until quiet, for at most this long
    };

    /** Checks the request against the limits and places its events: throws std::invalid_argument.
        The phrase lasts for the whole tail limit; returns the sample at which the tail begins.
    */
    juce::int64 plan (const Request& request, OfflineRender::Phrase& phrase) const;

    /** Readies the processor and plays the phrase into the two channels, each with room for
        phrase.totalSamples samples. Stops early once the tail has died away. Returns the number of
        samples rendered; throws std::runtime_error if the instrument produces a sample that is not a
        finite number. Allocates nothing per block.
    */
    juce::int64 render (const OfflineRender::Phrase& phrase, juce::int64 tailStart, float* left,
                        float* right);

    /** Level below which the tail counts as died away, in dB of full scale, and the stretch it must
        stay below it for.
    */
    static constexpr double tailSilenceDb = -90.0;
    static constexpr double tailWindowSeconds = 0.05;

    /** Held by the binding around every call: one thread at a time. */
    std::mutex mutex;

private:
    juce::RangedAudioParameter* findParameter (const juce::String& id) const;
    juce::RangedAudioParameter& parameter (const juce::String& id) const;

    SurlaAudioProcessor processor;
    juce::StringArray ids;

    /** The settings of the last readying, if any: a render with the same ones keeps the reverb's
        response instead of building it again. */
    std::optional<OfflineRender::Settings> readied;
    OfflineRender::Settings settings;
};
