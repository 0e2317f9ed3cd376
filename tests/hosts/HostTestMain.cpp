// SPDX-License-Identifier: AGPL-3.0-or-later
#include <cstdlib>
#include <string>

#include <gtest/gtest.h>
#include <juce_audio_processors/juce_audio_processors.h>

int main (int argc, char** argv)
{
    // A private HOME: the LV2 scanner also reads ~/.lv2, where an installed copy of the plug-in
    // with the same URI would stand in for the bundle under test.
    char folder[] = "/tmp/surla-host-tests-XXXXXX";
    if (mkdtemp (folder) != nullptr)
        setenv ("HOME", folder, 1);

    int result = 0;
    {
        juce::ScopedJuceInitialiser_GUI juce;
        ::testing::InitGoogleTest (&argc, argv);
        result = RUN_ALL_TESTS();
    }

    juce::File (folder).deleteRecursively();
    return result;
}
