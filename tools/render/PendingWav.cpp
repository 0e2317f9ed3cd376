// SPDX-License-Identifier: AGPL-3.0-or-later
#include "PendingWav.h"

#include <filesystem>

#include "Messages.h"

// Writes a WAV under a temporary name and puts it in place at the end. open() must succeed first,
// since write() and commit() use the writer and stream it sets; commit() comes last and closes
// both. A failure at any step comes back as a message that starts with name, which stays as first
// described even when open() moves target to the file behind a link.
PendingWav::PendingWav (const juce::File& destination)
    : target (destination)
    , name (Messages::describe (destination))
{
}

juce::Result PendingWav::open (double sampleRate, int bitsPerSample)
{
    // The rename that finishes the file would replace a device or a pipe (/dev/null, say) and
    // would put a plain file where a link was: write only to regular files, through links.
    std::error_code error;
    const auto path = std::filesystem::path (target.getFullPathName().toStdString());
    const auto status = std::filesystem::status (path, error);

    // status() follows links and symlink_status() does not, so a link whose far end is missing
    // passes the first test and fails the second.
    if (std::filesystem::is_symlink (std::filesystem::symlink_status (path, error)) &&
        ! std::filesystem::exists (status))
        return juce::Result::fail ("cannot write " + name + ": it is a link to nothing");

    if (std::filesystem::is_directory (status))
        return juce::Result::fail ("cannot write " + name + ": it is a folder");

    if (std::filesystem::exists (status))
    {
        if (! std::filesystem::is_regular_file (status))
            return juce::Result::fail ("cannot write " + name + ": it is not a regular file");

        // The temporary file must lie beside the real file, and the rename must replace that file,
        // not the link to it.
        const auto resolved = std::filesystem::canonical (path, error);
        if (error)
            return juce::Result::fail ("cannot write " + name + ": " + juce::String (error.message()));

        target = juce::File (juce::String (resolved.string()));
    }

    const auto folder = target.getParentDirectory();
    if (! folder.isDirectory())
        return juce::Result::fail ("cannot write " + name + ": " + Messages::describe (folder) +
                                   (folder.exists() ? " is not a folder" : " does not exist"));

    temporary = std::make_unique<juce::TemporaryFile> (target, juce::TemporaryFile::useHiddenFile);

    auto fileStream = std::make_unique<juce::FileOutputStream> (temporary->getFile());
    if (fileStream->failedToOpen())
        return juce::Result::fail ("cannot write " + name + ": " + fileStream->getStatus().getErrorMessage());

    stream = fileStream.get();
    juce::WavAudioFormat wav;
    // On failure createWriterFor() leaves the stream with the caller, so fileStream keeps it until
    // a writer exists.
    writer.reset (
        wav.createWriterFor (fileStream.get(), sampleRate, (unsigned int) numChannels, bitsPerSample, {}, 0));
    if (writer == nullptr)
        return juce::Result::fail ("cannot write " + name + ": no WAV writer for this format");

    fileStream.release(); // the writer owns it now
    return juce::Result::ok();
}

juce::Result PendingWav::write (const juce::AudioBuffer<float>& audio)
{
    if (! writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples()) ||
        ! stream->getStatus().wasOk())
        return failedWrite();

    return juce::Result::ok();
}

juce::Result PendingWav::commit()
{
    // Flushed and checked while the writer still owns the stream; after the reset below, stream
    // points to a destroyed object.
    if (! writer->flush() || ! stream->getStatus().wasOk())
        return failedWrite();

    writer.reset(); // closes the file with its final header

    if (! temporary->overwriteTargetFileWithTemporary())
        return juce::Result::fail ("cannot write " + name + ": renaming the finished file failed");

    return juce::Result::ok();
}

juce::Result PendingWav::failedWrite() const
{
    // The stream may hold no error when only the writer refused.
    auto reason = stream->getStatus().getErrorMessage();
    if (reason.isEmpty())
        reason = "writing failed";

    return juce::Result::fail ("cannot write " + name + ": " + reason);
}
