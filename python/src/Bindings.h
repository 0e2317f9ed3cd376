// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>
#include <pybind11/stl.h>

#include "PySynth.h"

/** The pieces of the extension module surla._surla, one bind function per class or group of
    functions, and what they share: turning Python's values into the instrument's and back.

    Every call on a synth holds its mutex. The mutex is taken with the GIL let go, and a render lets
    the GIL go while it plays, so threads rendering on different synths run at once, and a thread
    waiting for a synth that another thread renders on holds up nobody else.
*/
namespace Bindings
{
namespace py = pybind11;

void bindSynth (py::module_& module);
void bindBatch (py::module_& module);
void bindParameterSpace (py::module_& module);

/** The synth's mutex, waited for without the GIL. */
std::unique_lock<std::mutex> lockSynth (PySynth& synth);

inline juce::String toJuce (const std::string& text)
{
    return juce::String::fromUTF8 (text.data(), (int) text.size());
}

inline std::string toStd (const juce::String& text)
{
    return text.toStdString();
}

/** The events of a render as the package hands them over (surla._events.normalise): a list of
    (seconds, bytes) pairs, each checked, or a MIDI file's bytes with its name (an object with
    `data` and `name`), read by the reader surla-render uses. Raises ValueError with the reason.
*/
std::vector<juce::MidiMessage> messagesFrom (const py::handle& events);

/** A tail limit in seconds, or none. */
std::optional<double> tailLimit (const py::object& tail);
} // namespace Bindings
