// SPDX-License-Identifier: AGPL-3.0-or-later
// surla._surla.Synth: PySynth as Python sees it.

#include <cmath>

#include "Bindings.h"

namespace Bindings
{
namespace
{
// Exposes PySynth to Python as the class Synth, turning Python values into C++ calls and results
// back into Python objects. bindSynth registers the constructor and the settings, then hands the
// same class object to bindValues for the parameters and to bindSound for patches and saved state.
// Methods that change the sound take the synth's lock first, because a render on another thread
// lets Python run on while it computes. A render goes from _render through PySynth::plan, which
// fixes the longest possible length, to PySynth::render, which fills a NumPy array.
const char* const synthDoc =
    R"doc(The instrument: the processor the plug-ins and the standalone application run.

Synth(sample_rate=48000, block_size=512, seed=1, exact=False)

sample_rate is in hertz (MIN_SAMPLE_RATE to MAX_SAMPLE_RATE: 8000 to 384000), block_size the samples
per processed block (1 to 8192), seed the seed of the instrument's own random sources (the detune, the
noise and the reverb's response): the same sound, events and seed give the same samples, exactly those
surla-render computes with --rate, --block and --seed. A rate or block size outside these ranges
raises ValueError.

exact=True asks for the engine's exact output, the same to the bit on every processor; an engine
without it (EXACT_OUTPUT_AVAILABLE is False) raises ValueError. Without it, renders are the same to
the bit between processors that run the same instruction set (see `arithmetic`).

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
    // Value cannot be deduced from the member function pointers, so each caller names it, and it
    // decides what pybind11 accepts from Python. The lambdas capture get and set by copy because
    // they outlive this call.
    synth.def_property (
        name, [get] (PySynth& s) { return (s.*get)(); },
        [set] (PySynth& s, Value value)
        {
            const auto lock = lockSynth (s);
            (s.*set) (value);
        },
        doc);
}

// Plans and plays one request, returning a float32 array with one row per channel. Errors thrown
// by plan or render pass through to pybind11, so no partial audio is returned.
py::array_t<float> render (PySynth& synth, PySynth::Request request)
{
    // Held across both plan and render, so the sample rate that placed the events is still the one
    // they are played at.
    const auto lock = lockSynth (synth);

    OfflineRender::Phrase phrase;
    const auto tailStart = synth.plan (request, phrase);

    // totalSamples already includes the whole tail limit, so this is the most the render can write
    // and nothing needs to grow while it runs.
    py::array_t<float> output (
        { (py::ssize_t) OfflineRender::numChannels, (py::ssize_t) phrase.totalSamples });
    auto* left = output.mutable_data (0, 0);
    // The array is C-ordered and contiguous, so the second row starts right after the first: with
    // 48000 samples, left covers elements 0 to 47999 and right begins at 48000.
    auto* right = left + phrase.totalSamples;

    juce::int64 rendered = 0;
    {
        // Lets other Python threads run during the computation. Nothing in this block may touch a
        // Python object: it works on raw pointers into output, which the local variable keeps
        // alive. The GIL is taken back when the block ends, also when render throws.
        py::gil_scoped_release released;
        rendered = synth.render (phrase, tailStart, left, right);
    }

    if (rendered == phrase.totalSamples)
        return output;

    // The tail died away before its limit: the samples up to there, in an array of their own.
    py::array_t<float> shorter ({ (py::ssize_t) OfflineRender::numChannels, (py::ssize_t) rendered });
    // The rows are copied one by one because their spacing differs. With 96000 samples planned and
    // 60000 rendered, the right channel is read from element 96000 but written at element 60000.
    // The copy also lets the full-length array be freed.
    std::copy (left, left + rendered, shorter.mutable_data (0, 0));
    std::copy (right, right + rendered, shorter.mutable_data (1, 0));
    return shorter;
}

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
            // PySynth throws std::invalid_argument for NaN, which pybind11 translates to
            // ValueError by itself.
            s.setValue (toJuce (id), value);
        },
        py::arg ("id"), py::arg ("value"),
        "Sets the parameter's plain value, clamped into its range as a host clamps it.\n"
        "KeyError for an unknown identifier, ValueError for NaN.");

    // Takes any object, so that a test such as 3 in synth answers False instead of raising
    // TypeError. The string check comes first because the cast would throw for anything else.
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

    // Iterates over the fresh list that keys() returns, so setting parameters inside the loop does
    // not disturb it.
    synth.def (
        "__iter__", [] (py::object self) { return self.attr ("keys")().attr ("__iter__")(); },
        "The parameter identifiers, in the order hosts list them.");

    synth.def (
        "to_dict",
        [] (PySynth& s)
        {
            // One lock for the whole pass, so the dict shows a single state of the sound, with no
            // change from another thread between two values.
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
            // Shared by the mapping and the keyword arguments. It only collects checked pairs, and
            // a failed cast also throws here, before any parameter is touched.
            const auto take = [&] (const py::handle& pairs)
            {
                for (const auto& item : pairs)
                {
                    const auto pair = item.cast<py::tuple>();
                    const auto id = toJuce (pair[0].cast<std::string>());
                    if (! s.hasParameter (id))
                        throw PySynth::UnknownParameter (id.toStdString());

                    const auto value = pair[1].cast<double>();
                    // setValue refuses NaN too, but only when its turn comes, after earlier values
                    // have already been set.
                    if (std::isnan (value))
                        throw py::value_error (id.toStdString() + " cannot be set to NaN");
                    // Pairs keep their order and duplicates stay in, so the last one wins:
                    // update({"depth": 100}, depth=200) leaves depth at 200.
                    values.emplace_back (id, value);
                }
            };

            // py::dict converts as Python's dict() does, so an iterable of pairs works as well as
            // a mapping. None means keyword arguments only.
            if (! mapping.is_none())
                take (py::dict (mapping).attr ("items")());
            take (more.attr ("items")());

            // Taken after the checks, which can run the caller's own Python code, and held over
            // the loop so that no render starts with half of the values set.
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
            for (int i = 0; i < ids.size(); ++i)
                values.mutable_at (i) = s.getNormalised (ids[i]);
            return values;
        },
        [] (PySynth& s, const py::array_t<double, py::array::c_style | py::array::forcecast>& values)
        {
            const auto& ids = s.getParameterIds();
            // ndim is tested first because shape(0) throws for an array without dimensions, which
            // is what a single number converts to.
            if (values.ndim() != 1 || values.shape (0) != ids.size())
                throw py::value_error ("normalised values come as one array of " +
                                       std::to_string (ids.size()) + " values in the order of keys()");
            // Written as a negated range test so that NaN fails as well: every ordered comparison
            // with NaN is false. 0.0 and 1.0 pass, 1.001 does not. The loop finishes before the
            // first value is set.
            for (py::ssize_t i = 0; i < values.shape (0); ++i)
                if (! (values.at (i) >= 0.0 && values.at (i) <= 1.0))
                    throw py::value_error (toStd (ids[(int) i]) +
                                           ": a normalised value must be 0 to 1, not " +
                                           toStd (juce::String (values.at (i))));

            const auto lock = lockSynth (s);
            for (py::ssize_t i = 0; i < values.shape (0); ++i)
                s.setNormalised (ids[(int) i], values.at (i));
        },
        "Every parameter's value as a host sees it, from 0 to 1, as a float32 array in the order of\n"
        "keys(). Setting it (any sequence of that many numbers) sets each as a host's automation\n"
        "does; a value outside 0 to 1 or NaN raises ValueError and changes nothing.");

    // A plain tuple whose order carries the meaning: name, unit, minimum, maximum, default. Code
    // that unpacks it must change along with it.
    synth.def (
        "_info",
        [] (PySynth& s, const std::string& id)
        {
            const auto info = s.getInfo (toJuce (id));
            return py::make_tuple (toStd (info.name), toStd (info.unit), info.minimum, info.maximum,
                                   info.defaultValue);
        },
        py::arg ("id"));

    // Formats the value passed in, not the one the parameter currently holds.
    synth.def (
        "_text",
        [] (PySynth& s, const std::string& id, double value)
        {
            const auto lock = lockSynth (s);
            return toStd (s.getText (toJuce (id), value));
        },
        py::arg ("id"), py::arg ("value"));

    // Returns the number only; applying it to the parameter takes a separate set.
    synth.def (
        "_parse",
        [] (PySynth& s, const std::string& id, const std::string& text)
        {
            const auto lock = lockSynth (s);
            return s.parseText (toJuce (id), toJuce (text));
        },
        py::arg ("id"), py::arg ("text"));
}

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

    // This seed picks the patch and is passed separately from the synth's seed property, which
    // feeds the random sources during a render.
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
            // The size is passed explicitly because the state is binary: zero bytes inside it must
            // not end the copy.
            return py::bytes (static_cast<const char*> (state.getData()), state.getSize());
        },
        [] (PySynth& s, const py::bytes& state)
        {
            // Copies the bytes with their full length into memory owned by C++, which stays valid
            // until setState returns.
            const auto bytes = std::string (state);
            const auto lock = lockSynth (s);
            s.setState (bytes.data(), bytes.size());
        },
        "The sound as the plug-ins and the standalone application save it, as bytes: a state saved\n"
        "here opens in a host session, and one saved by a host (or its bare XML document) loads\n"
        "here. Setting anything that is not Surla's state raises ValueError and changes nothing.");
}
} // namespace

