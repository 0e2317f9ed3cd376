// SPDX-License-Identifier: AGPL-3.0-or-later
// surla._surla._render_batch: many patches rendered at once on threads of its own, the interpreter's
// lock let go once for all of them. The package's render_batch checks the arguments' forms first.

#include <cmath>

#include "BatchRender.h"
#include "Bindings.h"

namespace Bindings
{
namespace
{
using NormalisedArray = py::array_t<double, py::array::c_style | py::array::forcecast>;

/** The patches as the batch renders them; raises for any that is not a patch, before any render. */
std::vector<BatchRender::Patch> patchesFrom (const py::list& patches, const py::object& normalised,
                                             PySynth& checker)
{
    std::vector<BatchRender::Patch> result;
    const auto& ids = checker.getParameterIds();

    // A normalised array takes precedence: when one is given, the list of patches is not looked
    // at.
    if (! normalised.is_none())
    {
        const auto values = normalised.cast<NormalisedArray>();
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
                // Written as a negated range test so that NaN, for which both comparisons are
                // false, is refused along with values out of range.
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
        const auto where = "patch " + std::to_string (index++);
        BatchRender::Patch patch;
        if (py::isinstance<py::bytes> (item))
        {
            const auto bytes = item.cast<std::string>();
            try
            {
                // Loading into the checker is the validation itself. Its std::invalid_argument is
                // raised again as a ValueError that names the patch.
                checker.setState (bytes.data(), bytes.size());
            }
            catch (const std::invalid_argument& e)
            {
                throw py::value_error (where + ": " + e.what());
            }
            // The memory block copies the bytes, so the workers can read them later without
            // touching the Python object.
            patch.state.emplace (bytes.data(), bytes.size());
        }
        else if (py::isinstance<py::dict> (item))
        {
            for (const auto& [key, value] : item.cast<py::dict>())
            {
                const auto id = toJuce (key.cast<std::string>());
                if (! checker.hasParameter (id))
                    throw PySynth::UnknownParameter (where + ": " + id.toStdString());

                const auto plain = value.cast<double>();
                // Only NaN is refused here; a value beyond the parameter's range goes on to
                // setValue in the worker.
                if (std::isnan (plain))
                    throw py::value_error (where + ": " + id.toStdString() + " cannot be set to NaN");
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
    if (threads < 1)
        throw py::value_error ("threads must be 1 or more, not " + std::to_string (threads));
    if (! std::isfinite (seconds) || seconds <= 0.0)
        throw py::value_error ("seconds must be a finite number above 0, not " +
                               toStd (juce::String (seconds)));

    // Every patch becomes plain C++ data here, while the GIL is held, because the workers run
    // without it.
    const auto batch = patchesFrom (patches, normalised, checker);
    if (batch.empty())
        throw py::value_error ("the batch has no patches");

    // One phrase per event set. A single set serves the whole batch, otherwise set i belongs to
    // patch i, so the caller must pass either one set or as many as there are patches.
    std::vector<OfflineRender::Phrase> phrases (eventSets.size());
    for (size_t i = 0; i < phrases.size(); ++i)
    {
        try
        {
            // The nullopt asks for no tail, which the batch renderer relies on when it passes
            // totalSamples as the tail's start.
            checker.plan ({ messagesFrom (eventSets[i]), seconds, std::nullopt }, phrases[i]);
        }
        catch (const py::error_already_set&)
        {
            // error_already_set is itself a std::exception, so without this clause a Python error
            // from the conversion would become a ValueError below and lose its own type.
            throw;
        }
        catch (const std::exception& e)
        {
            throw py::value_error (
                (eventSets.size() > 1 ? "the events of patch " + std::to_string (i) + ": " : std::string()) +
                e.what());
        }
    }

    // The first length stands for all, since every set was planned with the same seconds, the same
    // settings and no tail.
    const auto numSamples = phrases.front().totalSamples;
    // Computed in double so that a huge request cannot overflow before it meets the limit. With
    // two channels, 100 patches of 480000 samples take 100 * 2 * 480000 * 4 = 384000000 bytes,
    // reported as 366.2 MiB.
    const auto bytes =
        (double) batch.size() * OfflineRender::numChannels * (double) numSamples * sizeof (float);
    if (bytes > maxBytes)
        throw py::value_error ("the batch would take " + toStd (juce::String (bytes / (1 << 20), 1)) +
                               " MiB, more than the limit of " +
                               toStd (juce::String (maxBytes / (1 << 20), 1)) + " MiB (max_bytes)");

    py::array_t<float> output (
        { (py::ssize_t) batch.size(), (py::ssize_t) OfflineRender::numChannels, (py::ssize_t) numSamples });
    // The raw pointer is fetched before the GIL goes, since the workers may not touch the array
    // object. The inner scope takes the GIL back before the array is returned, and also when a
    // render throws.
    auto* samples = output.mutable_data();
    {
        py::gil_scoped_release released;
        BatchRender::render (batch, phrases, numSamples, { seed, sampleRate, blockSize, exact }, threads,
                             samples);
    }
    return output;
}
} // namespace

void bindBatch (py::module_& m)
{
    m.def ("_render_batch", &renderBatch, py::arg ("patches"), py::arg ("normalised"), py::arg ("event_sets"),
           py::arg ("seconds"), py::arg ("sample_rate"), py::arg ("block_size"), py::arg ("seed"),
           py::arg ("exact"), py::arg ("threads"), py::arg ("max_bytes"));
}
} // namespace Bindings
