// surla-render: plays a MIDI file (or a built-in phrase) through the instrument offline and writes a
// 24-bit stereo WAV file, or renders the whole factory bank into a folder. Everything runs on the
// main thread, block by block, through the processor's ordinary prepareToPlay and processBlock.

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <memory>
#include <vector>

#include <juce_audio_formats/juce_audio_formats.h>
#include <juce_events/juce_events.h>

#include "DemoPhrase.h"
#include "MidiInput.h"
#include "RenderOptions.h"
#include "engine/PluginProcessor.h"
#include "presets/FactoryPresets.h"
#include "presets/PluginState.h"
#include "presets/Randomizer.h"

namespace
{
constexpr int exitFailure = 1;
constexpr int exitBadCommand = 2;
constexpr int exitInterrupted = 130; // the shell's code for a run ended by Ctrl-C

constexpr int outputBitsPerSample = 24;
constexpr int outputChannels = 2;

// A live instrument has been running for a while before its first note. This much silence is
// rendered and dropped first so that the bus gains finish their glide from their start-up values
// (50 ms) and the render opens as a player would hear it.
constexpr double preRollSeconds = 0.1;

// Renders shorter than this in wall time finish before progress would be any use.
constexpr double progressAfterMs = 1000.0;
constexpr int progressSteps = 10;

volatile std::sig_atomic_t interrupted = 0;

void onInterrupt (int)
{
    interrupted = 1;
}

void printError (const juce::String& message)
{
    std::fprintf (stderr, "surla-render: %s\n", message.toRawUTF8());
}

/** A file as messages name it: relative when it lies under the working folder. */
juce::String describe (const juce::File& file)
{
    const auto here = juce::File::getCurrentWorkingDirectory();
    return file.isAChildOf (here) ? file.getRelativePathFrom (here) : file.getFullPathName();
}

/** One MIDI event for the instrument, placed on the render's sample clock. */
struct TimedEvent
{
    juce::int64 samplePosition;
    juce::MidiMessage message;
};

/** The state document of a saved blob or of a bare XML file, checked against the processor's
    parameter state; what the plug-in would ignore without a word is refused here.
*/
juce::Result readStateFile (const juce::File& file, const juce::AudioProcessorValueTreeState& state,
                            std::unique_ptr<juce::XmlElement>& document)
{
    const auto name = describe (file);

    if (file.isDirectory())
        return juce::Result::fail ("cannot read state " + name + ": it is a folder");

    if (! file.existsAsFile())
        return juce::Result::fail ("cannot read state " + name + ": no such file");

    juce::MemoryBlock data;
    if (! file.loadFileAsData (data))
        return juce::Result::fail ("cannot read state " + name);

    if (data.getSize() > (size_t) std::numeric_limits<int>::max())
        return juce::Result::fail (name + " is too large to be a saved state");

    document = SurlaState::documentFrom (data.getData(), (int) data.getSize());
    if (document == nullptr)
        return juce::Result::fail (name + " is not a saved state: neither a state blob nor an XML document");

    const auto expectedTag = state.state.getType().toString();
    if (! document->getTagName().equalsIgnoreCase (expectedTag))
        return juce::Result::fail (name + " is not a saved state: its document is <" +
                                   document->getTagName() + ">, not <" + expectedTag + ">");

    return juce::Result::ok();
}

/** The WAV file being written: a hidden temporary file beside the destination, renamed over it only
    by commit(). Destroyed without a commit, it deletes the temporary file and leaves any earlier
    file at the destination as it was.
*/
class PendingWav
{
public:
    explicit PendingWav (const juce::File& destination)
        : target (destination)
        , name (describe (destination))
    {
    }

    juce::Result open (double sampleRate)
    {
        // The rename that finishes the file would replace a device or a pipe (/dev/null, say) and
        // would put a plain file where a link was: write only to regular files, through links.
        std::error_code error;
        const auto path = std::filesystem::path (target.getFullPathName().toStdString());
        const auto status = std::filesystem::status (path, error);

        if (std::filesystem::is_symlink (std::filesystem::symlink_status (path, error)) &&
            ! std::filesystem::exists (status))
            return juce::Result::fail ("cannot write " + name + ": it is a link to nothing");

        if (std::filesystem::is_directory (status))
            return juce::Result::fail ("cannot write " + name + ": it is a folder");

        if (std::filesystem::exists (status))
        {
            if (! std::filesystem::is_regular_file (status))
                return juce::Result::fail ("cannot write " + name + ": it is not a regular file");

            const auto resolved = std::filesystem::canonical (path, error);
            if (error)
                return juce::Result::fail ("cannot write " + name + ": " + juce::String (error.message()));

            target = juce::File (juce::String (resolved.string()));
        }

        const auto folder = target.getParentDirectory();
        if (! folder.isDirectory())
            return juce::Result::fail ("cannot write " + name + ": " + describe (folder) +
                                       (folder.exists() ? " is not a folder" : " does not exist"));

        temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);

