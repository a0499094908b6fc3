/*
 * Turns a recording into a timbre profile and words the results for the player. The constructor
 * opens and checks the recording, and optionally reads its notes from a MIDI file, leaving a
 * problem text when it cannot be used. run() then reads the samples as mono, refuses clipped
 * material, fits the profile and fills an Outcome, or gives the reason it could not. The functions
 * after it format the fit's errors and the recording's room as text.
 */
#include "RecordingFit.h"

#include "matching/RecordingReading.h"
#include "reverb/RoomReverb.h"

#include <algorithm>
#include <cmath>
#include <ctime>

namespace
{
constexpr double lowestRate = 22050.0, highestRate = 96000.0;
constexpr double shortestSeconds = 1.0, longestSeconds = 600.0;
// For ten seconds of stereo at 48000 Hz, 960000 samples in all, more than 960 at full scale refuse
// the recording.
constexpr double clippedFraction = 0.001; // of the samples at full scale

// The notes of a MIDI file, all tracks and channels, in seconds. Empty with a reason when they
// cannot stand for a monophonic performance.
std::vector<timbre::GivenNote> readNotes (const juce::File& file, juce::String& problem)
{
    juce::MidiFile midi;
    juce::FileInputStream stream (file);
    if (! stream.openedOk() || ! midi.readFrom (stream, true))
    {
        problem = file.getFileName() + " is not a MIDI file";
        return {};
    }
    // Ticks become seconds before any track is copied, so the start and end times below are
    // already in seconds.
    midi.convertTimestampTicksToSeconds();
    std::vector<timbre::GivenNote> notes;
    for (int t = 0; t < midi.getNumTracks(); ++t)
    {
        juce::MidiMessageSequence track (*midi.getTrack (t));
        track.updateMatchedPairs();
        // Only a note-on paired with its note-off has a length; one that never ends is skipped.
        for (const auto* event : track)
            if (event->message.isNoteOn() && event->noteOffObject != nullptr)
                notes.push_back ({ event->message.getTimeStamp(),
                                   event->noteOffObject->message.getTimeStamp(),
                                   event->message.getNoteNumber() });
    }
    // Tracks were appended one after another, so the notes must be put in time order before
    // neighbours can be compared.
    std::sort (notes.begin(), notes.end(),
               [] (const auto& a, const auto& b) { return a.startSeconds < b.startSeconds; });
    if (notes.empty())
        problem = file.getFileName() + " holds no notes";
    // Allows 10 ms of overlap, as in legato playing: after a note ending at 1.000 s, a start at
    // 0.995 s passes and one at 0.980 s is refused.
    for (size_t n = 1; n < notes.size() && problem.isEmpty(); ++n)
        if (notes[n].startSeconds < notes[n - 1].endSeconds - 0.01)
            problem = file.getFileName() + " plays several notes at once; the fit needs one at a time";
    return problem.isEmpty() ? notes : std::vector<timbre::GivenNote> {};
}

// Today, or for a reproducible build the day SOURCE_DATE_EPOCH names (UTC), as year-month-day.
std::string fitDate()
{
    const auto epoch = juce::SystemStats::getEnvironmentVariable ("SOURCE_DATE_EPOCH", {});
    // Anything but one to twelve digits is ignored and today's date is used. A value of 86400
    // gives 1970-01-02.
    if (epoch.isNotEmpty() && epoch.containsOnly ("0123456789") && epoch.length() <= 12)
    {
        const auto seconds = (std::time_t) epoch.getLargeIntValue();
        std::tm utc {};
#if defined(_WIN32)
        gmtime_s (&utc, &seconds);
#else
        gmtime_r (&seconds, &utc);
#endif
        char date[16];
        if (std::strftime (date, sizeof (date), "%Y-%m-%d", &utc) > 0)
            return date;
    }
    return juce::Time::getCurrentTime().formatted ("%Y-%m-%d").toStdString();
}

juce::String unfittableReason (timbre::Unfittable why)
{
    switch (why)
    {
        case timbre::Unfittable::silent:
            return "the recording is silent";
        case timbre::Unfittable::noise:
            return "no notes found: the recording holds no pitched sound (noise?); only a monophonic "
                   "instrument's held notes can be fitted";
        case timbre::Unfittable::chords:
            return "no notes found: the recording sounds like several notes at once (chords); only one "
                   "note at a time can be fitted";
        case timbre::Unfittable::gliding:
            return "no held notes: the pitch keeps gliding, as in speech or singing; only an "
                   "instrument's held notes can be fitted";
        // Leaves the switch for the general answer at the end, which a value outside the cases
        // would get too.
        case timbre::Unfittable::shortNotes:
            break;
    }
    return "the notes are too short: the fit needs held notes with a steady part";
}
} // namespace

