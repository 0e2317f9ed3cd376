// SPDX-License-Identifier: AGPL-3.0-or-later
// surla-snapshot OUT_DIR [--idle] [--scale N]: paints the editor of a processor without opening a
// window and writes one PNG per tab (oscillators.png, filter.png, envelope.png, master.png,
// patches.png), 1140 x 661 or, with --scale N, painted at N device pixels per editor pixel as on a
// high-density display (2280 x 1322 at 2). Unless --idle is given, a chord is played first so that
// the status widgets and the wave display have something to show.

#include <cstdio>

#include "ui/PluginEditor.h"

namespace
{
const char* const fileNames[] { "oscillators.png", "filter.png", "envelope.png", "master.png", "patches.png" };

void playChord (SurlaAudioProcessor& processor, SurlaAudioProcessorEditor& editor)
{
    constexpr int blockSize = 512;
    juce::AudioBuffer<float> buffer (2, blockSize);
    juce::MidiBuffer midi;
    for (auto note : { 48, 55, 60, 64, 67 })
        midi.addEvent (juce::MidiMessage::noteOn (1, note, (juce::uint8) 100), 0);

    // About half a second of sound, with an editor tick after every block as the timer would.
    for (int block = 0; block < 48; ++block)
    {
        processor.processBlock (buffer, midi);
        midi.clear();
        editor.timerCallback();
    }
}
} // namespace

int main (int argc, char** argv)
{
    auto idle = false;
    auto scale = 1.0f;
    auto usable = argc >= 2 && ! juce::String (argv[1]).startsWith ("-");
    for (int i = 2; usable && i < argc; ++i)
    {
        const juce::String arg (argv[i]);
        if (arg == "--idle")
        {
            idle = true;
        }
        else if (arg == "--scale" && i + 1 < argc)
        {
            const juce::String value (argv[++i]);
            scale = value.getFloatValue();
            usable = value.containsOnly ("0123456789.") && scale >= 0.25f && scale <= 8.0f;
        }
        else
        {
            usable = false;
        }
    }

    if (! usable)
    {
        std::fprintf (stderr, "usage: surla-snapshot OUT_DIR [--idle] [--scale N]\n"
                              "  --scale N   device pixels per editor pixel, 0.25 to 8 (default 1)\n");
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    const juce::File folder = juce::File::getCurrentWorkingDirectory().getChildFile (argv[1]);
    if (! folder.createDirectory())
    {
        std::fprintf (stderr, "surla-snapshot: cannot create %s\n", folder.getFullPathName().toRawUTF8());
        return 1;
    }

    SurlaAudioProcessor processor;
    processor.setRandomSeed (1);
    processor.prepareToPlay (48000.0, 512);

    SurlaAudioProcessorEditor editor (processor);
    editor.stopTimer(); // ticks are driven by hand, so every run paints the same pictures
    if (! idle)
        playChord (processor, editor);

    for (int tab = 0; tab < SurlaAudioProcessorEditor::kNumTabs; ++tab)
    {
        editor.tabs.buttons[tab]->onClick();
        const auto image = editor.createComponentSnapshot (editor.getLocalBounds(), true, scale);
        const auto file = folder.getChildFile (fileNames[tab]);
        file.deleteFile();
        juce::FileOutputStream out (file);
        if (! out.openedOk() || ! juce::PNGImageFormat().writeImageToStream (image, out))
        {
            std::fprintf (stderr, "surla-snapshot: cannot write %s\n", file.getFullPathName().toRawUTF8());
            return 1;
        }
        std::printf ("%s\n", file.getFullPathName().toRawUTF8());
    }
    return 0;
}