        auto fileStream = std::make_unique<juce::FileOutputStream> (temporary->getFile());
        if (fileStream->failedToOpen())
            return juce::Result::fail ("cannot write " + name + ": " +
                                       fileStream->getStatus().getErrorMessage());

        stream = fileStream.get();
        juce::WavAudioFormat wav;
        writer.reset (wav.createWriterFor (fileStream.get(), sampleRate, (unsigned int) outputChannels,
                                           outputBitsPerSample, {}, 0));
        if (writer == nullptr)
            return juce::Result::fail ("cannot write " + name + ": no WAV writer for this format");

        fileStream.release(); // the writer owns it now
        return juce::Result::ok();
    }

    juce::Result write (const juce::AudioBuffer<float>& audio)
    {
        if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) ||
            ! stream->getStatus().wasOk())
            return failedWrite();

        return juce::Result::ok();
    }

    juce::Result commit()
    {
        if (! writer->flush() || ! stream->getStatus().wasOk())
            return failedWrite();

        writer.reset(); // closes the file with its final header

        if (! temporary->overwriteTargetFileWithTemporary())
            return juce::Result::fail ("cannot write " + name + ": renaming the finished file failed");

        return juce::Result::ok();
    }

private:
    juce::Result failedWrite() const
    {
        auto reason = stream->getStatus().getErrorMessage();
        if (reason.isEmpty())
            reason = "writing failed";

        return juce::Result::fail ("cannot write " + name + ": " + reason);
    }

    juce::File target;
    juce::String name; // as the command line gave it
    std::unique_ptr<juce::TemporaryFile> temporary;
    juce::FileOutputStream* stream = nullptr; // owned by writer
    std::unique_ptr<juce::AudioFormatWriter> writer;
};

/** Peak and RMS over both channels of everything rendered, as linear sample values. */
struct Levels
{
    float peak = 0.0f;
    double sumOfSquares = 0.0;
    juce::int64 numValues = 0;
    juce::int64 numClipped = 0;

    /** False at the first sample that is not a finite number. */
    bool add (const juce::AudioBuffer<float>& audio)
    {
        for (int ch = 0; ch < audio.getNumChannels(); ++ch)
        {
            const auto* samples = audio.getReadPointer (ch);
            for (int i = 0; i < audio.getNumSamples(); ++i)
            {
                const auto x = samples[i];
                if (! std::isfinite (x))
                    return false;

                peak = std::max (peak, std::abs (x));
                sumOfSquares += (double) x * (double) x;
                numClipped += std::abs (x) > 1.0f ? 1 : 0;
            }
        }

        numValues += (juce::int64) audio.getNumChannels() * audio.getNumSamples();
        return true;
    }

    double rms() const { return numValues > 0 ? std::sqrt (sumOfSquares / (double) numValues) : 0.0; }
};

/** Prints a line at each tenth of the render, once the render has taken long enough to want one. */
class Progress
{
public:
    Progress (juce::int64 total, double sampleRate)
        : totalSamples (total)
        , rate (sampleRate)
        , startMs (juce::Time::getMillisecondCounterHiRes())
    {
    }

    void update (juce::int64 done)
    {
        const auto step = (int) (done * progressSteps / std::max<juce::int64> (totalSamples, 1));
        if (step <= lastStep || step >= progressSteps)
            return;

        lastStep = step;
        if (juce::Time::getMillisecondCounterHiRes() - startMs < progressAfterMs)
            return;

        std::fprintf (stderr, "surla-render: %d %% (%.1f of %.1f s)\n", step * 100 / progressSteps,
                      (double) done / rate, (double) totalSamples / rate);
        std::fflush (stderr);
    }

private:
    juce::int64 totalSamples;
    double rate;
    double startMs;
    int lastStep = 0;
};

/** A --set value within its parameter's range. Clamped because a logarithmic range cannot
    normalise a value below its start.
*/
float clampedValue (const RenderOptions::Setting& setting)
{
    const auto* row = SurlaParam::find (setting.id.toRawUTF8());
    jassert (row != nullptr); // identifiers were checked while parsing
    return juce::jlimit (row->minValue, row->maxValue, setting.value);
}

