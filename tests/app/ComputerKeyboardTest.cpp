// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include "app/ComputerKeyboard.h"

#include <set>

namespace
{
/** The keyboard with a record of the MIDI it sent, of the keys the system reports down and of the
    time, which the test presses, releases and moves on as a player and the clock would. */
struct KeyboardRig
{
    std::vector<juce::MidiMessage> sent;
    std::set<int> down;
    double nowMs = 1000.0;
    ComputerKeyboard keyboard { [this] (const juce::MidiMessage& m) { sent.push_back (m); } };

    /** What the keyboard learns of the keys on every key event and on the application's timer. */
    void look()
    {
        keyboard.releaseKeysNotDown ([this] (int code) { return down.count (code) > 0; }, nowMs);
    }

    void wait (double ms)
    {
        nowMs += ms;
        look();
    }

    ComputerKeyboard::Use press (int keyCode, juce::ModifierKeys modifiers = {})
    {
        down.insert (keyCode);
        return keyboard.keyPressed (juce::KeyPress (keyCode, modifiers, (juce::juce_wchar) keyCode), nowMs);
    }

    /** What the system sends while a key is held: the same key again. */
    ComputerKeyboard::Use repeat (int keyCode) { return keyboard.keyPressed (juce::KeyPress (keyCode), nowMs); }

    /** Lets the key go and waits until its release counts. */
    void release (int keyCode)
    {
        down.erase (keyCode);
        look();
        wait (ComputerKeyboard::releaseGraceMs);
    }

    /** Takes the messages sent since the last call, as "on 60 v100" and "off 60". */
    std::vector<std::string> take()
    {
        std::vector<std::string> result;
        for (const auto& m : sent)
        {
            EXPECT_EQ (m.getChannel(), 1);
            if (m.isNoteOn())
                result.push_back ("on " + std::to_string (m.getNoteNumber()) + " v" +
                                  std::to_string (m.getVelocity()));
            else if (m.isNoteOff())
                result.push_back ("off " + std::to_string (m.getNoteNumber()));
            else
                result.push_back ("other");
        }
        sent.clear();
        return result;
    }
};

using Messages = std::vector<std::string>;
} // namespace

TEST (ComputerKeyboard, TheRowPlaysCToTheEAnOctaveAndAThirdAboveFromMiddleC)
{
    const std::string row = "AWSEDFTGYHUJKOLP;";
    for (size_t i = 0; i < row.size(); ++i)
    {
        SCOPED_TRACE (row.substr (i, 1));
        KeyboardRig rig;
        const auto note = 60 + (int) i;
        EXPECT_EQ (rig.press (row[i]), ComputerKeyboard::Use::note);
        rig.release (row[i]);
        EXPECT_EQ (rig.take(),
                   (Messages { "on " + std::to_string (note) + " v100", "off " + std::to_string (note) }));
    }
}

TEST (ComputerKeyboard, LettersPlayInEitherCaseAndOtherKeysAreLeftAlone)
{
    KeyboardRig rig;
    EXPECT_EQ (rig.press ('a'), ComputerKeyboard::Use::note);
    rig.release ('a');
    EXPECT_EQ (rig.take(), (Messages { "on 60 v100", "off 60" }));

    for (const int key : { (int) 'Q', (int) 'B', (int) 'I', (int) '1', (int) ':', (int) ' ',
                           juce::KeyPress::escapeKey, juce::KeyPress::returnKey, juce::KeyPress::tabKey,
                           juce::KeyPress::leftKey, juce::KeyPress::F4Key })
    {
        SCOPED_TRACE (key);
        EXPECT_EQ (rig.press (key), ComputerKeyboard::Use::none);
    }
    EXPECT_TRUE (rig.take().empty());
}

TEST (ComputerKeyboard, ShortcutsWithCtrlAltOrCommandAreNotTaken)
{
    for (const auto modifier : { juce::ModifierKeys::ctrlModifier, juce::ModifierKeys::altModifier,
                                 juce::ModifierKeys::commandModifier })
    {
        SCOPED_TRACE (modifier);
        KeyboardRig rig;
        for (const int key : { 'A', 'Z', 'X', 'C', 'V' })
            EXPECT_EQ (rig.press (key, juce::ModifierKeys (modifier)), ComputerKeyboard::Use::none);
        EXPECT_TRUE (rig.take().empty());
        EXPECT_EQ (rig.keyboard.octaveShift(), 0);
        EXPECT_EQ (rig.keyboard.velocity(), 100);
        EXPECT_FALSE (rig.keyboard.isHoldingKeys());
    }

    KeyboardRig rig;
    EXPECT_EQ (rig.press ('A', juce::ModifierKeys::shiftModifier), ComputerKeyboard::Use::note);
    EXPECT_EQ (rig.take(), (Messages { "on 60 v100" }));
}

