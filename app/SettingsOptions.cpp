// SPDX-License-Identifier: AGPL-3.0-or-later
#include "app/SettingsOptions.h"

namespace SurlaSettings
{
// The launch pipe's folder and the path in the help text also derive from these options, so
// changing the location moves them too.
juce::PropertiesFile::Options options()
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Surla";
    options.filenameSuffix = ".settings";
    options.folderName = {};
    options.osxLibrarySubFolder = "Application Support";
    options.commonToAllUsers = false;
    options.ignoreCaseOfKeyNames = false;
    options.doNotSave = false;
    // Each change restarts this wait, so a burst is written once; shutdown() saves what is still
    // pending.
    options.millisecondsBeforeSaving = 3000;
    options.storageFormat = juce::PropertiesFile::storeAsXML;
    options.processLock = nullptr;
    return options;
}
} // namespace SurlaSettings
