// SPDX-License-Identifier: AGPL-3.0-or-later
// The extension module surla._surla: PySynth and the factory bank as Python sees them. Turns Python
// values into the instrument's calls and back; the Python package (python/surla) adds the event
// forms a script writes and the dataset builder on top.
//
// Every call on a synth holds its mutex. The mutex is taken with the GIL let go, and a render lets the
// GIL go while it plays, so threads rendering on different synths run at once, and a thread waiting
// for a synth that another thread renders on holds up nobody else.

#include <cmath>
#include <mutex>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "MidiBytes.h"
#include "PySynth.h"
#include "offline/MidiInput.h"
#include "presets/FactoryPresets.h"

namespace py = pybind11;

namespace
{
/** The synth's mutex, waited for without the GIL. */
std::unique_lock<std::mutex> lockSynth (PySynth& synth)
{
    py::gil_scoped_release released;
    return std::unique_lock<std::mutex> (synth.mutex);
}

juce::String toJuce (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

std::string toStd (const juce::String& text)
{
    return text.toStdString();
}

/** The events of render's low-level form: (seconds, bytes) pairs, each checked. */
std::vector<juce::MidiMessage> messagesFrom (const py::list& events)
{
    std::vector<juce::MidiMessage> messages;
    messages.reserve (events.size());
    size_t index = 0;
    for (const auto& item : events)
    {
        const auto where = "event " + std::to_string (index++);
        const auto pair = item.cast<py::tuple>();
        if (pair.size() != 2)
            throw py::value_error (where + " is not a (seconds, bytes) pair");

        const auto seconds = pair[0].cast<double>();
        if (! std::isfinite (seconds) || seconds < 0.0)
            throw py::value_error (where + ": its time must be a finite number of seconds, 0 or more, not " +
                                   toStd (juce::String (seconds)));

        const auto bytes = pair[1].cast<std::string>();
        const auto* data = reinterpret_cast<const juce::uint8*> (bytes.data());
        if (const auto problem = MidiBytes::problemWith (data, bytes.size()); problem.isNotEmpty())
            throw py::value_error (where + ": the MIDI message " + toStd (problem));

        messages.emplace_back (data, (int) bytes.size(), seconds);
    }

    MidiInput::sortForPlayback (messages);
    return messages;
}

/** Renders a request on the synth into a new (2, n) float32 array. */
py::array_t<float> render (PySynth& synth, PySynth::Request request)
{
    const auto lock = lockSynth (synth);

    OfflineRender::Phrase phrase;
    const auto tailStart = synth.plan (request, phrase);

    py::array_t<float> output (
        { (py::ssize_t) OfflineRender::numChannels, (py::ssize_t) phrase.totalSamples });
    auto* left = output.mutable_data (0, 0);
    auto* right = left + phrase.totalSamples;

    juce::int64 rendered = 0;
    {
        py::gil_scoped_release released;
        rendered = synth.render (phrase, tailStart, left, right);
    }

    if (rendered == phrase.totalSamples)
        return output;

    // The tail died away before its limit: the samples up to there, in an array of their own.
    py::array_t<float> shorter ({ (py::ssize_t) OfflineRender::numChannels, (py::ssize_t) rendered });
    std::copy (left, left + rendered, shorter.mutable_data (0, 0));
    std::copy (right, right + rendered, shorter.mutable_data (1, 0));
    return shorter;
}

std::optional<double> tailLimit (const py::object& tail)
{
    if (tail.is_none())
        return std::nullopt;
    return tail.cast<double>();
}

const char* const moduleDoc = R"doc(The instrument's engine, as surla.Synth uses it.

Import the package surla, not this module: surla.Synth adds the event forms a script writes (note
tuples, timed messages, mido messages, MIDI files) to the class defined here.
)doc";

const char* const synthDoc =
    R"doc(The instrument: the processor the plug-ins and the standalone application run.

Synth(sample_rate=48000, block_size=512, seed=1)

sample_rate is in hertz (8000 to 384000), block_size the samples per processed block (1 to 8192),
seed the seed of the instrument's own random sources (the detune, the noise and the reverb's
response): the same sound, events and seed give the same samples, exactly those surla-render
computes with --rate, --block and --seed. A rate or block size outside these ranges raises
ValueError.

Parameters are read and written by identifier in their plain units (hertz, seconds, cents, or a
0 to 1 amount): synth["depth"] = 1200. An unknown identifier raises KeyError. A value outside the
parameter's range is clamped into it, as a host clamps what it sends to a plug-in; NaN raises
ValueError. A value reads back as the parameter holds it, which can differ from the value written
in the last digits of a float.

Each render readies the instrument afresh from its sound, rate, block size and seed, so calling it
twice gives the same samples. Renders on different synths run at once on different threads; a
synth used from several threads serves them one at a time.
)doc";
} // namespace