/** Says once, before anything is rendered, which --set values are out of range. */
void warnAboutClampedSettings (const std::vector<RenderOptions::Setting>& settings)
{
    for (const auto& setting : settings)
    {
        const auto value = clampedValue (setting);
        if (! juce::exactlyEqual (value, setting.value))
        {
            const auto* row = SurlaParam::find (setting.id.toRawUTF8());
            printError ("warning: " + setting.id + "=" + juce::String (setting.value) + " is outside " +
                        juce::String (row->minValue) + " to " + juce::String (row->maxValue) + "; using " +
                        juce::String (value));
        }
    }
}

/** Sets each --set value through its parameter, as a host's automation would. */
void applySettings (SurlaAudioProcessor& processor, const std::vector<RenderOptions::Setting>& settings)
{
    for (const auto& setting : settings)
    {
        auto* parameter = processor.apvts.getParameter (setting.id);
        jassert (parameter != nullptr); // identifiers were checked while parsing
        parameter->setValueNotifyingHost (parameter->convertTo0to1 (clampedValue (setting)));
    }
}

/** Readies the processor as a host readies it for an offline render: seed and sound first (factory
    patch, random patch, state, settings, each over the one before), then prepareToPlay, which
    builds the reverb's response, then a silent pre-roll.
*/
void prepare (SurlaAudioProcessor& processor, const RenderOptions::Options& options, std::optional<int> patch,
              const juce::XmlElement* stateDocument)
{
    processor.setRandomSeed (options.seed);

    if (patch)
        SurlaPresets::apply (processor.apvts, *patch);

    // Its own generator, so that a patch drawn from a seed does not depend on --seed.
    if (options.randomSeed)
    {
        juce::Random random (*options.randomSeed);
        SurlaPresets::randomize (processor.apvts, random);
    }

    if (stateDocument != nullptr)
        SurlaState::loadDocument (processor.apvts, *stateDocument);

    applySettings (processor, options.settings);

    const auto sampleRate = (double) options.sampleRate;
    processor.setNonRealtime (true);
    processor.setRateAndBufferSizeDetails (sampleRate, options.blockSize);
    processor.prepareToPlay (sampleRate, options.blockSize);

    // The same number of samples whatever the block size, so that the slow modulators stand at the
    // same phase when the render begins.
    const auto preRollSamples = (int) std::llround (preRollSeconds * sampleRate);
    juce::AudioBuffer<float> buffer (outputChannels, options.blockSize);
    juce::MidiBuffer noMidi;
    for (int done = 0; done < preRollSamples; done += options.blockSize)
    {
        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), outputChannels,
                                        std::min (options.blockSize, preRollSamples - done));
        processor.processBlock (block, noMidi);
    }
}

/** What one render plays: the events on the render's sample clock, and how long it lasts. */
struct Phrase
{
    std::vector<TimedEvent> events;
    juce::int64 totalSamples = 0;
};

/** Places the messages on the sample clock and adds the tail; fails if the render would be too long. */
juce::Result schedule (const std::vector<juce::MidiMessage>& messages, const RenderOptions::Options& options,
                       Phrase& phrase)
{
    jassert (! messages.empty());
    const auto sampleRate = (double) options.sampleRate;
    const auto lastEventSeconds = messages.back().getTimeStamp();
    if (lastEventSeconds + options.tailSeconds > RenderOptions::maxRenderSeconds)
        return juce::Result::fail (
            "the render would last " + juce::String (lastEventSeconds + options.tailSeconds, 1) +
            " s, more than the limit of " + juce::String ((int) RenderOptions::maxRenderSeconds) + " s");

    phrase.events.clear();
    phrase.events.reserve (messages.size());
    for (const auto& message : messages)
        phrase.events.push_back ({ std::llround (message.getTimeStamp() * sampleRate), message });

    // The last event falls inside the render even with no tail.
    phrase.totalSamples = std::max (std::llround ((lastEventSeconds + options.tailSeconds) * sampleRate),
                                    phrase.events.back().samplePosition + 1);
    return juce::Result::ok();
}

