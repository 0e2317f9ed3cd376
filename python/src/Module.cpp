// SPDX-License-Identifier: AGPL-3.0-or-later
// The extension module surla._surla: PySynth, batches of renders, the parameter space and the factory
// bank as Python sees them, one bind function per class or group of functions. The Python package
// (python/surla) adds the event forms a script writes, the datasets and the PyTorch items on top.
//
// Every call on a synth holds its mutex. The mutex is taken with the GIL let go, and a render lets the
// GIL go while it plays, so threads rendering on different synths run at once, and a thread waiting
// for a synth that another thread renders on holds up nobody else.

#include <algorithm>
#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "BatchRender.h"
#include "MidiBytes.h"
#include "ParameterSpace.h"
#include "PySynth.h"
#include "offline/MidiInput.h"
#include "presets/FactoryPresets.h"

namespace
{
namespace py = pybind11;

// ---- What the bindings share -------------------------------------------------------------------

juce::String toJuce (const std::string& text)
{
    // pybind11 hands a Python str over as UTF-8, so it is decoded as such to keep characters
    // beyond ASCII intact.
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

std::string toStd (const juce::String& text)
{
    return text.toStdString();
}

/** The synth's mutex, waited for without the GIL. */
std::unique_lock<std::mutex> lockSynth (PySynth& synth)
{
    // The GIL must go before the wait: a rendering thread holds the mutex and needs the GIL back
    // to finish, so waiting here with the GIL held would deadlock the two. On return the mutex is
    // taken first and the GIL second.
    py::gil_scoped_release released;
    return std::unique_lock<std::mutex> (synth.mutex);
}

std::vector<juce::MidiMessage> messagesFromPairs (const py::handle& events)
{
    std::vector<juce::MidiMessage> messages;
    size_t index = 0;
    for (const auto& item : events)
    {
        // Errors name an event by its place in the list as given, counted from 0, before any
        // sorting.
        const auto where = "event " + std::to_string (index++);
        const auto pair = item.cast<py::tuple>();
        if (pair.size() != 2)
            throw py::value_error (where + " is not a (seconds, bytes) pair");

        const auto seconds = pair[0].cast<double>();
        // Infinities and NaN fail the first test, so the comparison with zero only has to deal
        // with real numbers.
        if (! std::isfinite (seconds) || seconds < 0.0)
            throw py::value_error (where + ": its time must be a finite number of seconds, 0 or more, not " +
                                   toStd (juce::String (seconds)));

        // The cast copies raw bytes with their length, so zero bytes inside a message, which are
        // ordinary data bytes, do not cut it short.
        const auto bytes = pair[1].cast<std::string>();
        const auto* data = reinterpret_cast<const juce::uint8*> (bytes.data());
        if (const auto problem = MidiBytes::problemWith (data, bytes.size()); problem.isNotEmpty())
            throw py::value_error (where + ": the MIDI message " + toStd (problem));

        // Reached only by bytes that passed the check, so the size given here matches the length
        // the status byte calls for. The event's time travels along as the message's timestamp, in
        // seconds.
        messages.emplace_back (data, (int) bytes.size(), seconds);
    }

    // The pairs may arrive in any order, so the sort comes after the last one has been added.
    MidiInput::sortForPlayback (messages);
    return messages;
}

/** The events of a render as the package hands them over (surla._events.normalise): a list of
    (seconds, bytes) pairs, each checked, or a MIDI file's bytes with its name (an object with
    `data` and `name`), read by the reader surla-render uses. Raises ValueError with the reason.
*/
std::vector<juce::MidiMessage> messagesFrom (const py::handle& events)
{
    // A list means pairs. Anything else is taken to be the file object, and one that lacks `data`
    // or `name` raises Python's AttributeError.
    if (py::isinstance<py::list> (events))
        return messagesFromPairs (events);

    const auto bytes = events.attr ("data").cast<std::string>();
    const auto name = events.attr ("name").cast<std::string>();
    // The false makes the stream read the bytes in place instead of copying them, so `bytes` has
    // to outlive it.
    juce::MemoryInputStream input (bytes.data(), bytes.size(), false);
    std::vector<juce::MidiMessage> messages;
    if (const auto read = MidiInput::readStream (input, toJuce (name), messages); read.failed())
        throw py::value_error (toStd (read.getErrorMessage()));
    return messages;
}

/** A tail limit in seconds, or none. */
std::optional<double> tailLimit (const py::object& tail)
{
    // None must be caught first, since the cast below would fail on it. An empty result asks for
    // no tail, which differs from a limit of zero seconds being passed on.
    if (tail.is_none())
        return std::nullopt;
    return tail.cast<double>();
}

// ---- surla._surla.Synth -------------------------------------------------------------------------

const char* const synthDoc =
    R"doc(The instrument: the processor the plug-ins and the standalone application run.

Synth(sample_rate=48000, block_size=512, seed=1, exact=False)

sample_rate is in hertz (MIN_SAMPLE_RATE to MAX_SAMPLE_RATE: 8000 to 384000), block_size the samples
per processed block (1 to 8192), seed the seed of the instrument's own random sources (the detune, the
noise and the reverb's response): the same sound, events and seed give the same samples, exactly those
surla-render computes with --rate, --block and --seed. A rate or block size outside these ranges
raises ValueError.

exact=True renders in the engine's exact mode: the whole output the same to the bit on every x86-64
and aarch64 processor, at a higher cost. Without it the voices are still the same everywhere, but
the reverb's transforms are FFTW's, fastest on each processor and not the same in the last bits on
all of them (see `arithmetic`).

Parameters are read and written by identifier in their plain units (hertz, seconds, cents, or a
0 to 1 amount): synth["depth"] = 1200. An unknown identifier raises KeyError. A value outside the
parameter's range is clamped into it, as a host clamps what it sends to a plug-in; NaN raises
ValueError. A value reads back as the parameter holds it, which can differ from the value written
in the last digits of a float. `normalised` reads and writes them all as a host automates them,
from 0 to 1 (see surla.param_space()).

Each render readies the instrument afresh from its sound, rate, block size and seed, so calling it
twice gives the same samples. Renders on different synths run at once on different threads; a
synth used from several threads serves them one at a time.
)doc";

/** A settings property whose setter waits for the synth. */
template <typename Value, typename Get, typename Set>
void setting (py::class_<PySynth>& synth, const char* name, Get get, Set set, const char* doc)
{
    // The member pointers are captured by value because the lambdas live on in the Python property
    // after this function has returned. The setter's lock makes a change wait until a running
    // render has finished with the old setting.
    synth.def_property (
        name, [get] (PySynth& s) { return (s.*get)(); },
        [set] (PySynth& s, Value value)
        {
            const auto lock = lockSynth (s);
            (s.*set) (value);
        },
        doc);
}

// Works in three steps: plan turns the request into a phrase with its greatest length, the array
// is allocated at that length while the GIL is held, and the synth fills it without the GIL. The
// result has the shape (channels, samples) and is cut down when the render stops early.
py::array_t<float> render (PySynth& synth, PySynth::Request request)
{
    // Held from planning to the last copy, so no other thread can change the rate or the sound
    // between the plan and the render that depends on it.
    const auto lock = lockSynth (synth);

    OfflineRender::Phrase phrase;
    const auto tailStart = synth.plan (request, phrase);

    py::array_t<float> output (
        { (py::ssize_t) OfflineRender::numChannels, (py::ssize_t) phrase.totalSamples });
    // Indexed from the start: an array of no samples has no element (0, 0).
    auto* left = output.mutable_data();
    // The channels lie one after the other, not interleaved, so the right one begins a full
    // channel length in.
    auto* right = left + phrase.totalSamples;

    // Declared outside the block because the count is needed once the GIL is back.
    juce::int64 rendered = 0;
    {
        py::gil_scoped_release released;
        // Writes through raw pointers only, since no Python object may be touched here. The block
        // ends before the next array is made, which needs the GIL again.
        rendered = synth.render (phrase, tailStart, left, right);
    }

    if (rendered == phrase.totalSamples)
        return output;

    // The tail died away before its limit: the samples up to there, in an array of their own.
    py::array_t<float> shorter ({ (py::ssize_t) OfflineRender::numChannels, (py::ssize_t) rendered });
    // The channels sit closer together in the new array: with 1000 samples planned and 600
    // rendered, the right channel is read from offset 1000 and written at offset 600.
    auto* kept = shorter.mutable_data();
    std::copy (left, left + rendered, kept);
    std::copy (right, right + rendered, kept + rendered);
    return shorter;
}

// Gives the class its dict-like face. The calls that read or write values take the synth's lock;
// those that only look at identifiers or a parameter's description do not, so they answer while
// another thread renders.
void bindValues (py::class_<PySynth>& synth)
{
    synth.def (
        "__getitem__",
        [] (PySynth& s, const std::string& id)
        {
            const auto lock = lockSynth (s);
            return s.getValue (toJuce (id));
        },
        py::arg ("id"), "The parameter's plain value. KeyError for an unknown identifier.");

    synth.def (
        "__setitem__",
        [] (PySynth& s, const std::string& id, double value)
        {
            const auto lock = lockSynth (s);
            s.setValue (toJuce (id), value);
        },
        py::arg ("id"), py::arg ("value"),
        "Sets the parameter's plain value, clamped into its range as a host clamps it.\n"
        "KeyError for an unknown identifier, ValueError for NaN.");

    // A key that is not a str gives False instead of a TypeError, as a membership test on a dict
    // with str keys would.
    synth.def (
        "__contains__",
        [] (PySynth& s, const py::object& id)
        { return py::isinstance<py::str> (id) && s.hasParameter (toJuce (id.cast<std::string>())); },
        py::arg ("id"));

    synth.def ("__len__", [] (PySynth& s) { return s.getParameterIds().size(); });

    synth.def (
        "keys",
        [] (PySynth& s)
        {
            std::vector<std::string> ids;
            for (const auto& id : s.getParameterIds())
                ids.push_back (toStd (id));
            return ids;
        },
        "The parameter identifiers, in the order hosts list them.");

    // Goes through the Python method keys(), so the iterator walks a list made at that moment, and
    // a subclass that overrides keys() is followed.
    synth.def (
        "__iter__", [] (py::object self) { return self.attr ("keys")().attr ("__iter__")(); },
        "The parameter identifiers, in the order hosts list them.");

    synth.def (
        "to_dict",
        [] (PySynth& s)
        {
            // One lock spans the whole loop, so the dict is a snapshot: another thread cannot set
            // a parameter halfway through.
            const auto lock = lockSynth (s);
            py::dict values;
            for (const auto& id : s.getParameterIds())
                values[py::str (toStd (id))] = s.getValue (id);
            return values;
        },
        "Every parameter's plain value, by identifier, as a plain dict in the order hosts list them.");

    synth.def (
        "update",
        [] (PySynth& s, const py::object& mapping, const py::kwargs& more)
        {
            // Everything is checked before anything is set, so that a mistake changes nothing.
            std::vector<std::pair<juce::String, double>> values;
            // Serves both sources of values, since each arrives as the (key, value) pairs of an
            // items() call. It only collects, and leaves the synth's values untouched.
            const auto take = [&] (const py::handle& pairs)
            {
                for (const auto& item : pairs)
                {
                    const auto pair = item.cast<py::tuple>();
                    const auto id = toJuce (pair[0].cast<std::string>());
                    if (! s.hasParameter (id))
                        throw PySynth::UnknownParameter (id.toStdString());

                    const auto value = pair[1].cast<double>();
                    // Infinity is let through here; NaN is the one number that no clamping could
                    // place in a range.
                    if (std::isnan (value))
                        throw py::value_error (id.toStdString() + " cannot be set to NaN");
                    values.emplace_back (id, value);
                }
            };

            // Building a dict first accepts whatever Python's dict() does, a list of pairs
            // included. The keywords are taken second, so they win: update({"s": 0.2}, s=0.5) ends
            // with 0.5.
            if (! mapping.is_none())
                take (py::dict (mapping).attr ("items")());
            take (more.attr ("items")());

            // Taken only now, when all the Python objects have been read, so that a caller's own
            // mapping code does not run while the synth is held.
            const auto lock = lockSynth (s);
            for (const auto& [id, value] : values)
                s.setValue (id, value);
        },
        py::arg ("values") = py::none(),
        "Sets several plain values at once, from a mapping and/or keyword arguments, each clamped\n"
        "into its range. Nothing changes if any identifier is unknown (KeyError) or a value is NaN\n"
        "(ValueError).");

    synth.def_property (
        "normalised",
        [] (PySynth& s)
        {
            const auto lock = lockSynth (s);
            const auto& ids = s.getParameterIds();
            py::array_t<float> values ((py::ssize_t) ids.size());
            // The index in the array is the index in the identifier list, which the setter below
            // relies on too, so an array read here can be written back.
            for (int i = 0; i < ids.size(); ++i)
                values.mutable_at (i) = s.getNormalised (ids[i]);
            return values;
        },
        [] (PySynth& s, const py::array_t<double, py::array::c_style | py::array::forcecast>& values)
        {
            const auto& ids = s.getParameterIds();
            // The declared array type has already converted any sequence of numbers to doubles.
            // The shape still has to be checked before at(i) is used with a single index.
            if (values.ndim() != 1 || values.shape (0) != ids.size())
                throw py::value_error ("normalised values come as one array of " +
                                       std::to_string (ids.size()) + " values in the order of keys()");
            // A separate pass before the first value is set, so that a bad last value leaves the
            // earlier parameters alone. The negated test catches NaN as well.
            for (py::ssize_t i = 0; i < values.shape (0); ++i)
                if (! (values.at (i) >= 0.0 && values.at (i) <= 1.0))
                    throw py::value_error (toStd (ids[(int) i]) +
                                           ": a normalised value must be 0 to 1, not " +
                                           toStd (juce::String (values.at (i))));

            // One lock around all the writes keeps a render on another thread from starting with
            // half of the new values.
            const auto lock = lockSynth (s);
            for (py::ssize_t i = 0; i < values.shape (0); ++i)
                s.setNormalised (ids[(int) i], values.at (i));
        },
        "Every parameter's value as a host sees it, from 0 to 1, as a float32 array in the order of\n"
        "keys(). Setting it (any sequence of that many numbers) sets each as a host's automation\n"
        "does; a value outside 0 to 1 or NaN raises ValueError and changes nothing.");

    synth.def (
        "_info",
        [] (PySynth& s, const std::string& id)
        {
            const auto info = s.getInfo (toJuce (id));
            // A tuple by position: name, unit, minimum, maximum, default. The Python side unpacks
            // it in this order, so a new field belongs at the end.
            return py::make_tuple (toStd (info.name), toStd (info.unit), info.minimum, info.maximum,
                                   info.defaultValue);
        },
        py::arg ("id"));

    synth.def (
        "_text",
        [] (PySynth& s, const std::string& id, double value)
        {
            const auto lock = lockSynth (s);
            return toStd (s.getText (toJuce (id), value));
        },
        py::arg ("id"), py::arg ("value"));

    synth.def (
        "_parse",
        [] (PySynth& s, const std::string& id, const std::string& text)
        {
            const auto lock = lockSynth (s);
            return s.parseText (toJuce (id), toJuce (text));
        },
        py::arg ("id"), py::arg ("text"));
}

// Registers the calls that work on the sound as a whole instead of on named values. Each takes the
// lock before it touches the synth, so a change waits for a render in progress and cannot alter it
// midway.
void bindSound (py::class_<PySynth>& synth)
{
    synth.def (
        "load_patch",
        [] (PySynth& s, const std::string& name)
        {
            const auto lock = lockSynth (s);
            s.loadPatch (toJuce (name));
        },
        py::arg ("name"),
        "Loads the factory patch of that name (see surla.patch_names()), in any letter case; a dash\n"
        "may stand for a space. KeyError for a name that is no factory patch.");

    synth.def (
        "randomize",
        [] (PySynth& s, juce::int64 seed)
        {
            const auto lock = lockSynth (s);
            s.randomize (seed);
        },
        py::arg ("seed"),
        "Draws the randomizer's patch for the seed: a playable patch, the colour effects mostly off.\n"
        "The same seed gives the same patch, as surla-render --random SEED does. 'out' and 'sub'\n"
        "stay as they are.");

    synth.def_property (
        "state",
        [] (PySynth& s)
        {
            const auto lock = lockSynth (s);
            const auto state = s.getState();
            // The size is passed explicitly because the blob is binary and may hold zero bytes.
            // Python gets a copy, so the memory block can go when the lambda returns.
            return py::bytes (static_cast<const char*> (state.getData()), state.getSize());
        },
        [] (PySynth& s, const py::bytes& state)
        {
            // The bytes are copied out before the lock is taken, and the copy keeps its length, so
            // embedded zeros survive.
            const auto bytes = std::string (state);
            const auto lock = lockSynth (s);
            s.setState (bytes.data(), bytes.size());
        },
        "The sound as the plug-ins and the standalone application save it, as bytes: a state saved\n"
        "here opens in a host session, and one saved by a host (or its bare XML document) loads\n"
        "here. Setting anything that is not Surla's state raises ValueError and changes nothing.");
}

// Declares the Python class and then hangs everything on it, the values and the sound through
// helpers that take the same class object. The settings given to the constructor stay adjustable
// afterwards through properties of the same names.
void bindSynth (py::module_& m)
{
    py::class_<PySynth> synth (m, "Synth", synthDoc);

    // The defaults come from the offline renderer's constants, so a script and that renderer start
    // from the same settings.
    synth.def (py::init<int, int, juce::int64, bool>(),
               py::arg ("sample_rate") = OfflineRender::defaultSampleRate,
               py::arg ("block_size") = OfflineRender::defaultBlockSize,
               py::arg ("seed") = OfflineRender::defaultSeed, py::arg ("exact") = false);

    setting<int> (synth, "sample_rate", &PySynth::getSampleRate, &PySynth::setSampleRate,
                  "Sample rate of the renders in hertz, 8000 to 384000.");
    setting<int> (synth, "block_size", &PySynth::getBlockSize, &PySynth::setBlockSize,
                  "Samples per processed block in the renders, 1 to 8192.");
    setting<juce::int64> (
        synth, "seed", &PySynth::getSeed, &PySynth::setSeed,
        "Seed of the instrument's own random sources (detune, noise, the reverb's response).");
    setting<bool> (synth, "exact", &PySynth::isExact, &PySynth::setExact,
                   "True for the engine's exact mode: the whole output the same to the bit on every x86-64\n"
                   "and aarch64 processor.");

    synth.def_property_readonly (
        "arithmetic",
        [] (PySynth& s)
        {
            const auto lock = lockSynth (s);
            // The facts are gathered under the lock, since they depend on the `exact` setting,
            // which another thread could be changing.
            const auto facts = s.getArithmetic();
            py::dict result;
            result["voice_target"] = toStd (facts.voiceTarget);
            result["transform"] = toStd (facts.transform);
            result["exact"] = facts.exact;
            return result;
        },
        "How the renders compute: {'voice_target': the instruction set the voices run on ('AVX2',\n"
        "'NEON', ...), 'transform': the reverb's transform ('fftw' or 'portable'), 'exact': whether\n"
        "the output is the same to the bit on every processor}.");

    synth.def_property_readonly (
        "tail_seconds", [] (PySynth& s) { return s.getTailSeconds(); },
        "The tail the instrument reports to hosts, in seconds: the longest render(tail=True) goes on.");

    bindValues (synth);
    bindSound (synth);

    synth.def (
        "_render",
        [] (PySynth& s, const py::object& events, std::optional<double> seconds, const py::object& tail) {
            // The events and the tail are converted while the arguments are built, before render
            // takes the lock, so a malformed event raises at once instead of after another
            // thread's render. Python's None for seconds arrives as an empty optional, and plan
            // then has to settle the length.
            return render (s, { messagesFrom (events), seconds, tailLimit (tail) });
        },
        py::arg ("events"), py::arg ("seconds"), py::arg ("tail"));
}

// ---- Batches: many patches rendered at once on threads of their own -------------------------------

using NormalisedArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

/** The patches as the batch renders them; raises for any that is not a patch, before any render. */
std::vector<BatchRender::Patch> patchesFrom (const py::list& patches, const py::object& normalised,
                                             PySynth& checker)
{
    std::vector<BatchRender::Patch> result;
    // This list fixes both the number of columns expected and the parameter each column belongs
    // to.
    const auto& ids = checker.getParameterIds();

    // The two forms are not mixed: with an array present the function returns from this branch
    // without reading `patches`.
    if (! normalised.is_none())
    {
        const auto values = normalised.cast<NormalisedArray>();
        // The dimension count is tested first, because asking a flat array for its second extent
        // would throw pybind11's own index error instead of this message.
        if (values.ndim() != 2 || values.shape (1) != ids.size())
            throw py::value_error ("normalised patches come as an array of shape (N, " +
                                   std::to_string (ids.size()) +
                                   "), one column per parameter in the order of "
                                   "Synth().keys()");
        for (py::ssize_t i = 0; i < values.shape (0); ++i)
        {
            BatchRender::Patch patch;
            for (py::ssize_t j = 0; j < values.shape (1); ++j)
            {
                const auto value = values.at (i, j);
                // NaN compares false with everything, so only the negated form of the range test
                // turns it away.
                if (! (value >= 0.0 && value <= 1.0))
                    throw py::value_error ("patch " + std::to_string (i) + ", " + toStd (ids[(int) j]) +
                                           ": a normalised value must be 0 to 1, not " +
                                           toStd (juce::String (value)));
                patch.normalisedValues.push_back (value);
            }
            result.push_back (std::move (patch));
        }
        return result;
    }

    size_t index = 0;
    for (const auto& item : patches)
    {
        // The label is made before the item is examined, so that each error below can say which
        // patch it means; the first is patch 0.
        const auto where = "patch " + std::to_string (index++);
        BatchRender::Patch patch;
        if (py::isinstance<py::bytes> (item))
        {
            const auto bytes = item.cast<std::string>();
            try
            {
                // A trial load: whatever setState refuses is refused here, before any thread
                // starts, instead of in the middle of the batch.
                checker.setState (bytes.data(), bytes.size());
            }
            catch (const std::invalid_argument& e)
            {
                throw py::value_error (where + ": " + e.what());
            }
            // Stored as the original blob, not as what the checker made of it, so each worker
            // loads the same bytes that were tested.
            patch.state.emplace (bytes.data(), bytes.size());
        }
        else if (py::isinstance<py::dict> (item))
        {
            for (const auto& [key, value] : item.cast<py::dict>())
            {
                const auto id = toJuce (key.cast<std::string>());
                // Looked up now so that a misspelt identifier raises a KeyError that names the
                // patch, before any rendering time is spent.
                if (! checker.hasParameter (id))
                    throw PySynth::UnknownParameter (where + ": " + id.toStdString());

                const auto plain = value.cast<double>();
                if (std::isnan (plain))
                    throw py::value_error (where + ": " + id.toStdString() + " cannot be set to NaN");
                // Pairs keep the dict's own order, and the worker sets them in that order on top
                // of a new instrument's state.
                patch.plainValues.emplace_back (id, plain);
            }
        }
        else
        {
            throw py::type_error (where + " must be a saved state (bytes) or a dict of plain values, not " +
                                  py::str (item.get_type().attr ("__name__")).cast<std::string>());
        }
        result.push_back (std::move (patch));
    }
    return result;
}

py::array_t<float> renderBatch (const py::list& patches, const py::object& normalised,
                                const py::list& eventSets, double seconds, int sampleRate, int blockSize,
                                juce::int64 seed, bool exact, int threads, double maxBytes)
{
    // Checks the settings as a synth does, and the states against a synth's parameter state.
    PySynth checker (sampleRate, blockSize, seed, exact);
    // A wrong thread count is an error here, while one larger than the batch is accepted and
    // lowered to the number of patches by the renderer.
    if (threads < 1)
        throw py::value_error ("threads must be 1 or more, not " + std::to_string (threads));
    // The finite test comes first because NaN would slip past `seconds <= 0.0`, and an infinite
    // length cannot be planned.
    if (! std::isfinite (seconds) || seconds <= 0.0)
        throw py::value_error ("seconds must be a finite number above 0, not " +
                               toStd (juce::String (seconds)));

    // From here on the batch holds no Python objects, which is what allows the GIL to be released
    // for the render.
    const auto batch = patchesFrom (patches, normalised, checker);
    if (batch.empty())
        throw py::value_error ("the batch has no patches");

    // Sized up front so that plan can fill each phrase in place. The renderer indexes this by
    // patch unless it has exactly one entry, so the caller must supply one event set or one per
    // patch.
    std::vector<OfflineRender::Phrase> phrases (eventSets.size());
    for (size_t i = 0; i < phrases.size(); ++i)
    {
        try
        {
            // Planned on the checker because it carries the same rate and block size as the
            // workers' synths. Without a tail, each phrase ends at its own totalSamples.
            checker.plan ({ messagesFrom (eventSets[i]), seconds, std::nullopt }, phrases[i]);
        }
        catch (const py::error_already_set&)
        {
            // Must come before the clause for std::exception, which would also match and would
            // flatten a TypeError from a caller's object into a ValueError.
            throw;
        }
        catch (const std::exception& e)
        {
            // The patch is named only when there are several sets; a lone set belongs to the whole
            // batch, and blaming patch 0 would mislead.
            throw py::value_error (
                (eventSets.size() > 1 ? "the events of patch " + std::to_string (i) + ": " : std::string()) +
                e.what());
        }
    }

    // One length for the whole batch is what lets the result be a single rectangular array. It
    // holds because all the phrases share `seconds` and the sample rate.
    const auto numSamples = phrases.front().totalSamples;
    const auto bytes =
        (double) batch.size() * OfflineRender::numChannels * (double) numSamples * sizeof (float);
    // Tested before the array is allocated, so an oversized request gives an explanation instead
    // of exhausting memory. The limit itself is inclusive: a batch of exactly maxBytes goes
    // through.
    if (bytes > maxBytes)
        throw py::value_error ("the batch would take " + toStd (juce::String (bytes / (1 << 20), 1)) +
                               " MiB, more than the limit of " +
                               toStd (juce::String (maxBytes / (1 << 20), 1)) + " MiB (max_bytes)");

    // The order of the axes, patch then channel then sample, matches the renderer's layout, in
    // which patch i starts at i * 2 * numSamples.
    py::array_t<float> output (
        { (py::ssize_t) batch.size(), (py::ssize_t) OfflineRender::numChannels, (py::ssize_t) numSamples });
    auto* samples = output.mutable_data();
    {
        // Released once around all the threads. The workers never take the GIL, so they must be
        // given only C++ data and the raw sample pointer.
        py::gil_scoped_release released;
        BatchRender::render (batch, phrases, numSamples, { seed, sampleRate, blockSize, exact }, threads,
                             samples);
    }
    return output;
}

void bindBatch (py::module_& m)
{
    // Every argument is required: there are no defaults here, so they have to be supplied by the
    // Python function that calls this one.
    m.def ("_render_batch", &renderBatch, py::arg ("patches"), py::arg ("normalised"), py::arg ("event_sets"),
           py::arg ("seconds"), py::arg ("sample_rate"), py::arg ("block_size"), py::arg ("seed"),
           py::arg ("exact"), py::arg ("threads"), py::arg ("max_bytes"));
}

// ---- The parameter space ------------------------------------------------------------------------

using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;

/** Maps each value of an (N, P) or (P,) array with `convert` (parameter index, value) into a
float32 array of the same shape, after `check` has seen every value. */
template <typename Check, typename Convert>
py::array_t<float> mapped (const Values& values, const char* what, Check check, Convert convert)
{
    const auto& parameters = ParameterSpace::parameters();
    const auto count = (py::ssize_t) parameters.size();
    // The parameters must be the last axis. The dimension count is tested first, so an array
    // without dimensions never gets as far as asking for axis -1.
    if ((values.ndim() != 1 && values.ndim() != 2) || values.shape (values.ndim() - 1) != count)
        throw py::value_error (std::string (what) + " come as an array of shape (N, " +
                               std::to_string (count) + ") or (" + std::to_string (count) +
                               ",), in the order of Synth().keys()");

    // A flat array counts as one row. The declared c_style layout makes the data contiguous by
    // rows, so one flat index is enough: if there were 30 parameters, index 65 would be row 65 /
    // 30 = 2, parameter 65 % 30 = 5.
    const auto rows = values.ndim() == 2 ? values.shape (0) : 1;
    const auto* in = values.data();
    // A full pass of its own, so a bad value raises before the result is allocated or anything is
    // converted.
    for (py::ssize_t i = 0; i < rows * count; ++i)
        check (in[i], parameters[(size_t) (i % count)].id, i / count);

    // Copies the input's shape, so a (P,) array comes back as (P,) and not as (1, P).
    py::array_t<float> result (std::vector<py::ssize_t> (values.shape(), values.shape() + values.ndim()));
    auto* out = result.mutable_data();
    // The check saw the value in double precision; the conversion gets it narrowed to float.
    for (py::ssize_t i = 0; i < rows * count; ++i)
        out[i] = convert ((size_t) (i % count), (float) in[i]);
    return result;
}

// These functions read the shared parameter table and need no synth, so there is no lock to take.
// The two conversions differ only in their check and in the direction they hand to `mapped`.
void bindParameterSpace (py::module_& m)
{
    m.def ("_param_space",
           []
           {
               py::list result;
               for (size_t i = 0; i < ParameterSpace::parameters().size(); ++i)
               {
                   const auto& p = ParameterSpace::parameters()[i];
                   // Read by position in Python, so the order is part of the contract. The scale
                   // is spelt out as a word in place of the flag.
                   result.append (py::make_tuple (toStd (p.id), toStd (p.name), toStd (p.unit), p.minimum,
                                                  p.maximum, p.defaultValue, p.defaultNormalised,
                                                  p.logarithmic ? "log" : "linear"));
               }
               return result;
           });

    m.def (
        "to_normalised",
        [] (const Values& plain)
        {
            return mapped (
                plain, "plain values",
                [] (double value, const juce::String& id, py::ssize_t row)
                {
                    // Infinities and values beyond the range pass, since they can still be
                    // clamped; NaN has no nearest end. For a (P,) array the row in the message is
                    // 0.
                    if (std::isnan (value))
                        throw py::value_error ("row " + std::to_string (row) + ", " + toStd (id) +
                                               ": NaN is no value");
                },
                [] (size_t index, float value) { return ParameterSpace::toNormalised (index, value); });
        },
        py::arg ("plain"),
        "Plain values (an array of shape (N, P) or (P,), P parameters in the order of Synth().keys())\n"
        "to the normalised values hosts see once the instrument is given them (by a patch, a state or\n"
        "synth.update), as float32. Values outside a parameter's range are clamped into it first, as\n"
        "the instrument clamps them; NaN raises ValueError.");

    m.def (
        "from_normalised",
        [] (const Values& normalised)
        {
            return mapped (
                normalised, "normalised values",
                [] (double value, const juce::String& id, py::ssize_t row)
                {
                    // Stricter than the check for plain values: out of range is an error here, not
                    // something to clamp. The negation makes NaN fail too.
                    if (! (value >= 0.0 && value <= 1.0))
                        throw py::value_error ("row " + std::to_string (row) + ", " + toStd (id) +
                                               ": a normalised value must be 0 to 1, not " +
                                               toStd (juce::String (value)));
                },
                [] (size_t index, float value) { return ParameterSpace::fromNormalised (index, value); });
        },
        py::arg ("normalised"),
        "Normalised values (0 to 1, an array of shape (N, P) or (P,)) to the plain values the\n"
        "instrument holds and renders with once a host sets them (synth.normalised = row), as\n"
        "float32. A value outside 0 to 1, or NaN, raises ValueError.");
}

// ---- The module ---------------------------------------------------------------------------------

const char* const moduleDoc = R"doc(The instrument's engine, as the package surla uses it.

Import the package surla, not this module: surla.Synth adds the event forms a script writes (note
tuples, timed messages, mido messages, MIDI files) to the class defined here, and surla.render_batch
and surla.param_space check and explain what they hand over.
)doc";

