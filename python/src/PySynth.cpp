// SPDX-License-Identifier: AGPL-3.0-or-later
#include "PySynth.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "ParameterSpace.h"
#include "offline/StateDocument.h"
#include "params/ParamLayout.h"
#include "presets/FactoryPresets.h"
#include "presets/PluginState.h"

namespace
{
// Both ends are allowed values. The exception is std::invalid_argument, which pybind11 turns into
// Python's ValueError.
void checkRange (const char* what, int value, int lowest, int highest, const char* unit)
{
    if (value < lowest || value > highest)
        throw std::invalid_argument (std::string (what) + " must be " + std::to_string (lowest) + " to " +
                                     std::to_string (highest) + " " + unit + ", not " +
                                     std::to_string (value));
}

void checkSeconds (const char* what, double seconds)
{
    // The finiteness test is what stops NaN, since `NaN < 0.0` is false. Zero passes.
    if (! std::isfinite (seconds) || seconds < 0.0)
        throw std::invalid_argument (std::string (what) +
                                     " must be a finite number of seconds, 0 or more, not " +
                                     juce::String (seconds).toStdString());
}

/** Finds where the tail has died away: from the tail's first sample on, the output is looked at in
    windows of equal length, counted from that sample whatever the block size; the first window in
    which neither channel reaches the threshold ends the render.
*/
class TailWatch
{
public:
    TailWatch (juce::int64 tailStart, juce::int64 windowLength, float threshold)
        : windowStart (tailStart)
        , length (windowLength)
        , level (threshold)
    {
    }

    /** Looks at a block that starts at sample `start`; the end of the first quiet window in it. */
    std::optional<juce::int64> quietEnd (const float* left, const float* right, juce::int64 start,
                                         int numSamples)
    {
        // Starts at the window's first sample if that lies in this block, else at the block's
        // start. With a block at 512 and a window starting at 600, i begins at 88; if the window
        // starts beyond the block, i is already past `numSamples` and nothing is looked at.
        for (auto i = std::max (start, windowStart) - start; i < numSamples; ++i)
        {
            // A sample exactly at the threshold counts as loud, and one loud sample in either
            // channel marks the whole window.
            loud = loud || std::abs (left[i]) >= level || std::abs (right[i]) >= level;
            // True on the window's last sample. A window of 100 samples from 600 covers 600 to 699
            // and closes at 699; if quiet, the end returned is 700, one past its last sample.
            if (start + i + 1 == windowStart + length)
            {
                if (! loud)
                    return windowStart + length;

                // Windows lie end to end without overlap, so a quiet stretch that straddles two
                // windows does not count until a full window is quiet.
                windowStart += length;
                loud = false;
            }
        }
        // A window still open here is carried on by the next block, so blocks must be passed in
        // order and without gaps.
        return std::nullopt;
    }

private:
    // First sample of the window now being watched, counted from the start of the render, not of
    // the block.
    juce::int64 windowStart;
    juce::int64 length;
    float level;
    // Kept between calls, as a window can span several blocks.
    bool loud = false;
};
} // namespace

PySynth::PySynth (int rate, int samplesPerBlock, juce::int64 seedToUse, bool exact)
    : settings { seedToUse, rate, samplesPerBlock, exact }
{
    // The setters check the values that `settings` was just given; a bad one throws out of the
    // constructor, so no object exists with settings out of range.
    setSampleRate (rate);
    setBlockSize (samplesPerBlock);

    // `getInfo` uses a position in `ids` as an index into `ParameterSpace::parameters()`, so the
    // processor must list its parameters in the same order as that table.
    for (auto* p : processor.getParameters())
        if (auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (p))
            ids.add (withId->paramID);
}

void PySynth::setSampleRate (int newSampleRate)
{
    checkRange ("sample_rate", newSampleRate, OfflineRender::minSampleRate, OfflineRender::maxSampleRate,
                "Hz");
    // Changes the settings alone; the processor is readied with them at the next `getArithmetic`
    // or `render`, which compare them with `readied`.
    settings.sampleRate = newSampleRate;
}

void PySynth::setBlockSize (int newBlockSize)
{
    checkRange ("block_size", newBlockSize, OfflineRender::minBlockSize, OfflineRender::maxBlockSize,
                "samples");
    settings.blockSize = newBlockSize;
}

SurlaAudioProcessor::Arithmetic PySynth::getArithmetic()
{
    // The processor reports the arithmetic it was readied with.
    if (! (readied == settings))
    {
        // `readied` is updated after the call, so if readying throws, it does not claim settings
        // the processor never got.
        OfflineRender::readyToPlay (processor, settings);
        readied = settings;
    }
    return processor.getArithmetic();
}