TEST (ComputerKeyboard, AutoRepeatNeverStartsAHeldNoteAgain)
{
    KeyboardRig rig;
    rig.press ('A');
    rig.press ('G');
    for (int i = 0; i < 30; ++i)
    {
        // On X11 each repeat lets the key go for an instant first, and the framework does not
        // always hide that release; the repeat's press follows within a millisecond or so.
        if (i % 3 == 0)
        {
            rig.down.erase ('G');
            rig.wait (0.0);
            rig.wait (ComputerKeyboard::releaseGraceMs * 0.5);
            EXPECT_TRUE (rig.keyboard.isReleasePending());
            rig.down.insert ('G');
        }
        EXPECT_EQ (rig.repeat ('G'), ComputerKeyboard::Use::note);
        rig.wait (40.0);
        EXPECT_FALSE (rig.keyboard.isReleasePending());
    }
    EXPECT_EQ (rig.take(), (Messages { "on 60 v100", "on 67 v100" }));

    rig.release ('G');
    EXPECT_EQ (rig.take(), (Messages { "off 67" }));
    rig.release ('A');
    EXPECT_EQ (rig.take(), (Messages { "off 60" }));

    // Pressed afresh, it plays again.
    rig.press ('A');
    EXPECT_EQ (rig.take(), (Messages { "on 60 v100" }));
}

TEST (ComputerKeyboard, ALetGoKeyEndsItsNoteOnceItHasStayedUpForTheGrace)
{
    KeyboardRig rig;
    rig.press ('A');
    rig.press ('S');
    rig.take();

    rig.down.erase ('A');
    rig.look();
    EXPECT_TRUE (rig.keyboard.isReleasePending());
    rig.wait (ComputerKeyboard::releaseGraceMs - 1.0);
    EXPECT_TRUE (rig.take().empty());
    rig.wait (1.0);
    EXPECT_EQ (rig.take(), (Messages { "off 60" }));
    EXPECT_FALSE (rig.keyboard.isReleasePending());

    // A key found down again within the grace, even with no press sent, was never let go.
    rig.down.erase ('S');
    rig.wait (ComputerKeyboard::releaseGraceMs - 1.0);
    rig.down.insert ('S');
    rig.wait (1.0);
    rig.wait (ComputerKeyboard::releaseGraceMs);
    EXPECT_TRUE (rig.take().empty());
    EXPECT_TRUE (rig.keyboard.isHoldingKeys());
}

TEST (ComputerKeyboard, AKeyPressedAgainAfterTheGraceIsANewPressThoughNoCheckRanBetween)
{
    // The message thread was busy: the release was seen, the timer's check came too late, and the
    // next press of the same key arrives first. A note plays again; a velocity key steps again.
    KeyboardRig rig;
    rig.press ('A');
    rig.press ('V');
    rig.down.erase ('A');
    rig.down.erase ('V');
    rig.look();
    rig.nowMs += ComputerKeyboard::releaseGraceMs;

    EXPECT_EQ (rig.press ('A'), ComputerKeyboard::Use::note);
    EXPECT_EQ (rig.take(), (Messages { "on 60 v100", "off 60", "on 60 v120" }));
    EXPECT_EQ (rig.press ('V'), ComputerKeyboard::Use::setting);
    EXPECT_EQ (rig.keyboard.velocity(), 127);

    // Within the grace it is still the same press, sent again.
    rig.down.erase ('V');
    rig.look();
    rig.nowMs += ComputerKeyboard::releaseGraceMs - 1.0;
    EXPECT_EQ (rig.press ('V'), ComputerKeyboard::Use::note);
    EXPECT_EQ (rig.keyboard.velocity(), 127);
}

