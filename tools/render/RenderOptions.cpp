// SPDX-License-Identifier: AGPL-3.0-or-later
#include "RenderOptions.h"

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>

#include "params/ParamTable.h"
#include "presets/FactoryPresets.h"

namespace
{
/** A whole decimal integer within [lowest, highest], or nothing. */
std::optional<juce::int64> parseInteger (const juce::String& text, juce::int64 lowest, juce::int64 highest)
{
    // The copy is kept in a local because end points into its characters after the conversion, so
    // it has to outlive the checks below.
    const auto utf8 = text.toStdString();
    // strtoll skips leading white space and reads empty text as 0 with end on the terminator, so
    // both " 5" and "" would pass the later checks if they weren't refused here. The cast matters
    // because isspace is undefined for negative values, which bytes of non-ASCII text can be where
    // char is signed.
    if (utf8.empty() || std::isspace ((unsigned char) utf8.front()))
        return std::nullopt;

    char* end = nullptr;
    // strtoll sets errno on overflow but never clears it, so an error left by an earlier call
    // would refuse a good number.
    errno = 0;
    const auto value = std::strtoll (utf8.c_str(), &end, 10);
    // Overflow needs the errno test: 9223372036854775808 comes back clamped to the largest 64-bit
    // value, which lies inside the range the seeds allow. The test on end refuses "12x", where it
    // stops at the x, and a lone "-", where nothing is converted and end stays at the start.
    if (errno != 0 || *end != '\0' || value < lowest || value > highest)
        return std::nullopt;

    return (juce::int64) value;
}

/** A finite decimal number, or nothing; "nan", "inf" and trailing junk are refused. */
std::optional<double> parseNumber (const juce::String& text)
{
    const auto utf8 = text.toStdString();
    // As in parseInteger, strtod would accept leading white space and turn empty text into 0.
    if (utf8.empty() || std::isspace ((unsigned char) utf8.front()))
        return std::nullopt;

    char* end = nullptr;
    const auto value = std::strtod (utf8.c_str(), &end);
    // strtod reads "inf" and "nan" as values and turns an overflow such as 1e999 into infinity, so
    // testing the result covers all three without errno.
    if (*end != '\0' || ! std::isfinite (value))
        return std::nullopt;

    return value;
}

// A relative path is resolved against the working directory, and an absolute one is returned as it
// stands. The callers refuse an empty path first, since it would name the working directory
// itself.
juce::File fileFromArgument (const juce::String& path)
{
    return juce::File::getCurrentWorkingDirectory().getChildFile (path);
}
} // namespace