// Keeps the first problem found and creates the analyser only when there is none; run() relies on
// that and returns the problem otherwise.
RecordingFit::RecordingFit (const juce::File& recording, const juce::File& notes, const juce::String& name)
    : recordingFile (recording)
    , profileName (name.isNotEmpty() ? name : recording.getFileNameWithoutExtension())
{
    reader = openRecording (recording);
    if (reader == nullptr)
    {
        problem = recording.getFileName() + " is not a recording Nolvar reads";
        return;
    }
    const double rate = reader->sampleRate;
    const double seconds = rate > 0.0 ? (double) reader->lengthInSamples / rate : 0.0;
    // Written as a negated range so that a rate that is not a number is refused too. A rate of
    // zero also ends here, before its zero length could be reported as too short.
    if (! (rate >= lowestRate && rate <= highestRate))
        problem = "the recording's rate (" + juce::String (rate, 0) + " Hz) is outside 22050 to 96000 Hz";
    else if (seconds < shortestSeconds)
        problem = "the recording is too short: at least a second of sustained playing is needed";
    else if (seconds > longestSeconds || reader->numChannels < 1 || reader->numChannels > 16)
        problem = "the recording is longer than ten minutes or has no usable channels";
    else if (notes != juce::File())
    {
        notesGiven = true;
        givenNotes = readNotes (notes, problem);
    }
    if (problem.isEmpty())
        analyser = std::make_unique<timbre::RecordingAnalyser> (rate);
}

RecordingFit::~RecordingFit() = default;

RecordingFit::Outcome RecordingFit::run (const std::function<bool (const char*, float)>& progress)
{
    Outcome outcome;
    if (problem.isNotEmpty() || analyser == nullptr)
    {
        outcome.error = problem;
        return outcome;
    }
    bool stopped = false;
    auto report = [&] (const char* stage, float fraction)
    {
        // Once progress has answered false, stopped stays true and progress is not called again,
        // so a cancel cannot be undone by a later stage.
        stopped = stopped || (progress && ! progress (stage, fraction));
        return ! stopped;
    };

    const double rate = reader->sampleRate;
    const auto length = (int) reader->lengthInSamples;
    const int channels = (int) reader->numChannels;
    outcome.seconds = length / rate;
    auto recording = readMono (*reader);
    if (recording.error.isNotEmpty())
    {
        outcome.error = recording.error;
        return outcome;
    }
    // samplesAtFullScale is weighed against the samples of all channels, hence the product.
    if ((double) recording.samplesAtFullScale > clippedFraction * length * channels)
    {
        outcome.error = "the recording is clipped: its loudest parts have lost their true spectrum";
        return outcome;
    }
    const auto& mono = recording.samples;

    auto fitting =
        timbre::fitProfile (mono, *analyser, notesGiven ? &givenNotes : nullptr,
                            [&] (const char* stage, float fraction) { return report (stage, fraction); });
    // Tested before the result is judged, so a fit broken off early is not reported as an
    // unfittable recording.
    if (stopped || fitting.cancelled)
    {
        outcome.cancelled = true;
        outcome.error = "cancelled";
        return outcome;
    }
    outcome.notes = (int) fitting.analysis.notes.size();
    // With given notes the likely cause is a MIDI file that does not belong to the recording;
    // without them the analysis itself supplies the reason.
    if (fitting.sustainedFrames < timbre::fewestSustainedFrames)
    {
        outcome.error = notesGiven
                            ? juce::String ("the recording holds too little at the given notes' pitches "
                                            "and times: check that the MIDI file matches it")
                            : unfittableReason (timbre::whyUnfittable (fitting.analysis));
        return outcome;
    }
    // The fit and profile are filled only past every check, so an outcome with an error leaves
    // them as they were constructed.
    outcome.fit = fitting.fit;
    outcome.profile.articulation = fitting.articulation;
    outcome.profile.room = fitting.room;

    outcome.profile.name = profileName.toStdString();
    outcome.profile.recording = recordingFile.getFileName().toStdString();
    outcome.profile.date = fitDate();
    outcome.profile.profile = outcome.fit.profile;
    report ("fitting", 1.0f);
    return outcome;
}