/** Plays the phrase through the processor block by block, each event at its own sample inside its
    block, and writes every block to the output. On failure the message says why, not what became
    of the file.
*/
juce::Result render (SurlaAudioProcessor& processor, const Phrase& phrase,
                     const RenderOptions::Options& options, bool showProgress, PendingWav& output,
                     Levels& levels)
{
    const auto blockSize = options.blockSize;
    const auto sampleRate = (double) options.sampleRate;
    const auto& events = phrase.events;
    const auto totalSamples = phrase.totalSamples;

    juce::AudioBuffer<float> buffer (outputChannels, blockSize);
    juce::MidiBuffer midi;
    Progress progress (totalSamples, sampleRate);
    size_t nextEvent = 0;

    for (juce::int64 start = 0; start < totalSamples; start += blockSize)
    {
        if (interrupted != 0)
            return juce::Result::fail ("interrupted");

        const auto numSamples = (int) std::min<juce::int64> (blockSize, totalSamples - start);

        midi.clear();
        for (; nextEvent < events.size() && events[nextEvent].samplePosition < start + numSamples;
             ++nextEvent)
            midi.addEvent (events[nextEvent].message, (int) (events[nextEvent].samplePosition - start));

        juce::AudioBuffer<float> block (buffer.getArrayOfWritePointers(), outputChannels, numSamples);
        processor.processBlock (block, midi);

        if (! levels.add (block))
            return juce::Result::fail ("the instrument produced a sample that is not a finite number near " +
                                       juce::String ((double) start / sampleRate, 3) + " s");

        if (const auto written = output.write (block); written.failed())
            return written;

        if (showProgress)
            progress.update (start + numSamples);
    }

    return output.commit();
}

/** Checks that the command's files do not collide; the files themselves are checked when read. */
juce::Result checkFiles (const RenderOptions::Options& options)
{
    using RenderOptions::Mode;

    if (options.mode == Mode::midiFile && options.outputFile == options.midiFile)
        return juce::Result::fail ("--out would overwrite the MIDI file " + describe (options.midiFile));

    if (options.stateFile && options.outputFile == *options.stateFile)
        return juce::Result::fail ("--out would overwrite the state file " + describe (*options.stateFile));

    return juce::Result::ok();
}

int exitCodeAfter (const juce::Result& failure)
{
    printError (failure.getErrorMessage());
    return interrupted != 0 ? exitInterrupted : exitFailure;
}

int listPatches()
{
    for (const auto& name : SurlaPresets::factoryNames())
        std::printf ("%s\n", name.toRawUTF8());

    return 0;
}

void warnAboutClipping (const Levels& levels, const juce::String& prefix)
{
    if (levels.numClipped > 0)
        printError ("warning: " + prefix + juce::String (levels.numClipped) +
                    " sample values beyond full scale were clipped in the file");
}

/** --midi or --demo: one render into one file. */
int renderOne (const RenderOptions::Options& options)
{
    std::vector<juce::MidiMessage> messages;
    if (options.mode == RenderOptions::Mode::demo)
        messages = DemoPhrase::events();
    else if (const auto read = MidiInput::readFile (options.midiFile, describe (options.midiFile), messages);
             read.failed())
        return exitCodeAfter (read);

    SurlaAudioProcessor processor;

    std::unique_ptr<juce::XmlElement> stateDocument;
    if (options.stateFile)
        if (const auto read = readStateFile (*options.stateFile, processor.apvts, stateDocument);
            read.failed())
            return exitCodeAfter (read);

    Phrase phrase;
    if (const auto scheduled = schedule (messages, options, phrase); scheduled.failed())
        return exitCodeAfter (scheduled);

    PendingWav output (options.outputFile);
    if (const auto opened = output.open ((double) options.sampleRate); opened.failed())
        return exitCodeAfter (opened);

    warnAboutClampedSettings (options.settings);

    prepare (processor, options, options.patch, stateDocument.get());

    Levels levels;
    if (const auto rendered = render (processor, phrase, options, true, output, levels); rendered.failed())
        return exitCodeAfter (juce::Result::fail (rendered.getErrorMessage() + "; nothing written"));

    warnAboutClipping (levels, {});
    std::printf ("peak=%.6f rms=%.6f seconds=%.6f\n", (double) levels.peak, levels.rms(),
                 (double) phrase.totalSamples / (double) options.sampleRate);
    return 0;
}

/** A folder made with any missing parents. Unless keep() is called, the destructor removes the
    folders it made again, as far as they are empty, so that a bank that fails before its first
    file leaves nothing behind.
*/
class NewFolders
{
public:
    NewFolders() = default;

    ~NewFolders()
    {
        // Deepest first; deleting a folder removes it only when it is empty.
        for (const auto& made : madeFolders)
            if (made.isDirectory() && ! made.isSymbolicLink())
                made.deleteFile();
    }

