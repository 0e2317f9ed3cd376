// SPDX-License-Identifier: AGPL-3.0-or-later
// The parameter space: every parameter's facts, and arrays of plain values to normalised ones and back
// through the parameter objects' own mapping.

#include <cmath>

#include "Bindings.h"
#include "ParameterSpace.h"

namespace Bindings
{
namespace
{
using Values = py::array_t<double, py::array::c_style | py::array::forcecast>;

/** Maps each value of an (N, P) or (P,) array with `convert` (parameter index, value) into a
    float32 array of the same shape, after `check` has seen every value. */
template <typename Check, typename Convert>
py::array_t<float> mapped (const Values& values, const char* what, Check check, Convert convert)
{
    // Both mapping functions come through here, so the array's columns are tied to the order of
    // this list; `i % count` below is an index into it.
    const auto& parameters = ParameterSpace::parameters();
    const auto count = (py::ssize_t) parameters.size();
    // The number of dimensions is tested first, so a 0-d array is refused before `shape (ndim -
    // 1)` would be asked for a dimension that does not exist.
    if ((values.ndim() != 1 && values.ndim() != 2) || values.shape (values.ndim() - 1) != count)
        throw py::value_error (std::string (what) + " come as an array of shape (N, " +
                               std::to_string (count) + ") or (" + std::to_string (count) +
                               ",), in the order of Synth().keys()");

    // A (P,) array is treated as a single row. An array of shape (0, P) passes the test above,
    // runs neither loop and gives back an empty (0, P) result.
    const auto rows = values.ndim() == 2 ? values.shape (0) : 1;
    const auto* in = values.data();
    // The `c_style` flag of `Values` makes the data contiguous and row by row, so one flat index
    // serves both shapes: with 3 parameters, i = 7 is row 2, parameter 1. The whole array is
    // checked as doubles before the result is allocated, so a bad value raises without a partly
    // filled result.
    for (py::ssize_t i = 0; i < rows * count; ++i)
        check (in[i], parameters[(size_t) (i % count)].id, i / count);

    py::array_t<float> result (std::vector<py::ssize_t> (values.shape(), values.shape() + values.ndim()));
    auto* out = result.mutable_data();
    for (py::ssize_t i = 0; i < rows * count; ++i)
        out[i] = convert ((size_t) (i % count), (float) in[i]);
    return result;
}
} // namespace

void bindParameterSpace (py::module_& m)
{
    // The tuples carry no field names, so their order is part of the contract with the Python
    // side; a field added in the middle would shift those after it.
    m.def ("_param_space",
           []
           {
               py::list result;
               for (size_t i = 0; i < ParameterSpace::parameters().size(); ++i)
               {
                   const auto& p = ParameterSpace::parameters()[i];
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
                    // Just NaN is refused here, as clamping cannot give it a place in the range;
                    // infinities and values outside the range go on to `toNormalised`, which
                    // clamps them.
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
                    // Written as a negated "inside" test because NaN fails both comparisons;
                    // testing for `value < 0.0 || value > 1.0` would let it through.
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
} // namespace Bindings