juce::RangedAudioParameter* PySynth::findParameter (const juce::String& id) const
{
    return processor.apvts.getParameter (id);
}

// The throwing form of `findParameter`: methods that go through it can use the reference without a
// null check.
juce::RangedAudioParameter& PySynth::parameter (const juce::String& id) const
{
    auto* found = findParameter (id);
    if (found == nullptr)
        throw UnknownParameter (id.toStdString());
    return *found;
}

float PySynth::getValue (const juce::String& id) const
{
    // The plain value the engine reads, not one normalised and back.
    const auto* value = processor.apvts.getRawParameterValue (id);
    if (value == nullptr)
        throw UnknownParameter (id.toStdString());
    return value->load (std::memory_order_relaxed);
}

void PySynth::setValue (const juce::String& id, double plainValue)
{
    // Called for its exception alone, so an unknown id is reported before the value is looked at.
    parameter (id);
    // Must come before the clamp, since std::clamp hands NaN back unchanged.
    if (std::isnan (plainValue))
        throw std::invalid_argument (id.toStdString() + " cannot be set to NaN");

    // Infinities and values beyond float's range clamp to the ends, as every other value outside.
    const auto value = (float) std::clamp (plainValue, (double) std::numeric_limits<float>::lowest(),
                                           (double) std::numeric_limits<float>::max());
    SurlaParam::setPlainValue (processor.apvts, id, value);
}

float PySynth::getNormalised (const juce::String& id) const
{
    return parameter (id).getValue();
}

void PySynth::setNormalised (const juce::String& id, double normalisedValue)
{
    auto& p = parameter (id);
    // The negated test also catches NaN, which fails both comparisons.
    if (! (normalisedValue >= 0.0 && normalisedValue <= 1.0))
        throw std::invalid_argument (id.toStdString() + ": a normalised value must be 0 to 1, not " +
                                     juce::String (normalisedValue).toStdString());
    // The notifying call is needed because the parameter state listens for it to refresh the plain
    // value that `getValue` reads.
    p.setValueNotifyingHost ((float) normalisedValue);
}

PySynth::Info PySynth::getInfo (const juce::String& id) const
{
    const auto& p = parameter (id);
    const auto& range = p.getNormalisableRange();

    // `parameter (id)` has already thrown for an unknown id, so the -1 that `indexOf` gives for a
    // missing string is not expected here.
    const auto index = (size_t) ids.indexOf (id);
    return { p.getName (256), ParameterSpace::parameters()[index].unit, range.start, range.end,
             p.convertFrom0to1 (p.getDefaultValue()) };
}

juce::String PySynth::getText (const juce::String& id, double plainValue) const
{
    const auto& p = parameter (id);
    if (std::isnan (plainValue))
        throw std::invalid_argument ("NaN has no value text");

    const auto value = (float) std::clamp (plainValue, (double) std::numeric_limits<float>::lowest(),
                                           (double) std::numeric_limits<float>::max());
    // Goes through the normalised value because that is what a parameter's `getText` takes. The
    // parameter itself is not changed.
    return p.getText (p.convertTo0to1 (SurlaParam::clampedValue (p, value)), 0);
}

float PySynth::parseText (const juce::String& id, const juce::String& text) const
{
    const auto& p = parameter (id);
    // The text is turned into a normalised value first and then into a plain one; nothing is set.
    return p.convertFrom0to1 (p.getValueForText (text));
}

void PySynth::loadPatch (const juce::String& name)
{
    // Looked up before anything is applied, so a wrong name leaves the parameters as they were.
    const auto index = SurlaPresets::findPatch (name);
    if (! index)
    {
        juce::StringArray names;
        for (const auto& patchName : SurlaPresets::factoryNames())
            names.add (patchName);

        throw UnknownPatch ("no factory patch is called '" + name.toStdString() +
                            "'; they are: " + names.joinIntoString (", ").toStdString());
    }

    SurlaPresets::apply (processor.apvts, *index);
}

void PySynth::randomize (juce::int64 patchSeed)
{
    OfflineRender::drawRandomPatch (processor.apvts, patchSeed);
}

juce::MemoryBlock PySynth::getState()
{
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    return state;
}

void PySynth::setState (const void* data, size_t sizeInBytes)
{
    std::unique_ptr<juce::XmlElement> document;
    // A failed read throws here, before `loadDocument` gets to use `document`.
    if (const auto read = StateDocument::read (data, sizeInBytes, "the state", processor.apvts, document);
        read.failed())
        throw std::invalid_argument (read.getErrorMessage().toStdString());

    // The document read goes straight into the parameters, as surla-render loads it and as the
    // plug-in loads the document inside a host's blob. Written out again to go through the
    // plug-in's own call, a document that holds text before an element with long attributes made
    // the framework's single-line writer read a null line ending.
    SurlaState::loadDocument (processor.apvts, *document);
}