    juce::Result make (const juce::File& folder)
    {
        if (folder.existsAsFile())
            return juce::Result::fail ("cannot write the bank into " + describe (folder) +
                                       ": it is a file, not a folder");

        // Noted before making them, so that parents made before a failure are removed too.
        for (auto f = folder; ! f.exists() && ! f.isSymbolicLink() && f != f.getParentDirectory();
             f = f.getParentDirectory())
            madeFolders.push_back (f);

        if (const auto made = folder.createDirectory(); made.failed())
            return juce::Result::fail ("cannot make the folder " + describe (folder) + ": " +
                                       made.getErrorMessage());

        return juce::Result::ok();
    }

    void keep() { madeFolders.clear(); }

private:
    std::vector<juce::File> madeFolders;

    JUCE_DECLARE_NON_COPYABLE (NewFolders)
};

/** --bank: every factory patch through a fresh processor, each into its own file. Every file is
    opened (as a hidden temporary) before the first render, so that a destination that cannot be
    written is found before any time is spent.
*/
int renderBank (const RenderOptions::Options& options)
{
    const auto& names = SurlaPresets::factoryNames();
    const auto numPatches = (int) names.size();

    Phrase phrase;
    if (const auto scheduled = schedule (DemoPhrase::auditionEvents(), options, phrase); scheduled.failed())
        return exitCodeAfter (scheduled);

    const auto& folder = options.bankFolder;
    NewFolders newFolders;
    if (const auto made = newFolders.make (folder); made.failed())
        return exitCodeAfter (made);

    std::vector<juce::String> fileNames;
    std::vector<std::unique_ptr<PendingWav>> outputs;
    for (int i = 0; i < numPatches; ++i)
    {
        fileNames.push_back (juce::String (i + 1).paddedLeft ('0', 2) + "-" + RenderOptions::dashedName (i) +
                             ".wav");
        outputs.push_back (std::make_unique<PendingWav> (folder.getChildFile (fileNames.back())));
        if (const auto opened = outputs.back()->open ((double) options.sampleRate); opened.failed())
            return exitCodeAfter (opened);
    }

    warnAboutClampedSettings (options.settings);

    auto nameWidth = 0;
    for (const auto& name : names)
        nameWidth = std::max (nameWidth, name.length());

    for (int i = 0; i < numPatches; ++i)
    {
        const auto& name = names[(size_t) i];
        const auto failed = [&] (const juce::Result& result)
        {
            return exitCodeAfter (juce::Result::fail (name + ": " + result.getErrorMessage() + "; " +
                                                      juce::String (i) + " of " + juce::String (numPatches) +
                                                      " files written"));
        };

        if (interrupted != 0)
            return failed (juce::Result::fail ("interrupted"));

        SurlaAudioProcessor processor;
        prepare (processor, options, i, nullptr);

        Levels levels;
        if (const auto rendered = render (processor, phrase, options, false, *outputs[(size_t) i], levels);
            rendered.failed())
            return failed (rendered);

        newFolders.keep();
        warnAboutClipping (levels, name + ": ");
        std::printf ("%s peak=%.6f rms=%.6f seconds=%.6f %s\n", name.paddedRight (' ', nameWidth).toRawUTF8(),
                     (double) levels.peak, levels.rms(),
                     (double) phrase.totalSamples / (double) options.sampleRate,
                     describe (folder.getChildFile (fileNames[(size_t) i])).toRawUTF8());
        std::fflush (stdout);
    }

    return 0;
}

int run (const juce::StringArray& args)
{
    if (args.contains ("--help") || args.contains ("-h"))
    {
        std::fputs (RenderOptions::usage().toRawUTF8(), stdout);
        return 0;
    }

    RenderOptions::Options options;
    auto checked = RenderOptions::parse (args, options);
    if (checked.wasOk())
        checked = checkFiles (options);

    if (checked.failed())
    {
        printError (checked.getErrorMessage());
        return exitBadCommand;
    }

    switch (options.mode)
    {
        case RenderOptions::Mode::listPatches:
            return listPatches();
        case RenderOptions::Mode::bank:
            return renderBank (options);
        case RenderOptions::Mode::midiFile:
        case RenderOptions::Mode::demo:
            break;
    }

    return renderOne (options);
}
} // namespace

int main (int argc, char* argv[])
{
    // The parameter state runs a timer, which needs a message manager even though no loop runs.
    juce::ScopedJuceInitialiser_GUI juceRuntime;

    std::signal (SIGINT, onInterrupt);
    std::signal (SIGTERM, onInterrupt);

    juce::StringArray args;
    for (int i = 1; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    return run (args);
}