namespace RenderOptions
{
// The limits and defaults are streamed from the constants parse() checks against, and the patch
// count and parameter list from their tables, so these follow a change by themselves. The phrase
// lengths and example file names are plain text and have to be edited by hand.
juce::String usage()
{
    juce::String text;
    text << "Usage: surla-render --midi IN.mid --out OUT.wav [options]\n"
         << "  or:  surla-render --demo --out OUT.wav [options]\n"
         << "  or:  surla-render --bank DIR [--rate HZ] [--block N] [--tail S] [--seed N]"
         << " [--set ID=VALUE]... [--float] [--exact]\n"
         << "  or:  surla-render --list-patches\n"
         << "\n"
         << "Renders a Standard MIDI File (all tracks, with its tempo map) or a short built-in phrase\n"
         << "through the instrument offline and writes a 24-bit (or, with --float, a 32-bit floating-point)\n"
         << "stereo WAV file. Rendering goes on for the tail after the last MIDI event so that releases\n"
         << "and the reverb die away.\n"
         << "The sound is set up in this order: --patch, --random, --state, then each --set.\n"
         << "\n"
         << "  --midi FILE       MIDI file to play\n"
         << "  --demo            play the built-in phrase (about 8 seconds) instead of a file\n"
         << "  --out FILE        WAV file to write; replaced only when the render succeeds\n"
         << "  --bank DIR        render every factory patch into the folder DIR (see below)\n"
         << "  --patch NAME      start from a factory patch; any letter case, a dash may stand for a\n"
         << "                    space (\"short pizz\", \"Short-Pizz\"); see --list-patches\n"
         << "  --random SEED     then draw a random patch from SEED, as the editor's randomize button\n"
         << "                    does; it keeps out and sub. Equal seeds give equal patches\n"
         << "  --rate HZ         sample rate, " << minSampleRate << " to " << maxSampleRate << " (default "
         << defaultSampleRate << ")\n"
         << "  --block N         samples per processed block, " << minBlockSize << " to " << maxBlockSize
         << " (default " << defaultBlockSize << ")\n"
         << "  --state FILE      a state saved by the plug-in, or its bare XML document\n"
         << "  --set ID=VALUE    set a parameter's plain value, last of all; repeatable\n"
         << "  --tail SECONDS    time rendered after the last event (default " << defaultTailSeconds << "; "
         << defaultBankTailSeconds << " for --bank)\n"
         << "  --float           write 32-bit floating-point samples, the instrument's own to the bit and\n"
         << "                    none clipped, instead of 24-bit integers\n"
         << "  --exact           the same samples on every x86-64 and ARM processor: the reverb's\n"
         << "                    transforms as well, for about a third more processor time in all;\n"
         << "                    without it everything but the reverb is the same on every processor\n"
         << "  --seed N          seed of the instrument's own random sources: detune, noise and the\n"
         << "                    reverb's response (default " << (int) defaultSeed
         << "); equal seeds give equal files\n"
         << "  --list-patches    print the names of the " << (int) SurlaPresets::factoryNames().size()
         << " factory patches, one a line, in bank order\n"
         << "  --help            show this text\n"
         << "  --version         show the version\n"
         << "\n"
         << "When done, prints one line on stdout: peak=P rms=R seconds=S, with peak and rms as linear\n"
         << "sample values over both channels. Renders are limited to " << (int) maxRenderSeconds
         << " seconds.\n"
         << "\n"
         << "--bank DIR renders every factory patch into the folder DIR (made if missing), one file per\n"
         << "patch named by its place and name (01-VEZOZID.wav, 06-Short-Pizz.wav, ...), each from\n"
         << "its own fresh instrument playing the audition phrase: a chord, a melody line and a low\n"
         << "note (5.5 seconds, then the tail). --set applies after each patch; --rate, --block,\n"
         << "--tail and --seed apply to every file. Each finished file prints a line:\n"
         << "NAME peak=P rms=R seconds=S FILE. Files already finished stay when a later one fails.\n"
         << "\n"
         << "Parameters (ID  min to max, default):\n";

    for (const auto& row : SurlaParam::table())
        text << "  " << juce::String (row.id).paddedRight (' ', 10) << juce::String (row.minValue) << " to "
             << juce::String (row.maxValue) << ", " << juce::String (row.defaultValue) << "\n";

    return text;
}

// Works in two stages: the loop checks each option alone and stores its value, then the code after
// it checks the combination and picks the mode. Fields whose option is absent keep what they held,
// so options should arrive freshly constructed. After a failure they may be partly filled.
juce::Result parse (const juce::StringArray& args, Options& options)
{
    // Holds every accepted option name except --set. The checks after the loop ask this list and
    // not the fields, because a field can't tell a default from the same value typed out.
    juce::StringArray seen;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& name = args[i];

        // These take no value, so nothing is stored yet; their presence in seen is read after the
        // loop.
        if (name == "--demo" || name == "--list-patches" || name == "--float" || name == "--exact")
        {
            if (seen.contains (name))
                return juce::Result::fail (name + " is given twice");

            seen.add (name);
            continue;
        }

        // Each name here needs its own branch below. The last branch takes whatever is left as
        // --set, so a name added only to this list would have its value parsed as ID=VALUE.
        static const juce::StringArray valued { "--midi", "--out",  "--rate",  "--block",  "--state", "--set",
                                                "--tail", "--seed", "--patch", "--random", "--bank" };
        if (! valued.contains (name))
            return juce::Result::fail ("unknown option '" + name + "' (see --help)");

        // A following option means the value was left out; a lone "-5" is still a value.
        if (i + 1 >= args.size() || args[i + 1].startsWith ("--"))
            return juce::Result::fail (name + " needs a value");

        // Stepping i here makes the loop resume after the value: with "--rate 48000 --float", i
        // goes from 0 to 1 here and to 2 in the loop header. name stays bound to the option.
        const auto value = args[++i];

        // --set may be repeated and so stays out of seen, which is why the --list-patches check
        // below looks at the settings separately.
        if (name != "--set")
        {
            if (seen.contains (name))
                return juce::Result::fail (name + " is given twice");

            seen.add (name);
        }

        if (name == "--midi" || name == "--out" || name == "--state")
        {
            if (value.isEmpty())
                return juce::Result::fail (name + " needs a file name");

            const auto file = fileFromArgument (value);
            if (name == "--midi")
                options.midiFile = file;
            else if (name == "--out")
                options.outputFile = file;
            else
                options.stateFile = file;
        }
        else if (name == "--bank")
        {
            if (value.isEmpty())
                return juce::Result::fail ("--bank needs a folder name");

            options.bankFolder = fileFromArgument (value);
        }
        else if (name == "--patch")
        {
            options.patch = SurlaPresets::findPatch (value);
            // This asks whether an index is present, not whether it is nonzero, so the first
            // patch, index 0, passes.
            if (! options.patch)
            {
                juce::StringArray names;
                for (const auto& patchName : SurlaPresets::factoryNames())
                    names.add (patchName);

                return juce::Result::fail ("unknown patch '" + value +
                                           "'; the factory patches are: " + names.joinIntoString (", "));
            }
        }
        else if (name == "--random")
        {
            // The whole 64-bit range is allowed, negative seeds included, so only malformed or
            // overflowing text fails.
            const auto seed = parseInteger (value, std::numeric_limits<juce::int64>::min(),
                                            std::numeric_limits<juce::int64>::max());
            if (! seed)
                return juce::Result::fail ("--random must be a whole number, not '" + value + "'");
            options.randomSeed = *seed;
        }
        else if (name == "--rate")
        {
            const auto rate = parseInteger (value, minSampleRate, maxSampleRate);
            if (! rate)
                return juce::Result::fail ("--rate must be a whole number of hertz from " +
                                           juce::String (minSampleRate) + " to " +
                                           juce::String (maxSampleRate) + ", not '" + value + "'");
            // The range check has already passed, so the narrowing to int comes only after the
            // limits hold.
            options.sampleRate = (int) *rate;
        }
        else if (name == "--block")
        {
            const auto size = parseInteger (value, minBlockSize, maxBlockSize);
            if (! size)
                return juce::Result::fail ("--block must be a whole number of samples from " +
                                           juce::String (minBlockSize) + " to " +
                                           juce::String (maxBlockSize) + ", not '" + value + "'");
            options.blockSize = (int) *size;
        }
        else if (name == "--tail")
        {
            const auto seconds = parseNumber (value);
            // The empty case must be tested first, before the value is dereferenced. Zero is a
            // valid tail. Only the tail is held to the limit here, as the phrase's length isn't
            // known yet.
            if (! seconds || *seconds < 0.0 || *seconds > maxRenderSeconds)
                return juce::Result::fail ("--tail must be a number of seconds from 0 to " +
                                           juce::String ((int) maxRenderSeconds) + ", not '" + value + "'");
            options.tailSeconds = *seconds;
        }
        else if (name == "--seed")
        {
            const auto seed = parseInteger (value, std::numeric_limits<juce::int64>::min(),
                                            std::numeric_limits<juce::int64>::max());
            if (! seed)
                return juce::Result::fail ("--seed must be a whole number, not '" + value + "'");
            options.seed = *seed;
        }
        else // --set
        {
            const auto equals = value.indexOfChar ('=');
            // Covers both a missing sign (-1) and an empty identifier (0).
            if (equals <= 0)
                return juce::Result::fail ("--set needs ID=VALUE, not '" + value + "'");

            const auto id = value.substring (0, equals);
            // The split is at the first equals sign: "ID=0.5" has it at index 2, giving "ID" and
            // "0.5". In "ID=1=2" the rest is "1=2", which parseNumber refuses, as it does the
            // empty rest of "ID=".
            const auto number = parseNumber (value.substring (equals + 1));

            // The identifier is checked before the number, so a --set with both wrong reports the
            // identifier. A number outside the parameter's own range is accepted here and left to
            // RenderJob::warnAboutClampedSettings.
            if (SurlaParam::find (id.toRawUTF8()) == nullptr)
                return juce::Result::fail ("unknown parameter '" + id + "' in --set " + value +
                                           " (see --help for the identifiers)");

            // A value beyond float's range would turn into infinity on the way to the parameter.
            if (! number || std::abs (*number) > (double) std::numeric_limits<float>::max())
                return juce::Result::fail ("--set " + id + " needs a finite number, not '" +
                                           value.substring (equals + 1) + "'");

            options.settings.push_back ({ id, (float) *number });
        }
    }

