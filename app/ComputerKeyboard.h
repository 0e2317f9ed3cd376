// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <functional>

/** The computer keyboard as a small MIDI keyboard for the standalone application.

    The row A W S E D F T G Y H U J K O L P ; plays C up to the E an octave and a third above,
    white keys on the home row and black keys on the row above; A plays middle C (MIDI note 60)
    at first. Z and X move the row an octave down and up, two octaves at most each way; C and V
    step the note-on velocity down and up (100 at first). Notes go out on MIDI channel 1.

    A key acts once however long it is held: the system's auto-repeat only sends the held key
    again, which changes nothing. On X11 auto-repeat also lets the key go for an instant before
    each repeat, and the framework cannot always tell that release from a real one; so a key
    found up ends its note only once it has stayed up for releaseGraceMs, and a key back down
    before that was never let go. Every note started ends exactly once: when its key is let go,
    when the octave changes (the held key then stays silent until it is pressed again), or on
    releaseAll. Keys with Ctrl, Alt or Command held are left to the shortcuts they belong to.

    Owned by the application's keyboard input; message thread only. */
class ComputerKeyboard
{
public:
    using MidiSink = std::function<void (const juce::MidiMessage&)>;
    using KeyIsDown = std::function<bool (int keyCode)>;

    /** What a key press meant to the instrument. */
    enum class Use
    {
        none,   ///< not one of the instrument's keys: someone else may have it
        note,   ///< a note key, or any held key sent again by auto-repeat
        setting ///< an octave or velocity key, pressed afresh
    };

    static constexpr int channel = 1;
    static constexpr int firstNote = 60;
    static constexpr int maxOctaveShift = 2;
    static constexpr int defaultVelocity = 100;

    /** How long a key must stay up before its note ends. The release and the press of one
        auto-repeat are sent together, well within this; a note ending this much later is not
        heard as late. */
    static constexpr double releaseGraceMs = 30.0;

    /** Notes on and off are handed to sink as they happen. */
    explicit ComputerKeyboard (MidiSink sink);

    /** A key went down at nowMs, or arrived again by auto-repeat. A held key that has been up for
        releaseGraceMs by then was let go, even if no releaseKeysNotDown came since to say so: it is
        pressed afresh. Returns what it was to the instrument; anything but Use::none means the key
        was taken. */
    Use keyPressed (const juce::KeyPress& key, double nowMs);

    /** Some key went up or down, or time passed: every held key that isKeyDown reports up, and
        that has been up for releaseGraceMs at nowMs (any running milliseconds), is released. Held
        keys found down again are taken as never let go. */
    void releaseKeysNotDown (const KeyIsDown& isKeyDown, double nowMs);

    /** True while a held key has been found up and waits out releaseGraceMs: releaseKeysNotDown
        must then be called again, whether or not another key event comes. */
    bool isReleasePending() const noexcept;

    /** Ends every note the keyboard started and forgets the keys held: for when their releases
        can no longer be seen (the window lost the keyboard, was minimised or closes). */
    void releaseAll();

    bool isHoldingKeys() const noexcept { return ! held.isEmpty(); }
    int octaveShift() const noexcept { return octave; }
    int velocity() const noexcept { return velocityLevels[velocityIndex]; }

    /** The note a key of the row plays at the current octave, or -1 for any other key. Letters
        are given in upper case. */
    int noteFor (int keyCode) const noexcept;

    /** Octave and velocity as the player reads them: "octave +1 (A = C5), velocity 120". */
    juce::String describe() const;

private:
    struct HeldKey
    {
        int keyCode;
        int note;                // -1 while the key sounds nothing: a setting key, or a note already ended
        double upSinceMs = -1.0; // when the key was first found up; -1 while it is down
    };

    static constexpr int velocityLevels[] { 20, 40, 60, 80, 100, 120, 127 };
    static constexpr int defaultVelocityIndex = 4;

    void endNotes();
    void forget (int index);

    MidiSink sink;
    juce::Array<HeldKey> held;
    int octave = 0;
    int velocityIndex = defaultVelocityIndex;
};