PYBIND11_MODULE (_surla, m)
{
    // The parameter state keeps a timer, which needs the framework's message manager; no message
    // loop runs, as in surla-render.
    juce::initialiseJuce_GUI();

    m.doc() = moduleDoc;
    m.attr ("__version__") = SURLA_VERSION;
    m.attr ("TAIL_SILENCE_DB") = PySynth::tailSilenceDb;
    m.attr ("TAIL_WINDOW_SECONDS") = PySynth::tailWindowSeconds;
    m.attr ("MAX_RENDER_SECONDS") = OfflineRender::maxRenderSeconds;

    py::register_local_exception_translator (
        [] (std::exception_ptr thrown)
        {
            try
            {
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

    m.def (
        "patch_names",
        []
        {
            std::vector<std::string> names;
            for (const auto& name : SurlaPresets::factoryNames())
                names.push_back (toStd (name));
            return names;
        },
        "The names of the factory patches, in bank order.");

    py::class_<PySynth> synth (m, "Synth", synthDoc);

    synth.def (py::init<int, int, juce::int64>(), py::arg ("sample_rate") = OfflineRender::defaultSampleRate,
               py::arg ("block_size") = OfflineRender::defaultBlockSize,
               py::arg ("seed") = OfflineRender::defaultSeed);

    synth.def_property (
        "sample_rate", [] (PySynth& s) { return s.getSampleRate(); },
        [] (PySynth& s, int rate)
        {
            const auto lock = lockSynth (s);
            s.setSampleRate (rate);
        },
        "Sample rate of the renders in hertz, 8000 to 384000.");

    synth.def_property (
        "block_size", [] (PySynth& s) { return s.getBlockSize(); },
        [] (PySynth& s, int size)
        {
            const auto lock = lockSynth (s);
            s.setBlockSize (size);
        },
        "Samples per processed block in the renders, 1 to 8192.");

    synth.def_property (
        "seed", [] (PySynth& s) { return s.getSeed(); },
        [] (PySynth& s, juce::int64 seed)
        {
            const auto lock = lockSynth (s);
            s.setSeed (seed);
        },
        "Seed of the instrument's own random sources (detune, noise, the reverb's response).");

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

    synth.def (
        "__iter__", [] (py::object self) { return self.attr ("keys")().attr ("__iter__")(); },
        "The parameter identifiers, in the order hosts list them.");

    synth.def (
        "to_dict",
        [] (PySynth& s)
        {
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
            const auto take = [&] (const py::handle& pairs)
            {
                for (const auto& item : pairs)
                {
                    const auto pair = item.cast<py::tuple>();
                    const auto id = toJuce (pair[0].cast<std::string>());
                    if (! s.hasParameter (id))
                        throw PySynth::UnknownParameter (id.toStdString());

                    const auto value = pair[1].cast<double>();
                    if (std::isnan (value))
                        throw py::value_error (id.toStdString() + " cannot be set to NaN");
                    values.emplace_back (id, value);
                }
            };

            if (! mapping.is_none())
                take (py::dict (mapping).attr ("items")());
            take (more.attr ("items")());

            const auto lock = lockSynth (s);
            for (const auto& [id, value] : values)
                s.setValue (id, value);
        },
        py::arg ("values") = py::none(),
        "Sets several plain values at once, from a mapping and/or keyword arguments, each clamped\n"
        "into its range. Nothing changes if any identifier is unknown (KeyError) or a value is NaN\n"
        "(ValueError).");

    synth.def (
        "_info",
        [] (PySynth& s, const std::string& id)
        {
            const auto info = s.getInfo (toJuce (id));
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
            return py::bytes (static_cast<const char*> (state.getData()), state.getSize());
        },
        [] (PySynth& s, const py::bytes& state)
        {
            const auto bytes = std::string (state);
            const auto lock = lockSynth (s);
            s.setState (bytes.data(), bytes.size());
        },
        "The sound as the plug-ins and the standalone application save it, as bytes: a state saved\n"
        "here opens in a host session, and one saved by a host (or its bare XML document) loads\n"
        "here. Setting anything that is not Surla's state raises ValueError and changes nothing.");

    synth.def (
        "_render_messages",
        [] (PySynth& s, const py::list& events, std::optional<double> seconds, const py::object& tail) {
            return render (s, { messagesFrom (events), seconds, tailLimit (tail) });
        },
        py::arg ("events"), py::arg ("seconds"), py::arg ("tail"));

    synth.def (
        "_render_midi_file",
        [] (PySynth& s, const py::bytes& file, const std::string& name, std::optional<double> seconds,
            const py::object& tail)
        {
            const auto bytes = std::string (file);
            juce::MemoryInputStream input (bytes.data(), bytes.size(), false);
            std::vector<juce::MidiMessage> messages;
            if (const auto read = MidiInput::readStream (input, toJuce (name), messages); read.failed())
                throw py::value_error (toStd (read.getErrorMessage()));

            return render (s, { std::move (messages), seconds, tailLimit (tail) });
        },
        py::arg ("file"), py::arg ("name"), py::arg ("seconds"), py::arg ("tail"));
}
