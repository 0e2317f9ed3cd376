// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <functional>
#include <ostream>
#include <memory>
#include <vector>

#include <juce_audio_processors/juce_audio_processors.h>

/** The built VST3 and LV2 bundles as a host sees them: found and instantiated through the
    framework's own plug-in hosting, played block by block like a host's audio callback, and the
    sound measured. None of this links the instrument's code; the bundle paths come from the build.
*/
namespace hosted
{
enum class Format
{
    vst3,
    lv2
};

const char* nameOf (Format format);

/** How test names and failure messages show a format. */
inline void PrintTo (Format format, std::ostream* stream)
{
    *stream << nameOf (format);
}

/** The bundle folder this build made for the format, or the one the environment variable
    SURLA_VST3_BUNDLE or SURLA_LV2_BUNDLE names.
*/
juce::String bundlePath (Format format);

/** The LV2 plug-in's URI. */
juce::String lv2Uri();

/** The plug-in's description as the format's scanner reports it; fails the test when the scan
    finds nothing.
*/
juce::PluginDescription describe (Format format);

/** A new instance of the built plug-in with its main output bus enabled, prepared for the rate
    and largest block; null (and a test failure) when the host cannot create it.
*/
std::unique_ptr<juce::AudioPluginInstance> create (Format format, double sampleRate, int maxBlockSize);

/** The hosted parameter whose identifier is id; null when there is none. */
juce::AudioProcessorParameter* parameter (juce::AudioPluginInstance& plugin, const juce::String& id);

/** The identifier the host gives the parameter of the given table id: the VST3 wrapper's hash
    of the id, or the LV2 parameter property made of the plug-in URI and the id.
*/
juce::String hostIdFor (Format format, const char* tableId);

/** Sets a parameter of the plug-in by table id to a normalised value, as host automation does. */
void automate (juce::AudioPluginInstance& plugin, Format format, const char* tableId, float normalised);

/** One note event at an absolute sample position. */
struct Note
{
    int sample;
    int noteNumber;
    bool on;
};

/** Plays notes through the plug-in in blocks whose sizes come from nextBlockSize (called once per
    block with the start sample; it may return 0) and returns the whole stereo output. beforeBlock,
    if given, runs before each block with its start sample.
*/
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const std::vector<Note>& notes,
                                 int numSamples, const std::function<int (int)>& nextBlockSize,
                                 const std::function<void (int)>& beforeBlock = {});

/** The same, with every block the given size. */
juce::AudioBuffer<float> render (juce::AudioPluginInstance& plugin, const std::vector<Note>& notes,
                                 int numSamples, int blockSize,
                                 const std::function<void (int)>& beforeBlock = {});

/** Number of samples that are NaN or infinite, over all channels. */
int countNonFinite (const juce::AudioBuffer<float>& buffer);

/** Root mean square over all channels in [start, end). */
double rms (const juce::AudioBuffer<float>& buffer, int start, int end);

/** Frequency of A4 = 440 Hz equal temperament. */
double noteHz (int noteNumber);

/** Magnitude of the Hann-windowed left+right sum at one frequency over [start, end). */
double magnitudeAt (const juce::AudioBuffer<float>& buffer, double sampleRate, double hz, int start, int end);

/** The frequency, in 1-cent steps within ±searchCents of aroundHz, where the windowed spectrum of
    [start, end) is strongest.
*/
double strongestNear (const juce::AudioBuffer<float>& buffer, double sampleRate, double aroundHz,
                      double searchCents, int start, int end);

/** Distance from b to a in cents. */
double centsBetween (double a, double b);
} // namespace hosted
