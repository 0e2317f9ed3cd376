// SPDX-License-Identifier: AGPL-3.0-or-later
#include <gtest/gtest.h>

#include "app/MidiInputCheck.h"
#include "app/SettingsOptions.h"

namespace
{
/** A settings file with the application's options, in a folder of the test's own. */
struct SettingsFolder
{
    // Supplies only a unique path, which the constructor turns into a folder.
    juce::TemporaryFile folder;
    juce::File file;

    SettingsFolder()
    {
        folder.getFile().createDirectory();
        file = folder.getFile().getChildFile ("Surla.settings");
    }

    // Runs before the members are destroyed, so the folder and its contents are gone by the time
    // TemporaryFile tries to delete its path, which would fail on a folder with files in it.
    ~SettingsFolder() { folder.getFile().deleteRecursively(); }

    // Each call builds a new PropertiesFile that loads from disk, so opening again shows what was
    // really saved, as a restart would.
    std::unique_ptr<juce::PropertiesFile> open() const
    {
        return std::make_unique<juce::PropertiesFile> (file, SurlaSettings::options());
    }
};
} // namespace

TEST (SettingsOptions, AreTheOptionsTable)
{
    const auto options = SurlaSettings::options();
    // The name, suffix, folder and format decide where and how the file is found. A change to any
    // of them can leave a user's existing settings unread.
    EXPECT_EQ (options.applicationName, "Surla");
    EXPECT_EQ (options.filenameSuffix, ".settings");
    EXPECT_EQ (options.folderName, "");
    EXPECT_EQ (options.osxLibrarySubFolder, "Application Support");
    EXPECT_FALSE (options.commonToAllUsers);
    EXPECT_FALSE (options.ignoreCaseOfKeyNames);
    EXPECT_FALSE (options.doNotSave);
    EXPECT_EQ (options.millisecondsBeforeSaving, 3000);
    EXPECT_EQ (options.storageFormat, juce::PropertiesFile::storeAsXML);
    EXPECT_EQ (options.processLock, nullptr);
}

#if JUCE_LINUX
TEST (SettingsOptions, NameTheUserFileSurlaSettingsInTheHiddenSurlaFolderOfHome)
{
    // With folderName empty, JUCE on Linux uses the application name with a dot in front as the
    // folder.
    EXPECT_EQ (SurlaSettings::options().getDefaultFile(),
               juce::File ("~").getChildFile (".Surla").getChildFile ("Surla.settings"));
}
#endif

TEST (SettingsOptions, KeyNamesKeepTheirCase)
{
    SettingsFolder folder;
    auto settings = folder.open();
    // Written through the constant and read back below by its literal spelling, which pins the key
    // name that existing files contain.
    settings->setValue (MidiInputCheck::settingsKey, "24-0");
    EXPECT_FALSE (settings->containsKey ("knownmidiinputs"));
    EXPECT_EQ (settings->getValue ("knownMidiInputs"), "24-0");
}

TEST (SettingsOptions, KnownInputsAreWrittenAsOneXmlValueWithALineFeedBetweenIdentifiers)
{
    SettingsFolder folder;
    {
        // The inner scope closes this settings object before the file is read back and reopened.
        auto settings = folder.open();
        MidiInputCheck check ([]
                              {
                                  juce::Array<juce::MidiDeviceInfo> devices;
                                  devices.add ({ "Keystation 49", "24-0" });
                                  devices.add ({ "Pad Controller", "20-0" });
                                  return devices;
                              });
        check.restore (*settings);
        // The enabling callback does nothing, since only the stored value matters here.
        check.check (*settings, [] (const juce::String&) {});
        // Saves at once instead of waiting for the 3000 ms delay set in the options.
        EXPECT_TRUE (settings->saveIfNeeded());
    }

    const auto text = folder.file.loadFileAsString();
    EXPECT_TRUE (text.startsWith ("<?xml")) << text;
    EXPECT_TRUE (text.contains ("<PROPERTIES>")) << text;
    // The line feed must be written as a character reference. An XML parser turns a raw one inside
    // an attribute into a space, which would run the two identifiers together.
    EXPECT_TRUE (text.contains ("<VALUE name=\"knownMidiInputs\" val=\"24-0&#10;20-0\"/>")) << text;

    auto reopened = folder.open();
    EXPECT_EQ (reopened->getValue (MidiInputCheck::settingsKey), "24-0\n20-0");

    // Reports no devices, so the known inputs can only have come from the file.
    MidiInputCheck restarted ([] { return juce::Array<juce::MidiDeviceInfo>(); });
    restarted.restore (*reopened);
    EXPECT_EQ (restarted.knownInputs(), juce::StringArray ("24-0", "20-0"));
}

TEST (SettingsOptions, ABrokenFileReadsAsEmptySettings)
{
    // An empty file, one cut off in the middle of an attribute, and text that is not XML.
    for (const char* content : { "", "<?xml version=\"1.0\"?>\n<PROPERTIES>\n  <VALUE name=\"knownMi",
                                 "not a settings file at all" })
    {
        SettingsFolder folder;
        // Has to be written before open(), because PropertiesFile loads its file on construction.
        folder.file.replaceWithText (content);
        auto settings = folder.open();
        EXPECT_TRUE (settings->getAllProperties().size() == 0) << content;

        MidiInputCheck check ([] { return juce::Array<juce::MidiDeviceInfo>(); });
        check.restore (*settings);
        // With nothing known, the next check treats every present input as new, just as on a first
        // start.
        EXPECT_TRUE (check.knownInputs().isEmpty());
    }
}