// Hands the engine's own limits to Python, so that scripts and messages there quote the same
// numbers the C++ checks use. The plain functions that need no synth are registered here as well.
void addConstants (py::module_& m)
{
    m.attr ("__version__") = SURLA_VERSION;
    m.attr ("TAIL_SILENCE_DB") = PySynth::tailSilenceDb;
    m.attr ("TAIL_WINDOW_SECONDS") = PySynth::tailWindowSeconds;
    m.attr ("MAX_RENDER_SECONDS") = OfflineRender::maxRenderSeconds;
    m.attr ("MIN_SAMPLE_RATE") = OfflineRender::minSampleRate;
    m.attr ("MAX_SAMPLE_RATE") = OfflineRender::maxSampleRate;
    m.attr ("MIN_BLOCK_SIZE") = OfflineRender::minBlockSize;
    m.attr ("MAX_BLOCK_SIZE") = OfflineRender::maxBlockSize;

    m.def (
        "patch_names",
        []
        {
            std::vector<std::string> names;
            // Copied into a list of std::string because pybind11 turns that into a Python list of
            // str by itself.
            for (const auto& name : SurlaPresets::factoryNames())
                names.push_back (toStd (name));
            return names;
        },
        "The names of the factory patches, in bank order.");

    m.def (
        "_levels",
        [] (const py::array_t<float, py::array::c_style | py::array::forcecast>& samples)
        {
            // The squares of floats are exact in double precision, and the sum runs in one order on
            // every machine, so the same samples give the same level everywhere.
            const auto* data = samples.data();
            // Counts the elements over all dimensions, so a stereo array gives one level for both
            // channels together.
            const auto count = samples.size();
            float peak = 0.0f;
            double sumOfSquares = 0.0;
            {
                // The data pointer was fetched beforehand, and the argument keeps the array alive
                // while the GIL is away.
                py::gil_scoped_release released;
                for (py::ssize_t i = 0; i < count; ++i)
                {
                    // A NaN sample leaves the peak as it was, because max finds `peak < NaN`
                    // false, but it does turn the mean square into NaN.
                    peak = std::max (peak, std::abs (data[i]));
                    sumOfSquares += (double) data[i] * (double) data[i];
                }
            }
            // No samples give (0, 0) instead of a division by zero. The samples 0.5 and -1.0 give
            // a peak of 1 and a mean square of (0.25 + 1) / 2 = 0.625.
            return py::make_tuple ((double) peak, count > 0 ? sumOfSquares / (double) count : 0.0);
        },
        py::arg ("samples"), "The largest magnitude of the samples and their mean square.");

    m.def (
        "_check_length",
        [] (double seconds)
        {
            // Exposes the renderer's own length test, so Python can refuse a length with the same
            // words before it builds any events.
            if (const auto checked = OfflineRender::checkLength (seconds); checked.failed())
                throw py::value_error (toStd (checked.getErrorMessage()));
        },
        py::arg ("seconds"));
}

