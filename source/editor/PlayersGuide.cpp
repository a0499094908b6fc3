/*
 * Looks for the guide through an ordered list of places and hands the first file found to the
 * system's viewer. The list is made once, at construction, but the files are looked for at each
 * opening, so a guide installed meanwhile is found. Either failure, no file or no viewer started,
 * ends in a message box.
 */
#include "PlayersGuide.h"

#include "editor/ProblemBox.h"

juce::Array<juce::File> PlayersGuide::installedPlaces()
{
    juce::Array<juce::File> places;
    auto folder = juce::File::getSpecialLocation (juce::File::currentExecutableFile).getParentDirectory();
    places.add (folder.getChildFile (fileName));
    // Climbs from the binary's folder to the enclosing bundle and adds the place beside it: for
    // /a/N.vst3/Contents/x/N.so that is /a/guide.html. The root folder is its own parent, which
    // ends the loop when there is no bundle.
    for (auto bundle = folder; bundle.getParentDirectory() != bundle; bundle = bundle.getParentDirectory())
        if (bundle.hasFileExtension ("vst3") || bundle.hasFileExtension ("lv2"))
        {
            places.add (bundle.getSiblingFile (fileName));
            break;
        }
#if JUCE_WINDOWS
    // The package's place must stay last, because notFoundMessage names the last entry as where
    // the guide gets installed.
    places.add (juce::File::getSpecialLocation (juce::File::globalApplicationsDirectory)
                    .getChildFile ("Nolvar")
                    .getChildFile (fileName));
#else
    places.add (juce::File (linuxInstalledPath));
#endif
    return places;
}

PlayersGuide::PlayersGuide (juce::Array<juce::File> placesToLook)
    : places (std::move (placesToLook))
{
}

juce::File PlayersGuide::find() const
{
    for (const auto& place : places)
        if (place.existsAsFile())
            return place;
    return {};
}

juce::String PlayersGuide::notFoundMessage() const
{
    return "The player's guide is not installed here. The instrument's package installs it as " +
           places.getLast().getFullPathName() +
           "; the guide's source is docs/guide.md in the instrument's source code.";
}

bool PlayersGuide::startViewer (const juce::File& guide)
{
#if JUCE_LINUX || JUCE_BSD
    // The desktop's opener, given the path as an argument of its own: no shell reads it.
    if (viewer != nullptr)
        viewer->isRunning(); // reaps the last one when it has ended
    // Replacing the object does not end the earlier viewer; juce::ChildProcess leaves its process
    // running when destroyed.
    viewer = std::make_unique<juce::ChildProcess>();
    // The flags of 0 ask for neither output stream, as nothing here reads them.
    return viewer->start (juce::StringArray { "xdg-open", guide.getFullPathName() }, 0);
#else
    return guide.startAsProcess();
#endif
}

void PlayersGuide::open (juce::Component& near)
{
    const auto guide = find();
    // An empty File is how find reports that no place has the guide.
    if (guide == juce::File())
        showProblemBox (near, "Player's guide", notFoundMessage());
    else if (! startViewer (guide))
        showProblemBox (near, "Player's guide",
                        "The player's guide is " + guide.getFullPathName() +
                            ", but no program to show it could be started. Open it in a web browser.");
}