TEST (ComputerKeyboard, OctaveKeysMoveTheRowTwoOctavesAtMostEachWay)
{
    struct Case
    {
        const char* presses;
        int shift;
        int noteOfA;
        const char* shown;
    };
    const Case cases[] {
        { "", 0, 60, "octave 0 (A = C4), velocity 100" },
        { "X", 1, 72, "octave +1 (A = C5), velocity 100" },
        { "XX", 2, 84, "octave +2 (A = C6), velocity 100" },
        { "XXXXX", 2, 84, "octave +2 (A = C6), velocity 100" },
        { "Z", -1, 48, "octave -1 (A = C3), velocity 100" },
        { "ZZZZZ", -2, 36, "octave -2 (A = C2), velocity 100" },
        { "ZZZZZX", -1, 48, "octave -1 (A = C3), velocity 100" },
        { "XXXXXZZ", 0, 60, "octave 0 (A = C4), velocity 100" },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.presses);
        KeyboardRig rig;
        for (const auto* key = c.presses; *key != 0; ++key)
        {
            EXPECT_EQ (rig.press (*key), ComputerKeyboard::Use::setting);
            rig.release (*key);
        }
        EXPECT_EQ (rig.keyboard.octaveShift(), c.shift);
        EXPECT_EQ (rig.keyboard.describe(), c.shown);
        rig.press ('A');
        rig.press (';');
        EXPECT_EQ (rig.take(), (Messages { "on " + std::to_string (c.noteOfA) + " v100",
                                           "on " + std::to_string (c.noteOfA + 16) + " v100" }));
    }
}

TEST (ComputerKeyboard, VelocityKeysStepBetween20And127)
{
    struct Case
    {
        const char* presses;
        int velocity;
    };
    const Case cases[] {
        { "", 100 },    { "V", 120 },      { "VV", 127 },      { "VVVVV", 127 }, { "C", 80 },
        { "CCCC", 20 }, { "CCCCCCC", 20 }, { "CCCCCCCV", 40 }, { "VVVVC", 120 },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.presses);
        KeyboardRig rig;
        for (const auto* key = c.presses; *key != 0; ++key)
        {
            EXPECT_EQ (rig.press (*key), ComputerKeyboard::Use::setting);
            rig.release (*key);
        }
        EXPECT_EQ (rig.keyboard.velocity(), c.velocity);
        EXPECT_TRUE (rig.keyboard.describe().endsWith ("velocity " + juce::String (c.velocity)));
        rig.press ('D');
        EXPECT_EQ (rig.take(), (Messages { "on 64 v" + std::to_string (c.velocity) }));
    }
}

TEST (ComputerKeyboard, SettingKeysActOncePerPressHoweverLongTheyAreHeld)
{
    KeyboardRig rig;
    EXPECT_EQ (rig.press ('X'), ComputerKeyboard::Use::setting);
    EXPECT_EQ (rig.press ('V'), ComputerKeyboard::Use::setting);
    for (int i = 0; i < 10; ++i)
    {
        EXPECT_EQ (rig.repeat ('X'), ComputerKeyboard::Use::note);
        EXPECT_EQ (rig.repeat ('V'), ComputerKeyboard::Use::note);
    }
    EXPECT_EQ (rig.keyboard.octaveShift(), 1);
    EXPECT_EQ (rig.keyboard.velocity(), 120);

    rig.release ('X');
    rig.release ('V');
    EXPECT_EQ (rig.press ('X'), ComputerKeyboard::Use::setting);
    EXPECT_EQ (rig.keyboard.octaveShift(), 2);
    EXPECT_TRUE (rig.take().empty());
}

TEST (ComputerKeyboard, AnOctaveChangeEndsTheHeldNotesAndTheirKeysStaySilentUntilPressedAgain)
{
    KeyboardRig rig;
    rig.press ('A');
    rig.press ('E');
    rig.press ('G');
    EXPECT_EQ (rig.take(), (Messages { "on 60 v100", "on 63 v100", "on 67 v100" }));

    rig.press ('X');
    auto ended = rig.take();
    std::sort (ended.begin(), ended.end());
    EXPECT_EQ (ended, (Messages { "off 60", "off 63", "off 67" }));
    EXPECT_TRUE (rig.keyboard.isHoldingKeys());

    // The held keys keep repeating and are let go one by one: nothing more is sent for them.
    rig.repeat ('G');
    rig.release ('X');
    rig.release ('A');
    rig.repeat ('G');
    rig.release ('E');
    rig.release ('G');
    EXPECT_TRUE (rig.take().empty());
    EXPECT_FALSE (rig.keyboard.isHoldingKeys());

    rig.press ('A');
    rig.release ('A');
    EXPECT_EQ (rig.take(), (Messages { "on 72 v100", "off 72" }));
}

TEST (ComputerKeyboard, AnOctaveKeyAtTheLimitLeavesTheNotesSounding)
{
    KeyboardRig rig;
    rig.press ('X');
    rig.release ('X');
    rig.press ('X');
    rig.release ('X');
    rig.press ('A');
    EXPECT_EQ (rig.press ('X'), ComputerKeyboard::Use::setting);
    rig.release ('X');
    EXPECT_EQ (rig.take(), (Messages { "on 84 v100" }));
    rig.release ('A');
    EXPECT_EQ (rig.take(), (Messages { "off 84" }));
}