// Makes unknown identifiers and unknown patch names arrive in Python as KeyError. The translator
// is local to this module, and an exception it does not catch leaves it again, so pybind11's
// standard translations still handle it.
void translateExceptions()
{
    py::register_local_exception_translator (
        [] (std::exception_ptr thrown)
        {
            try
            {
                // Rethrowing is the only way to learn the type behind an exception_ptr, hence the
                // try block around a single throw.
                if (thrown)
                    std::rethrow_exception (thrown);
            }
            catch (const PySynth::UnknownParameter& e)
            {
                PyErr_SetObject (PyExc_KeyError, py::str (e.what()).ptr());
            }
            catch (const PySynth::UnknownPatch& e)
            {
                PyErr_SetObject (PyExc_KeyError, py::str (e.what()).ptr());
            }
        });
}
} // namespace

// Runs when Python first imports the module. The framework is started before anything else, and
// since no script can reach the Synth class until this function has returned, no synth is built
// without it.
PYBIND11_MODULE (_surla, m)
{
    // The parameter state keeps a timer, which needs the framework's message manager; no message
    // loop runs, as in surla-render.
    juce::initialiseJuce_GUI();

    m.doc() = moduleDoc;
    // The translator is in place before any function that relies on it can be called.
    translateExceptions();
    addConstants (m);
    bindSynth (m);
    bindBatch (m);
    bindParameterSpace (m);
}
