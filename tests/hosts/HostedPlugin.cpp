// SPDX-License-Identifier: AGPL-3.0-or-later
#include "HostedPlugin.h"

#include <cmath>

#include <gtest/gtest.h>

namespace hosted
{
namespace
{
// Both scanners are built at the first call, whichever format is asked for, and the returned
// reference stays good for the rest of the run, so describe() and create() work on the same
// scanner.
juce::AudioPluginFormat& formatFor (Format format)
{
    // One scanner per format for the whole run: the LV2 one loads its world of bundles once.
    static juce::VST3PluginFormat vst3;
    static juce::LV2PluginFormat lv2;
    if (format == Format::vst3)
        return vst3;
    return lv2;
}
} // namespace

const char* nameOf (Format format)
{
    return format == Format::vst3 ? "VST3" : "LV2";
}

// The environment wins over the path compiled in. A variable that is set but empty counts as
// unset.
juce::String bundlePath (Format format)
{
    // The package test points these at the bundles of an unpacked package.
    const auto* variable = format == Format::vst3 ? "SURLA_VST3_BUNDLE" : "SURLA_LV2_BUNDLE";
    const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable (variable, {});
    if (fromEnvironment.isNotEmpty())
        return fromEnvironment;

    return format == Format::vst3 ? SURLA_VST3_BUNDLE : SURLA_LV2_BUNDLE;
}

juce::String lv2Uri()
{
    return SURLA_LV2_URI;
}

juce::PluginDescription describe (Format format)
{
    juce::OwnedArray<juce::PluginDescription> found;
    formatFor (format).findAllTypesForFile (found, bundlePath (format));
    // A wrong count fails the test but does not stop it, so an empty result still has to be
    // handled below: create() recognises the blank description by its empty fileOrIdentifier.
    EXPECT_EQ (found.size(), 1) << nameOf (format) << " scan of " << bundlePath (format);
    if (found.isEmpty())
        return {};
    // Returned as a copy, because the array deletes its descriptions on leaving.
    return *found.getFirst();
}

// Scans the bundle anew at each call and hands back an instance already prepared to play. On
// failure the test is marked failed and the result is null, so callers check it before use.
std::unique_ptr<juce::AudioPluginInstance> create (Format format, double sampleRate, int maxBlockSize)
{
    const auto description = describe (format);
    if (description.fileOrIdentifier.isEmpty())
        return nullptr;

    juce::String error;
    auto plugin =
        formatFor (format).createInstanceFromDescription (description, sampleRate, maxBlockSize, error);
    EXPECT_NE (plugin, nullptr) << nameOf (format) << ": " << error;
    if (plugin == nullptr)
        return nullptr;

    // Buses are enabled first so that the plug-in is prepared with its final channel layout.
    plugin->enableAllBuses();
    plugin->prepareToPlay (sampleRate, maxBlockSize);
    return plugin;
}

// Parameters without an identifier are skipped by the cast. The result belongs to the plug-in, and
// is null when no identifier matches exactly.
juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const juce::String& id)
{
    for (auto* p : plugin.getParameters())
        if (auto* withId = dynamic_cast<juce::HostedAudioProcessorParameter*> (p))
            if (withId->getParameterID() == id)
                return p;

    return nullptr;
}

juce::String hostIdFor (Format format, const char* tableId)
{
    // The VST3 wrapper numbers a parameter by the hash of its identifier string, kept positive
    // for hosts that cannot take negative numbers. In LV2 a parameter is the property
    // <URI:id>, which the framework's host names with its own "des:" prefix.
    if (format == Format::vst3)
        return juce::String ((juce::uint32) juce::String (tableId).hashCode() & 0x7fffffffu);

    return "des:" + lv2Uri() + ":" + tableId;
}

// Takes a position from 0 to 1, not a plain value. An unknown id fails the test and returns from
// here only; the caller runs on.
void automate (juce::AudioPluginInstance& plugin, Format format, const char* tableId, float normalised)
{
    auto* p = parameter (plugin, hostIdFor (format, tableId));
    ASSERT_NE (p, nullptr) << tableId;
    p->setValueNotifyingHost (normalised);
}