    options.floatSamples = seen.contains ("--float");
    options.exact = seen.contains ("--exact");

    if (seen.contains ("--list-patches"))
    {
        // --list-patches itself accounts for one entry in seen.
        if (seen.size() > 1 || ! options.settings.empty())
            return juce::Result::fail ("--list-patches takes no other options");

        options.mode = Mode::listPatches;
        return juce::Result::ok();
    }

    // Handled before the checks on the phrase and --out, because a bank render needs neither and
    // would fail them.
    if (seen.contains ("--bank"))
    {
        // Each of these would either be overruled by every patch or name a second destination.
        for (const auto* other : { "--midi", "--demo", "--out", "--patch", "--random", "--state" })
            if (seen.contains (other))
                return juce::Result::fail (juce::String ("--bank renders every factory patch from its own "
                                                         "phrase; it cannot be combined with ") +
                                           other);

        options.mode = Mode::bank;
        // Only an absent --tail gets the longer default: "--bank DIR --tail 3" keeps 3 seconds,
        // although that equals the ordinary default.
        if (! seen.contains ("--tail"))
            options.tailSeconds = defaultBankTailSeconds;

        return juce::Result::ok();
    }

    if (seen.contains ("--demo") && seen.contains ("--midi"))
        return juce::Result::fail ("give either --midi or --demo, not both");

    // With the check above, this leaves exactly one source, so the choice of mode can test --demo
    // alone.
    if (! seen.contains ("--demo") && ! seen.contains ("--midi"))
        return juce::Result::fail ("nothing to play: give --midi FILE, --demo or --bank DIR (see --help)");

    options.mode = seen.contains ("--demo") ? Mode::demo : Mode::midiFile;

    if (! seen.contains ("--out"))
        return juce::Result::fail ("no output file: give --out FILE.wav");

    return juce::Result::ok();
}
} // namespace RenderOptions
