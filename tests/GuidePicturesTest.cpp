/*
 * Draws three pictures in memory, then either writes them out for the guide or compares them with
 * the committed PNGs. windowPicture plays a note through a new processor, opens its editor, takes
 * a snapshot and puts numbered discs at places read from the editor's layout; its developer
 * variant also needs the WAV that writeReference makes first. keyswitchChart needs no window and
 * paints its keys from the control_help table. The test saves each picture to its output folder,
 * and to the folder named by the environment variable if that exists; it compares pixels only when
 * the variable is not set.
 */
#include "editor/ControlHelp.h"
#include "editor/NolvarEditor.h"
#include "editor/Palette.h"
#include "helpers/EditorInspection.h"
#include "helpers/ProcessorHarness.h"
#include "presets/FactoryPresets.h"

#include <gtest/gtest.h>

#include <cmath>

// The player's guide's pictures, drawn from the real window: the committed ones must be what this
// draws now. scripts/make-guide-pictures runs it with NOLVAR_GUIDE_PICTURES naming the folder to
// write them into instead.
#if ! JUCE_WINDOWS // the pictures are drawn with the Linux build's fonts
namespace
{
// The centre is in picture pixels, which are also editor coordinates, because the snapshot covers
// the editor's local bounds at its default scale of 1.
struct Marker
{
    int number;
    juce::Point<int> centre;
};

// A numbered disc over a picture, as the guide's list below the picture names them.
void drawMarkers (juce::Image& picture, const std::vector<Marker>& markers)
{
    juce::Graphics g (picture);
    for (const auto& marker : markers)
    {
        // The disc has a radius of 12 and its dark rim reaches 14. The rim is painted first as a
        // larger ellipse, so the yellow disc must follow it or be covered. The offsets in the
        // helpers below rely on that 14.
        const auto disc = juce::Rectangle<float> (24.0f, 24.0f).withCentre (marker.centre.toFloat());
        g.setColour (juce::Colours::black.withAlpha (0.6f));
        g.fillEllipse (disc.expanded (2.0f));
        g.setColour (juce::Colour (0xffffd54f));
        g.fillEllipse (disc);
        g.setColour (juce::Colours::black);
        g.setFont (makeFont (15.0f, true));
        g.drawText (juce::String (marker.number), disc, juce::Justification::centred, false);
    }
}

// With the rim's radius of 14, the disc touches the area's top edge and stays 2 pixels inside its
// right edge.
juce::Point<int> insideTopRight (juce::Rectangle<int> area)
{
    return { area.getRight() - 16, area.getY() + 14 };
}

// The rim's 14 pixels leave a gap of 2 between the disc and the area, here and in leftOf.
juce::Point<int> rightOf (juce::Rectangle<int> area)
{
    return { area.getRight() + 16, area.getCentreY() };
}

juce::Point<int> leftOf (juce::Rectangle<int> area)
{
    return { area.getX() - 16, area.getCentreY() };
}

// A reference recording with the instrument's own colour, so that the spectrum shows two curves.
juce::File writeReference (const juce::File& folder)
{
    const double rate = 48000.0;
    // Three seconds of mono, 144000 samples, more than the 32768 that windowPicture reads back.
    juce::AudioBuffer<float> audio (1, (int) (3.0 * rate));
    for (int i = 0; i < audio.getNumSamples(); ++i)
    {
        double sample = 0.0;
        // Amplitudes fall as 1 / partial, but the second partial is divided by 0.7 instead of 1.3,
        // so it comes out at 0.71 against 0.77 for the first and 0.26 for the third. The highest
        // partial, 12 * 392 = 4704 Hz, is far below half the sample rate, so nothing aliases. Even
        // with all partials at their peak the scaled sum stays near 0.22, so it cannot clip.
        for (int partial = 1; partial <= 12; ++partial)
            sample += std::sin (juce::MathConstants<double>::twoPi * 392.0 * partial * i / rate) /
                      (partial * (partial == 2 ? 0.7 : 1.3));
        audio.setSample (0, i, (float) (0.08 * sample));
    }
    const auto file = folder.getChildFile ("oboe-phrase.wav");
    // The writer takes over the released stream and completes the WAV header when it is destroyed.
    // That happens as this function returns, so the caller gets a finished file.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

juce::Image windowPicture (bool developer, const juce::File& reference)
{
    NolvarProcessor p;
    // The program is found by name, so the order of the factory programs does not matter. If no
    // name matches, the initial program stays.
    for (int program = 0; program < p.getNumPrograms(); ++program)
        if (p.getProgramName (program) == "Recorded Oboe")
            p.setCurrentProgram (program);
    p.prepareToPlay (48000.0, 512);
    // One second of audio with a note-on and no note-off, so the note is still held when the
    // window opens.
    renderProcessor (p, 48000, 512, { { 0, noteOn (67) } });
    auto editor = openEditor (p, developer);
    auto& e = *editor;
    if (developer)
    {
        // The file goes in through the editor's own drop handler, as if a person had dropped it on
        // the window.
        e.filesDropped ({ reference.getFullPathName() }, 0, 0);
        juce::AudioFormatManager formats;
        formats.registerBasicFormats();
        std::unique_ptr<juce::AudioFormatReader> reader (formats.createReaderFor (reference));
        juce::AudioBuffer<float> audio (1, 32768);
        // The reference player is not started here, so the first 32768 samples, about 0.7 s, are
        // read from the file and pushed into the tap by hand. Without them the reference would
        // have no sound for its spectrum.
        reader->read (&audio, 0, audio.getNumSamples(), 0, true, false);
        for (int i = 0; i < audio.getNumSamples(); ++i)
            p.referenceTap.push (audio.getSample (0, i));
    }
    // This has to come after the note and the reference samples have been fed in, and before the
    // snapshot is taken.
    settleSpectra (e);
    // Converting to RGB drops any alpha channel, so the pixels compared later hold plain colours.
    auto picture = e.createComponentSnapshot (e.getLocalBounds()).convertedToFormat (juce::Image::RGB);

    if (! developer)
    {
        // The numbers must agree with the guide's list. Markers 6 and 7 keep the x of
        // insideTopRight but take the y of their line's centre. Marker 5 skips the first 56 pixels
        // of its line, so the disc sits inside the line rather than before it.
        drawMarkers (picture, {
                                  { 1, insideTopRight (e.getKeyswitchPanel()) },
                                  { 2, insideTopRight (e.getSettingsPanel()) },
                                  { 3, insideTopRight (e.getSoundPanel()) },
                                  { 4, leftOf (layoutBounds (e, "options")) },
                                  { 5, leftOf (layoutBounds (e, "presetLine").withTrimmedLeft (56)) },
                                  { 6, insideTopRight (layoutBounds (e, "tuning"))
                                           .withY (layoutBounds (e, "tuning").getCentreY()) },
                                  { 7, insideTopRight (layoutBounds (e, "timbreLine"))
                                           .withY (layoutBounds (e, "timbreLine").getCentreY()) },
                                  { 8, rightOf (layoutBounds (e, "spectrumToggle")) },
                                  { 9, insideTopRight (layoutBounds (e, "spectrum")) },
                                  { 10, insideTopRight (layoutBounds (e, "keyboard")) },
                              });
    }
    else
    {
        // Under the row's controls, on the keyboard's keys, clear of the row's own texts.
        auto below = [&e] (std::initializer_list<const char*> ids)
        {
            // The list must not be empty, since its first id seeds the union. Several ids give one
            // disc centred under them all, as for setA, setB and loop.
            auto area = layoutBounds (e, *ids.begin());
            for (const auto* id : ids)
                area = area.getUnion (layoutBounds (e, id));
            return juce::Point<int> { area.getCentreX(), area.getBottom() + 16 };
        };
        // This marker sits at a fixed 130 pixels from the left edge of the name's area, whatever
        // that area's width.
        const auto name = layoutBounds (e, "referenceName");
        drawMarkers (picture, {
                                  { 1, { name.getX() + 130, name.getCentreY() - 2 } },
                                  { 2, below ({ "load" }) },
                                  { 3, below ({ "play" }) },
                                  { 4, below ({ "demo" }) },
                                  { 5, below ({ "position" }) },
                                  { 6, below ({ "setA", "setB", "loop" }) },
                                  { 7, below ({ "knob.refLevel" }) },
                                  { 8, insideTopRight (layoutBounds (e, "spectrum")) },
                              });
    }
    return picture;
}

// The keyboard from C1 to B1 with what each keyswitch does, coloured by its group.
juce::Image keyswitchChart()
{
    constexpr int whiteWidth = 124, whiteHeight = 190, blackWidth = 74, blackHeight = 112;
    constexpr int left = 24, top = 96, labelHeight = 40;
    // The chart is 2 * 24 + 7 * 124 = 916 pixels wide and 96 + 190 + 58 = 344 high. The 96 above
    // the keys holds the black keys' labels and the 58 below them the legend.
    juce::Image chart (juce::Image::RGB, left * 2 + 7 * whiteWidth, top + whiteHeight + 58, true);
    juce::Graphics g (chart);
    g.fillAll (juce::Colour (backgroundColour));

    // Any group other than Type and Vibrato gets the green, so Trills has no case of its own. Keys
    // and legend both use this function and cannot disagree.
    auto groupColour = [] (juce::String group)
    {
        if (group == "Type")
            return juce::Colour (accentColour);
        if (group == "Vibrato")
            return juce::Colour (noteNameColour);
        return juce::Colour (0xff8bd17c);
    };
    auto isBlack = [] (int note) { return juce::MidiMessage::isMidiNoteBlack (note); };
    auto keyArea = [&] (int note)
    {
        // Position comes from counting the white keys from note 24 up. Note 25 has one before it,
        // so x = 24 + 124 = 148, and the black key is centred there, on the border between C and
        // D; note 26 starts at the same x. The result fits the chart only for notes 24 to 35: note
        // 36 would start at 892, past the last key.
        int whitesBefore = 0;
        for (int n = 24; n < note; ++n)
            whitesBefore += isBlack (n) ? 0 : 1;
        const int x = left + whitesBefore * whiteWidth;
        return isBlack (note) ? juce::Rectangle<int> (x - blackWidth / 2, top, blackWidth, blackHeight)
                              : juce::Rectangle<int> (x, top, whiteWidth, whiteHeight);
    };
    // The area is passed by value, so cutting off its top half for the note name leaves the lower
    // half for the keyswitch's name and does not touch the caller's rectangle.
    auto label = [&] (const control_help::Keyswitch& keyswitch, juce::Rectangle<int> area, juce::Colour text)
    {
        g.setColour (text);
        g.setFont (makeFont (14.0f, true));
        g.drawText (control_help::noteName (keyswitch.note), area.removeFromTop (labelHeight / 2),
                    juce::Justification::centred, false);
        g.setFont (makeFont (15.0f, true));
        g.drawText (juce::String::fromUTF8 (keyswitch.name), area, juce::Justification::centred, false);
    };

    // White keys are drawn in the first pass and black ones in the second, because black keys
    // overlap their white neighbours and must be painted over them. Only notes with a keyswitch
    // get a key.
    for (const bool black : { false, true })
        for (const auto& keyswitch : control_help::keyswitches())
        {
            if (isBlack (keyswitch.note) != black)
                continue;
            const auto key = keyArea (keyswitch.note);
            const auto colour = groupColour (keyswitch.group);
            g.setColour (black ? juce::Colour (0xff1b1c1e) : juce::Colour (0xfff4f1ea));
            // Taking a pixel off each side of a white key leaves a 2 pixel line of background
            // between neighbours.
            g.fillRect (key.reduced (black ? 0 : 1, 0));
            g.setColour (colour);
            if (black)
            {
                // The black keys' labels sit above the keyboard, joined to their keys.
                g.fillRect (key.withTrimmedTop (key.getHeight() - 10).reduced (6, 2));
                // The label is 74 + 40 = 114 pixels wide. Adjacent black keys such as C# and D#
                // are 124 apart, so their labels stay 10 pixels clear of each other.
                const auto area =
                    juce::Rectangle<int> (key.getX() - 20, 18, key.getWidth() + 40, labelHeight);
                g.drawVerticalLine (key.getCentreX(), (float) area.getBottom(), (float) key.getY());
                label (keyswitch, area, colour);
            }
            else
            {
                g.fillRect (key.withTrimmedTop (key.getHeight() - 12).reduced (8, 2));
                // Starting 10 pixels below the ends of the black keys keeps the text from being
                // covered in the second pass.
                label (keyswitch, key.withTrimmedTop (blackHeight + 10).withHeight (labelHeight),
                       juce::Colour (0xff202225));
            }
        }

    // The legend: the window's keyswitch groups.
    auto legend = juce::Rectangle<int> (left, top + whiteHeight + 16, 7 * whiteWidth, 26);
    g.setFont (makeFont (15.0f, true));
    for (const auto* group : { "Type", "Vibrato", "Trills" })
    {
        // Each entry cuts 180 pixels off the legend. The three use 540 of its 868, and the
        // remaining 328 hold the note about C1.
        auto item = legend.removeFromLeft (180);
        g.setColour (groupColour (group));
        g.fillRect (item.removeFromLeft (26).reduced (4));
        g.setColour (juce::Colours::lightgrey);
        g.drawText (group, item.withTrimmedLeft (6), juce::Justification::centredLeft, false);
    }
    g.setColour (juce::Colours::grey);
    g.drawText ("C1 = MIDI note 24", legend, juce::Justification::centredRight, false);
    return chart;
}

// Pixels whose colour differs by more than antialiasing's rounding.
int visiblyDifferentPixels (const juce::Image& a, const juce::Image& b)
{
    // Both images must have the same size, since the loops run over the first one's; the test
    // asserts that before calling.
    int different = 0;
    for (int y = 0; y < a.getHeight(); ++y)
        for (int x = 0; x < a.getWidth(); ++x)
        {
            const auto p = a.getPixelAt (x, y), q = b.getPixelAt (x, y);
            // One channel over the limit is enough, and a pixel counts once however many channels
            // differ. Values of 100 and 124 still match, 100 and 125 do not. The channels are
            // promoted to int, so a negative difference does not wrap.
            if (std::abs (p.getRed() - q.getRed()) > 24 || std::abs (p.getGreen() - q.getGreen()) > 24 ||
                std::abs (p.getBlue() - q.getBlue()) > 24)
                ++different;
        }
    return different;
}
} // namespace

TEST (GuidePictures, AreWhatTheWindowDrawsNow)
{
    const auto folder = juce::File::createTempFile ("guide-pictures");
    folder.createDirectory();
    const auto reference = writeReference (folder);
    const std::pair<const char*, juce::Image> pictures[] = {
        { "window.png", windowPicture (false, reference) },
        { "developer-window.png", windowPicture (true, reference) },
        { "keyswitches.png", keyswitchChart() },
    };
    // The pictures are already in memory, so the folder can go now, before a failing ASSERT below
    // could return and leave it behind.
    folder.deleteRecursively();

    const auto target = juce::SystemStats::getEnvironmentVariable ("NOLVAR_GUIDE_PICTURES", {});
    const auto made = juce::File (NOLVAR_TEST_OUTPUT_DIR).getChildFile ("guide");
    made.createDirectory();
    for (const auto& [name, picture] : pictures)
    {
        // A folder that does not exist is skipped, not created, so the target must be there before
        // the run.
        for (const auto& out : { made, juce::File (target) })
            if (out.isDirectory())
            {
                const auto file = out.getChildFile (name);
                // FileOutputStream appends to an existing file, so without this the new PNG would
                // land behind the old one's bytes.
                file.deleteFile();
                juce::FileOutputStream stream (file);
                juce::PNGImageFormat().writeImageToStream (picture, stream);
            }
        // With a target set, the run only writes: it passes without comparing anything.
        if (target.isNotEmpty())
            continue;

        const auto committed =
            juce::ImageFileFormat::loadFrom (juce::File (NOLVAR_DOCS_DIR).getChildFile (name));
        // A missing picture or a different size ends the test, as there is nothing to compare
        // pixel by pixel. A failed pixel count below still lets the remaining pictures be checked.
        ASSERT_TRUE (committed.isValid())
            << name << " is not in docs/pictures: run scripts/make-guide-pictures";
        ASSERT_EQ (committed.getBounds(), picture.getBounds()) << name;
        // One pixel in 2000 may differ, rounded down: 157 for the 916 by 344 keyswitch chart.
        EXPECT_LE (visiblyDifferentPixels (committed, picture),
                   picture.getWidth() * picture.getHeight() / 2000)
            << name << " differs from what the window draws now ("
            << made.getChildFile (name).getFullPathName() << "): run scripts/make-guide-pictures";
    }
}
#endif
