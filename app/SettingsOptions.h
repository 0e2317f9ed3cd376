// SPDX-License-Identifier: AGPL-3.0-or-later
#pragma once

#include <juce_data_structures/juce_data_structures.h>

/** The storage options of the standalone application's one settings file, "Surla.settings",
    shared by the application and the framework's standalone window. Kept apart from the
    application class so that a test can check them without a window. */
namespace SurlaSettings
{
juce::PropertiesFile::Options options();
}