// Registers the class on the module. The helpers receive the class object by reference and add
// their methods to the same Python type.
void bindSynth (py::module_& m)
{
    py::class_<PySynth> synth (m, "Synth", synthDoc);

    // The constructor throws std::invalid_argument for a rate or block size out of range, which
    // reaches Python as ValueError.
    synth.def (py::init<int, int, juce::int64, bool>(),
               py::arg ("sample_rate") = OfflineRender::defaultSampleRate,
               py::arg ("block_size") = OfflineRender::defaultBlockSize,
               py::arg ("seed") = OfflineRender::defaultSeed, py::arg ("exact") = false);

    // A changed setting is stored at once and heard from the next render, which readies the
    // processor with it.
    setting<int> (synth, "sample_rate", &PySynth::getSampleRate, &PySynth::setSampleRate,
                  "Sample rate of the renders in hertz, 8000 to 384000.");
    setting<int> (synth, "block_size", &PySynth::getBlockSize, &PySynth::setBlockSize,
                  "Samples per processed block in the renders, 1 to 8192.");
    setting<juce::int64> (
        synth, "seed", &PySynth::getSeed, &PySynth::setSeed,
        "Seed of the instrument's own random sources (detune, noise, the reverb's response).");
    setting<bool> (synth, "exact", &PySynth::isExact, &PySynth::setExact,
                   "True for the engine's exact output, the same to the bit on every processor (ValueError\n"
                   "where the engine has none).");

    synth.def_property_readonly (
        "arithmetic",
        [] (PySynth& s)
        {
            // Needed although the property is read-only: the answer holds for a processor readied
            // with the current settings, so asking must not cut into a running render.
            const auto lock = lockSynth (s);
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
            // The braces fill Request in its declared order: messages, seconds, tailLimitSeconds.
            // Events and tail are converted before render takes the lock, so a conversion that
            // throws does so without waiting for the synth. None for seconds becomes an empty
            // optional, which makes the length run up to the last event.
            return render (s, { messagesFrom (events), seconds, tailLimit (tail) });
        },
        py::arg ("events"), py::arg ("seconds"), py::arg ("tail"));
}
} // namespace Bindings
