/*
 * Keeps presets as files in one folder, the file name being the preset's name made usable. Nothing
 * is cached: each operation works on the folder as it is at that moment. Saving, reading, renaming
 * and removing return an empty string on success and otherwise a message to show.
 */
#include "PresetLibrary.h"

#include "state/SessionState.h"

juce::File PresetLibrary::defaultFolder()
{
#if JUCE_WINDOWS
    return juce::File::getSpecialLocation (juce::File::userApplicationDataDirectory)
        .getChildFile ("Nolvar/Presets");
#else
    const auto dataHome = juce::SystemStats::getEnvironmentVariable ("XDG_DATA_HOME", {});
    // An unset or relative XDG_DATA_HOME falls back to .local/share in the home folder, as the XDG
    // base directory rules ask.
    const auto base =
        juce::File::isAbsolutePath (dataHome)
            ? juce::File (dataHome)
            : juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile (".local/share");
    return base.getChildFile ("Nolvar/Presets");
#endif
}

PresetLibrary::PresetLibrary (juce::File presetFolder)
    : folder (std::move (presetFolder))
{
}

juce::String PresetLibrary::usableName (const juce::String& name)
{
    return SessionState::usablePresetName (name);
}

juce::File PresetLibrary::fileFor (const juce::String& name) const
{
    // save and rename pass in names already made usable, so usableName must leave such a name
    // unchanged.
    return folder.getChildFile (usableName (name) + extension);
}

juce::StringArray PresetLibrary::names() const
{
    juce::StringArray list;
    for (const auto& file :
         folder.findChildFiles (juce::File::findFiles, false, juce::String ("*") + extension))
        list.add (file.getFileNameWithoutExtension());
    // Natural order puts "Oboe 2" before "Oboe 10".
    list.sortNatural();
    return list;
}

juce::String PresetLibrary::save (const juce::String& name, const juce::String& stateText) const
{
    const auto usable = usableName (name);
    if (usable.isEmpty())
        return "a preset needs a name";
    if (! folder.createDirectory())
        return "cannot create " + folder.getFullPathName();
    // Written beside the target and moved into place only when complete.
    juce::TemporaryFile temporary (fileFor (usable));
    // If either step fails, a preset already saved under this name keeps its old content.
    if (! temporary.getFile().replaceWithText (stateText, false, false, "\n") ||
        ! temporary.overwriteTargetFileWithTemporary())
        return "cannot write " + fileFor (usable).getFullPathName();
    return {};
}

juce::String PresetLibrary::read (const juce::String& name, juce::String& stateText) const
{
    const auto file = fileFor (name);
    if (! file.existsAsFile())
        return "there is no preset \"" + name + "\"";
    // Checked before loading, so an oversized file is not read into memory.
    if (file.getSize() > (juce::int64) SessionState::largestTextBytes)
        return file.getFileName() + " is too large for a preset";
    juce::MemoryBlock bytes;
    if (! file.loadFileAsData (bytes))
        return "cannot read " + file.getFullPathName();
    const auto problem = SessionState::textFromBytes (bytes.getData(), bytes.getSize(), stateText);
    return problem.isEmpty() ? problem : file.getFileName() + ": " + problem;
}

juce::String PresetLibrary::rename (const juce::String& name, const juce::String& newName) const
{
    const auto usable = usableName (newName);
    if (usable.isEmpty())
        return "a preset needs a name";
    const auto from = fileFor (name), to = fileFor (usable);
    if (! from.existsAsFile())
        return "there is no preset \"" + name + "\"";
    // The second test lets a preset be renamed to its own name. Where JUCE compares paths without
    // case, as on Windows, it also lets "oboe" become "Oboe".
    if (to.exists() && to != from)
        return "a preset named \"" + usable + "\" already exists";
    return from.moveFileTo (to) ? juce::String() : "cannot rename " + from.getFullPathName();
}

juce::String PresetLibrary::remove (const juce::String& name) const
{
    const auto file = fileFor (name);
    // Needed for the message, since JUCE's deleteFile also reports success when the file does not
    // exist.
    if (! file.existsAsFile())
        return "there is no preset \"" + name + "\"";
    return file.deleteFile() ? juce::String() : "cannot delete " + file.getFullPathName();
}
