// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/ComputerKeyboard.h"

namespace
{
// The keys of the row in pitch order, one semitone apart: C C# D D# E F F# G G# A A# B C C# D D# E.
constexpr const char* noteRow = "AWSEDFTGYHUJKOLP;";

constexpr int octaveDownKey = 'Z';
constexpr int octaveUpKey = 'X';
constexpr int velocityDownKey = 'C';
constexpr int velocityUpKey = 'V';

// Middle C (note 60) is C4.
constexpr int middleCOctave = 4;

/** Letters in upper case, so that Shift or Caps Lock do not make another key of them. */
int keyOf (const juce::KeyPress& key)
{
    const auto code = key.getKeyCode();
    return code >= 'a' && code <= 'z' ? code - 'a' + 'A' : code;
}
} // namespace

static_assert (ComputerKeyboard::firstNote - 12 * ComputerKeyboard::maxOctaveShift >= 0 &&
                   ComputerKeyboard::firstNote + 12 * ComputerKeyboard::maxOctaveShift + 16 <= 127,
               "every key plays a MIDI note at every octave");

ComputerKeyboard::ComputerKeyboard (MidiSink sinkToUse)
    : sink (std::move (sinkToUse))
{
    static_assert (velocityLevels[defaultVelocityIndex] == defaultVelocity);
}

int ComputerKeyboard::noteFor (int keyCode) const noexcept
{
    for (int i = 0; noteRow[i] != 0; ++i)
        if (noteRow[i] == keyCode)
            return firstNote + 12 * octave + i;
    return -1;
}

ComputerKeyboard::Use ComputerKeyboard::keyPressed (const juce::KeyPress& key, double nowMs)
{
    const auto modifiers = key.getModifiers();
    if (modifiers.isCtrlDown() || modifiers.isAltDown() || modifiers.isCommandDown())
        return Use::none;

    const auto code = keyOf (key);
    const auto note = noteFor (code);
    const bool isSetting =
        code == octaveDownKey || code == octaveUpKey || code == velocityDownKey || code == velocityUpKey;
    if (note < 0 && ! isSetting)
        return Use::none;

    // Auto-repeat sends a held key again and again; it stays as it is, and is down. A key up for
    // the whole grace was let go, though the check that would have said so has not run yet.
    for (int i = 0; i < held.size(); ++i)
    {
        auto& heldKey = held.getReference (i);
        if (heldKey.keyCode != code)
            continue;
        if (heldKey.upSinceMs >= 0.0 && nowMs - heldKey.upSinceMs >= releaseGraceMs)
        {
            forget (i);
            break;
        }
        heldKey.upSinceMs = -1.0;
        return Use::note;
    }

    if (note >= 0)
    {
        sink (juce::MidiMessage::noteOn (channel, note, (juce::uint8) velocity()));
        held.add ({ code, note });
        return Use::note;
    }

    held.add ({ code, -1 });
    if (code == octaveDownKey || code == octaveUpKey)
    {
        const auto newOctave =
            juce::jlimit (-maxOctaveShift, maxOctaveShift, octave + (code == octaveUpKey ? 1 : -1));
        if (newOctave != octave)
        {
            // The notes held belong to the old octave: they end now, and their keys stay silent
            // until pressed again.
            endNotes();
            octave = newOctave;
        }
    }
    else
    {
        const auto last = (int) std::size (velocityLevels) - 1;
        velocityIndex = juce::jlimit (0, last, velocityIndex + (code == velocityUpKey ? 1 : -1));
    }
    return Use::setting;
}

void ComputerKeyboard::releaseKeysNotDown (const KeyIsDown& isKeyDown, double nowMs)
{
    for (int i = held.size(); --i >= 0;)
    {
        auto& heldKey = held.getReference (i);
        if (isKeyDown (heldKey.keyCode))
            heldKey.upSinceMs = -1.0;
        else if (heldKey.upSinceMs < 0.0)
            heldKey.upSinceMs = nowMs;
        else if (nowMs - heldKey.upSinceMs >= releaseGraceMs)
            forget (i);
    }
}

bool ComputerKeyboard::isReleasePending() const noexcept
{
    for (const auto& heldKey : held)
        if (heldKey.upSinceMs >= 0.0)
            return true;
    return false;
}

void ComputerKeyboard::releaseAll()
{
    endNotes();
    held.clear();
}

juce::String ComputerKeyboard::describe() const
{
    const auto shift = octave > 0 ? "+" + juce::String (octave) : juce::String (octave);
    return "octave " + shift +
           " (A = " + juce::MidiMessage::getMidiNoteName (noteFor ('A'), true, true, middleCOctave) +
           "), velocity " + juce::String (velocity());
}

void ComputerKeyboard::endNotes()
{
    for (auto& heldKey : held)
    {
        if (heldKey.note >= 0)
            sink (juce::MidiMessage::noteOff (channel, heldKey.note));
        heldKey.note = -1;
    }
}

void ComputerKeyboard::forget (int index)
{
    const auto heldKey = held.getReference (index);
    held.remove (index);
    if (heldKey.note >= 0)
        sink (juce::MidiMessage::noteOff (channel, heldKey.note));
}