// nextBlockSize receives the position reached and may return 0, which leaves that position
// unchanged, so it must later return a positive size for the loop to end.
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const std::vector<Note>& notes,
                                 int numSamples, const std::function<int (int)>& nextBlockSize,
                                 const std::function<void (int)>& beforeBlock)
{
    const auto numChannels = juce::jmax (plugin.getTotalNumOutputChannels(), 2);
    juce::AudioBuffer<float> out (numChannels, numSamples);
    out.clear();

    juce::AudioBuffer<float> block (numChannels, juce::jmax (1, plugin.getBlockSize()));
    juce::MidiBuffer midi;

    for (int start = 0; start < numSamples;)
    {
        // The last block is cut to fit: 9600 samples in blocks of 256 make 37 full blocks and one
        // of 128.
        const auto size = juce::jmin (nextBlockSize (start), numSamples - start);
        if (beforeBlock)
            beforeBlock (start);

        // Notes go out with the block that holds their sample; an empty block (some hosts send
        // them to pass parameter changes) carries none.
        midi.clear();
        // The range is half open: with blocks of 256, a note at sample 256 goes to the second
        // block at offset 0, and to no other.
        for (const auto& note : notes)
            if (note.sample >= start && note.sample < start + size)
                midi.addEvent (note.on ? juce::MidiMessage::noteOn (1, note.noteNumber, (juce::uint8) 100)
                                       : juce::MidiMessage::noteOff (1, note.noteNumber),
                               note.sample - start);

        // The last flag keeps the memory already allocated when the size shrinks. Old samples may
        // remain, hence the clear before the plug-in sees the block.
        block.setSize (numChannels, size, false, false, true);
        block.clear();
        plugin.processBlock (block, midi);

        for (int ch = 0; ch < numChannels; ++ch)
            out.copyFrom (ch, start, block, ch, 0, size);

        start += size;
    }

    return out;
}

juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const std::vector<Note>& notes,
                                 int numSamples, int blockSize, const std::function<void (int)>& beforeBlock)
{
    return render (
        plugin, notes, numSamples, [blockSize] (int) { return blockSize; }, beforeBlock);
}

int countNonFinite (const juce::AudioBuffer<float>& buffer)
{
    int count = 0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = 0; i < buffer.getNumSamples(); ++i)
            if (! std::isfinite (buffer.getSample (ch, i)))
                ++count;
    return count;
}

// Pools all channels over start up to, but not including, end. An empty range gives 0 instead of a
// division by zero.
double rms (const juce::AudioBuffer<float>& buffer, int start, int end)
{
    double sum = 0.0;
    for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
        for (int i = start; i < end; ++i)
            sum += (double) buffer.getSample (ch, i) * buffer.getSample (ch, i);
    const auto count = (double) buffer.getNumChannels() * (end - start);
    return count > 0 ? std::sqrt (sum / count) : 0.0;
}

// Equal temperament from A at note 69: note 60 gives 440 * 2^(-9/12), about 261.6 Hz.
double noteHz (int noteNumber)
{
    return 440.0 * std::pow (2.0, (noteNumber - 69) / 12.0);
}

// Correlates the range with a single frequency, which need not fall on an FFT bin. Channels are
// summed first, so opposite phases cancel. The range needs at least two samples, as the window
// divides by n - 1.
double magnitudeAt (const juce::AudioBuffer<float>& buffer, double sampleRate, double hz, int start, int end)
{
    const auto n = end - start;
    const auto step = juce::MathConstants<double>::twoPi * hz / sampleRate;
    double re = 0.0, im = 0.0;
    for (int i = 0; i < n; ++i)
    {
        // A Hann window fades both ends to zero, so strong partials elsewhere leak less into this
        // frequency. With its mean of about one half, a summed sine of amplitude 1 reads about
        // 0.25.
        const auto window = 0.5 - 0.5 * std::cos (juce::MathConstants<double>::twoPi * i / (n - 1));
        double x = 0.0;
        for (int ch = 0; ch < buffer.getNumChannels(); ++ch)
            x += buffer.getSample (ch, start + i);
        re += window * x * std::cos (step * i);
        im -= window * x * std::sin (step * i);
    }
    return std::sqrt (re * re + im * im) / n;
}

// Tries every whole cent step from -searchCents up, each with a full pass over the range: 50 cents
// means 101 passes. On a tie the lower frequency stays, so silence returns the bottom of the
// search range, not aroundHz.
double strongestNear (const juce::AudioBuffer<float>& buffer, double sampleRate, double aroundHz,
                      double searchCents, int start, int end)
{
    auto bestHz = aroundHz;
    auto bestMagnitude = -1.0;
    for (auto cents = -searchCents; cents <= searchCents; cents += 1.0)
    {
        const auto hz = aroundHz * std::pow (2.0, cents / 1200.0);
        const auto magnitude = magnitudeAt (buffer, sampleRate, hz, start, end);
        if (magnitude > bestMagnitude)
        {
            bestMagnitude = magnitude;
            bestHz = hz;
        }
    }
    return bestHz;
}

// Signed, and both frequencies must be positive: 880 against 440 gives 1200, the reverse -1200.
double centsBetween (double a, double b)
{
    return 1200.0 * std::log2 (a / b);
}
} // namespace hosted
