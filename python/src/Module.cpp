// SPDX-License-Identifier: AGPL-3.0-or-later
// The extension module surla._surla: PySynth, batches of renders, the parameter space and the factory
// bank as Python sees them. The Python package (python/surla) adds the event forms a script writes,
// the datasets and the PyTorch items on top.

#include <algorithm>
#include <cmath>

#include "Bindings.h"
#include "MidiBytes.h"
#include "offline/EngineArithmetic.h"
#include "offline/MidiInput.h"
#include "presets/FactoryPresets.h"

namespace Bindings
{
std::unique_lock<std::mutex> lockSynth (PySynth& synth)
{
    py::gil_scoped_release released;
    return std::unique_lock<std::mutex> (synth.mutex);
}

namespace
{
std::vector<juce::MidiMessage> messagesFromPairs (const py::handle& events)
{
    std::vector<juce::MidiMessage> messages;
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
} // namespace

std::vector<juce::MidiMessage> messagesFrom (const py::handle& events)
{
    if (py::isinstance<py::list> (events))
        return messagesFromPairs (events);

    const auto bytes = events.attr ("data").cast<std::string>();
    const auto name = events.attr ("name").cast<std::string>();
    juce::MemoryInputStream input (bytes.data(), bytes.size(), false);
    std::vector<juce::MidiMessage> messages;
    if (const auto read = MidiInput::readStream (input, toJuce (name), messages); read.failed())
        throw py::value_error (toStd (read.getErrorMessage()));
    return messages;
}

std::optional<double> tailLimit (const py::object& tail)
{
    if (tail.is_none())
        return std::nullopt;
    return tail.cast<double>();
}
} // namespace Bindings

namespace
{
namespace py = pybind11;

const char* const moduleDoc = R"doc(The instrument's engine, as the package surla uses it.

Import the package surla, not this module: surla.Synth adds the event forms a script writes (note
tuples, timed messages, mido messages, MIDI files) to the class defined here, and surla.render_batch
and surla.param_space check and explain what they hand over.
)doc";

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
    m.attr ("EXACT_OUTPUT_AVAILABLE") = EngineArithmetic::exactOutputAvailable();

    m.def (
        "patch_names",
        []
        {
            std::vector<std::string> names;
            for (const auto& name : SurlaPresets::factoryNames())
                names.push_back (Bindings::toStd (name));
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
            const auto count = samples.size();
            float peak = 0.0f;
            double sumOfSquares = 0.0;
            {
                py::gil_scoped_release released;
                for (py::ssize_t i = 0; i < count; ++i)
                {
                    peak = std::max (peak, std::abs (data[i]));
                    sumOfSquares += (double) data[i] * (double) data[i];
                }
            }
            return py::make_tuple ((double) peak, count > 0 ? sumOfSquares / (double) count : 0.0);
        },
        py::arg ("samples"), "The largest magnitude of the samples and their mean square.");

    m.def (
        "_check_length",
        [] (double seconds)
        {
            if (const auto checked = OfflineRender::checkLength (seconds); checked.failed())
                throw py::value_error (Bindings::toStd (checked.getErrorMessage()));
        },
        py::arg ("seconds"));
}

void translateExceptions()
{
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
}
} // namespace

PYBIND11_MODULE (_surla, m)
{
    // The parameter state keeps a timer, which needs the framework's message manager; no message
    // loop runs, as in surla-render.
    juce::initialiseJuce_GUI();

    m.doc() = moduleDoc;
    translateExceptions();
    addConstants (m);
    Bindings::bindSynth (m);
    Bindings::bindBatch (m);
    Bindings::bindParameterSpace (m);
}