// Column widths of 7, 14 and 13 line up with the header text. The means are summed up in shares:
// errors of 4 and 2 dB add 2 and 1, giving 3. errorAfterDb must be at least as long as
// errorBeforeDb, whose size drives the loop.
juce::String errorTable (const timbre::FitResult& fit)
{
    juce::String table = "partial   before (dB)   after (dB)\n";
    double before = 0.0, after = 0.0;
    for (size_t j = 0; j < fit.errorBeforeDb.size(); ++j)
    {
        table << juce::String ((int) j + 1).paddedLeft (' ', 7)
              << juce::String (fit.errorBeforeDb[j], 2).paddedLeft (' ', 14)
              << juce::String (fit.errorAfterDb[j], 2).paddedLeft (' ', 13) << "\n";
        before += fit.errorBeforeDb[j] / (double) fit.errorBeforeDb.size();
        after += fit.errorAfterDb[j] / (double) fit.errorAfterDb.size();
    }
    table << "   mean" << juce::String (before, 2).paddedLeft (' ', 14)
          << juce::String (after, 2).paddedLeft (' ', 13) << "\n";
    return table;
}

namespace
{
juce::String roomDecibels (float db)
{
    // Rounded before the sign is chosen, so -0.4 reads "0 dB" without a minus. The bytes below are
    // the UTF-8 minus sign.
    const auto level = juce::roundToInt (db);
    return (level < 0 ? juce::String (juce::CharPointer_UTF8 ("\xe2\x88\x92")) : juce::String()) +
           juce::String (std::abs (level)) + " dB";
}
} // namespace

// Keeps two cases apart: no room information gives an empty text, while a room looked for and not
// found gives "room: none".
juce::String roomDescription (const std::optional<timbre::RecordingRoom>& room)
{
    if (! room)
        return {};
    if (! room->found())
        return "room: none";
    return "room: T60 " + juce::String (room->t60Seconds, 1) + " s, reverberant level " +
           roomDecibels (room->reverberantDb);
}

juce::String roomSummary (const timbre::RecordingRoom& room)
{
    return room.found()
               ? "room " + juce::String (room.t60Seconds, 1) + " s, " + roomDecibels (room.reverberantDb)
               : juce::String();
}

juce::String roomDecayNote (const timbre::RecordingRoom& room)
{
    const float own = RoomReverb::Parameters {}.decaySeconds;
    // Speaks up only when the decays differ by more than 30 percent of the instrument's own. If
    // that were 2.0 s, a room of 2.5 s would give no note and one of 2.7 s would.
    if (! room.found() || std::abs (room.t60Seconds - own) <= 0.3f * own)
        return {};
    return "The recording's room decays in " + juce::String (room.t60Seconds, 1) +
           " s, the instrument's in " + juce::String (own, 1) + " s: the Reverb amount " +
           juce::String (room.matchingReverb, 2) + " matches its level, not its length";
}