TEST (ComputerKeyboard, AVelocityChangeKeepsTheHeldNotesAndTheirNoteOffs)
{
    KeyboardRig rig;
    rig.press ('A');
    rig.press ('V');
    rig.press ('S');
    rig.release ('A');
    rig.release ('S');
    EXPECT_EQ (rig.take(), (Messages { "on 60 v100", "on 62 v120", "off 60", "off 62" }));
}

TEST (ComputerKeyboard, ReleaseAllEndsEveryNoteOnceAndForgetsTheKeys)
{
    KeyboardRig rig;
    for (const int key : { 'A', 'W', 'K', ';' })
        rig.press (key);
    EXPECT_EQ (rig.take(), (Messages { "on 60 v100", "on 61 v100", "on 72 v100", "on 76 v100" }));

    // The window lost the keyboard while the keys were held.
    rig.keyboard.releaseAll();
    EXPECT_EQ (rig.take(), (Messages { "off 60", "off 61", "off 72", "off 76" }));
    EXPECT_FALSE (rig.keyboard.isHoldingKeys());

    // Their releases, if the window sees them after all, send nothing more; nor does another
    // release of everything.
    for (const int key : { 'A', 'W', 'K' })
        rig.release (key);
    rig.keyboard.releaseAll();
    EXPECT_TRUE (rig.take().empty());

    // A key still held when the window has the keyboard again plays as a fresh press.
    EXPECT_EQ (rig.repeat (';'), ComputerKeyboard::Use::note);
    rig.release (';');
    EXPECT_EQ (rig.take(), (Messages { "on 76 v100", "off 76" }));
}

TEST (ComputerKeyboard, ReleaseAllSendsNothingForKeysAnOctaveChangeSilenced)
{
    KeyboardRig rig;
    rig.press ('A');
    rig.press ('Z');
    rig.press ('H');
    EXPECT_EQ (rig.take(), (Messages { "on 60 v100", "off 60", "on 57 v100" }));
    rig.keyboard.releaseAll();
    EXPECT_EQ (rig.take(), (Messages { "off 57" }));
}

TEST (ComputerKeyboard, EveryNoteOnIsMatchedByOneNoteOffWhateverThePlayerDoes)
{
    // Random presses, repeats, releases, octave and velocity changes and focus losses: never more
    // notes sound than keys are held, no note starts while it sounds, and none ends twice.
    const std::string keys = "AWSEDFTGYHUJKOLP;ZXCV";
    juce::Random random (15);
    KeyboardRig rig;
    std::multiset<int> sounding;
    for (int step = 0; step < 20000; ++step)
    {
        const auto key = (int) keys[(size_t) random.nextInt ((int) keys.size())];
        switch (random.nextInt (12))
        {
            case 0:
            case 1:
            case 2:
            case 3:
                rig.press (key);
                break;
            case 4:
            case 5:
                if (rig.down.count (key) > 0)
                    rig.repeat (key);
                break;
            case 6:
            case 7:
            case 8:
                rig.release (key);
                break;
            case 9:
                // An auto-repeat whose release the framework did not hide: nothing changes.
                if (rig.down.count (key) > 0)
                {
                    rig.down.erase (key);
                    rig.wait (0.0);
                    rig.wait (random.nextDouble() * ComputerKeyboard::releaseGraceMs * 0.9);
                    rig.down.insert (key);
                    rig.repeat (key);
                    ASSERT_TRUE (rig.sent.empty());
                }
                break;
            case 10:
                rig.wait (random.nextDouble() * 100.0);
                break;
            default:
                if (random.nextInt (20) == 0)
                {
                    rig.keyboard.releaseAll();
                    rig.down.clear();
                }
                break;
        }
        for (const auto& m : rig.sent)
        {
            if (m.isNoteOn())
            {
                ASSERT_EQ (sounding.count (m.getNoteNumber()), 0u)
                    << "note " << m.getNoteNumber() << " started twice";
                sounding.insert (m.getNoteNumber());
            }
            else
            {
                ASSERT_EQ (sounding.count (m.getNoteNumber()), 1u)
                    << "note " << m.getNoteNumber() << " ended twice";
                sounding.erase (m.getNoteNumber());
            }
        }
        rig.sent.clear();
        ASSERT_LE (sounding.size(), rig.down.size());
    }
    rig.keyboard.releaseAll();
    for (const auto& m : rig.sent)
        sounding.erase (m.getNoteNumber());
    EXPECT_TRUE (sounding.empty());
}