// Fills `phrase` and returns the sample where the tail starts; `render` needs both, and its two
// buffers must have room for `phrase.totalSamples`.
juce::int64 PySynth::plan (const Request& request, OfflineRender::Phrase& phrase) const
{
    const auto& messages = request.messages;
    const auto rate = (double) settings.sampleRate;

    // An explicit length of 0 seconds gets past this, as does a tail limit without events.
    if (! request.seconds && messages.empty() && ! request.tailLimitSeconds)
        throw std::invalid_argument ("nothing to render: give events, a length in seconds or a tail");

    // Takes the last message's time as the length, which relies on the messages being in time
    // order.
    auto seconds = messages.empty() ? 0.0 : messages.back().getTimeStamp();
    if (request.seconds)
    {
        checkSeconds ("seconds", *request.seconds);
        seconds = *request.seconds;
    }

    const auto tailLimit = request.tailLimitSeconds.value_or (0.0);
    // Unlike the length, a tail limit of 0 is refused; leaving the limit out is the way to ask for
    // no tail.
    if (request.tailLimitSeconds && (! std::isfinite (tailLimit) || tailLimit <= 0.0))
        throw std::invalid_argument ("the tail's limit must be a finite number of seconds above 0, not " +
                                     juce::String (tailLimit).toStdString());

    // The length is checked in seconds, before times are turned into sample positions.
    if (const auto checked = OfflineRender::checkLength (seconds + tailLimit); checked.failed())
        throw std::invalid_argument (checked.getErrorMessage().toStdString());

    // Must run before `tailStart` is worked out, which reads the events placed here.
    OfflineRender::place (messages, rate, phrase);

    // Without a length the render goes up to the last event, which falls inside it.
    const auto tailStart = request.seconds         ? OfflineRender::sampleAt (*request.seconds, rate)
                           : phrase.events.empty() ? 0
                                                   : phrase.events.back().samplePosition + 1;
    // An upper bound, as a quiet tail ends sooner. If the last event sits at sample 47999, the
    // tail starts at 48000; a 2-second limit at 48000 Hz makes the total 144000.
    phrase.totalSamples =
        tailStart + (request.tailLimitSeconds ? OfflineRender::sampleAt (tailLimit, rate) : 0);
    return tailStart;
}

juce::int64 PySynth::render (const OfflineRender::Phrase& phrase, juce::int64 tailStart, float* left,
                             float* right)
{
    const auto sampleRate = settings.sampleRate;
    // Called for each render, even with unchanged settings; those just select the lighter
    // preparation. The comparison must therefore be made before `readied` is overwritten.
    OfflineRender::readyToPlay (processor, settings,
                                readied == settings ? OfflineRender::Preparation::keepResponse
                                                    : OfflineRender::Preparation::full);
    readied = settings;
    OfflineRender::PhrasePlayer player (processor, phrase, settings.blockSize);

    // At least one sample: a window of length 0 would never meet the closing test in `quietEnd`,
    // so the tail would run to its limit.
    const auto windowLength =
        std::max<juce::int64> (1, OfflineRender::sampleAt (tailWindowSeconds, sampleRate));
    TailWatch tail (tailStart, windowLength, juce::Decibels::decibelsToGain ((float) tailSilenceDb));
    const auto hasTail = phrase.totalSamples > tailStart;

    while (! player.isFinished())
    {
        // Read before `renderNext`, which moves the position on; it is where this block belongs in
        // the output.
        const auto start = player.getPosition();
        const auto block = player.renderNext();
        const auto numSamples = block.getNumSamples();

        for (auto [channel, destination] : { std::pair { 0, left + start }, std::pair { 1, right + start } })
        {
            const auto* samples = block.getReadPointer (channel);
            for (int i = 0; i < numSamples; ++i)
            {
                // Checked before the copy, so NaN does not reach `TailWatch`, where it would fail
                // the level comparison and pass for silence.
                if (! std::isfinite (samples[i]))
                    throw std::runtime_error (
                        "the instrument produced a sample that is not a finite number near " +
                        juce::String ((double) (start + i) / sampleRate, 3).toStdString() + " s");
                destination[i] = samples[i];
            }
        }

        // Without a tail the watch is skipped, so a quiet phrase is not cut short. With one, the
        // end can fall inside the block just copied: the buffers then hold samples past it, and
        // the caller must go by the returned count.
        if (hasTail)
            if (const auto end = tail.quietEnd (left + start, right + start, start, numSamples))
                return *end;
    }

    // Reached when there is no tail or no window of it was quiet.
    return phrase.totalSamples;
}
