/*
 * Records a phrase, has a performance derived from the recording, renders that performance through
 * the instrument and measures how far the rendering lies from the recording. The phrase runner
 * drives the rest: it writes the recording to disk, runs the performance finder on that file,
 * matches the notes found against the phrase, then compares the rendered audio frame by frame. The
 * phrase's own notes are rendered and compared in the same way, so the two results share one
 * reference. The functions keep no state between calls; sample rate, A4 and length are passed
 * along and must agree between steps.
 */
#include "PerformanceQuality.h"

#include "presets/FactoryPresets.h"
#include "timbre/RecordingAnalysis.h"

#include <algorithm>
#include <cmath>

namespace performance_quality
{
juce::File writeWav (const juce::File& file, const std::vector<float>& mono, double rate)
{
    juce::AudioBuffer<float> audio (1, (int) mono.size());
    audio.copyFrom (0, 0, mono.data(), (int) mono.size());
    // A JUCE file stream opens at the end of an existing file, so an old recording left in place
    // would stay in front of the new one.
    file.deleteFile();
    // The writer takes over the released stream. Its destruction at the end of the function
    // completes the WAV header, so the file is readable once the caller has it.
    std::unique_ptr<juce::AudioFormatWriter> writer (
        juce::WavAudioFormat().createWriterFor (file.createOutputStream().release(), rate, 1, 24, {}, 0));
    writer->writeFromAudioSampleBuffer (audio, 0, audio.getNumSamples());
    return file;
}

// Takes the MIDI file by value because converting the timestamps rewrites them in place. The
// conversion comes before meta events are dropped, as it needs the tempo events among them. An
// event at 0.5 s lands on sample 22050 at 44.1 kHz.
std::vector<ScheduledEvent> eventsOf (juce::MidiFile midi, double rate)
{
    midi.convertTimestampTicksToSeconds();
    std::vector<ScheduledEvent> events;
    for (int t = 0; t < midi.getNumTracks(); ++t)
        for (const auto* event : *midi.getTrack (t))
            if (! event->message.isMetaEvent())
                events.push_back (
                    { (juce::int64) std::llround (event->message.getTimeStamp() * rate), event->message });
    // Tracks were appended one after another, so they need merging by time. Stability keeps events
    // of the same sample in their track's order, such as a controller change placed ahead of its
    // note-on.
    std::stable_sort (events.begin(), events.end(),
                      [] (const auto& a, const auto& b) { return a.time < b.time; });
    return events;
}

// The instrument playing the events with a timbre profile, at an A4, dry; mono.
std::vector<float> play (const std::vector<ScheduledEvent>& events, const juce::String& profileText, float a4,
                         double rate, size_t length)
{
    NolvarProcessor p;
    if (profileText.isNotEmpty() && p.setTimbreProfile (profileText).isNotEmpty())
        return std::vector<float> (length, 0.0f); // measures as far off as can be
    setParameter (p, "room", 0.0f);
    setParameter (p, "a4", a4);
    p.prepareToPlay (rate, 512);
    // Rendering exactly the recording's length lets later comparisons pair samples and frames by
    // index.
    const auto out = renderProcessor (p, (juce::int64) length, 512, events);
    std::vector<float> mono (length);
    for (size_t i = 0; i < length; ++i)
        mono[i] = 0.5f * (out.left[i] + out.right[i]);
    return mono;
}

// Picks the nearest rank without interpolating: for five values and a fraction of 0.9, 3.6 rounds
// to index 4, the largest. An empty list gives 0, so a pitch error of 0 cents can also mean that
// no frame qualified.
float percentileOf (std::vector<float> values, float fraction)
{
    if (values.empty())
        return 0.0f;
    std::sort (values.begin(), values.end());
    return values[(size_t) std::lround (fraction * (float) (values.size() - 1))];
}

// In frames of 2048 samples every 10 ms: the level contour where the recording is within 40 dB of
// its loudest, the pitch where both are pitched and the recording within 30 dB of its loudest.
Closeness closeness (const std::vector<float>& recording, const std::vector<float>& played, double rate)
{
    const size_t frame = 2048, hop = (size_t) (rate / 100.0);
    std::vector<float> recordingDb, playedDb;
    // At 44.1 kHz the hop is 441 samples, so neighbouring frames overlap. Both signals must hold
    // at least one full frame, because the loudest level is taken from the list built here.
    for (size_t start = 0; start + frame <= std::min (recording.size(), played.size()); start += hop)
    {
        double r = 0.0, q = 0.0;
        for (size_t i = start; i < start + frame; ++i)
            r += (double) recording[i] * recording[i], q += (double) played[i] * played[i];
        // The tiny added power keeps the logarithm finite; digital silence reads -200 dB.
        recordingDb.push_back (10.0f * (float) std::log10 (r / frame + 1e-20));
        playedDb.push_back (10.0f * (float) std::log10 (q / frame + 1e-20));
    }
    const float loudest = *std::max_element (recordingDb.begin(), recordingDb.end());
    std::vector<float> differences;
    for (size_t i = 0; i < recordingDb.size(); ++i)
        if (recordingDb[i] > loudest - 40.0f)
            differences.push_back (playedDb[i] - recordingDb[i]);
    // The median difference serves as the overall gain, so a few badly wrong frames hardly move
    // it. Differences of -7, -6 and -2 dB give -6, and the played levels are then raised by 6 dB.
    const float gain = percentileOf (differences, 0.5f);
    // Both levels are read no lower than the frames' floor (40 dB below the recording's loudest):
    // a frame the instrument leaves silent is as far off as the recording is above that floor,
    // not the 150 dB or so that digital silence reads.
    Closeness result;
    const float floorDb = loudest - 40.0f;
    // The same condition chose the differences above, so dividing by their count makes this sum a
    // mean. With the loudest frame at -20 dB the floor is -60: a frame recorded at -30 dB and
    // played silent counts as 30 dB off.
    for (size_t i = 0; i < recordingDb.size(); ++i)
        if (recordingDb[i] > floorDb)
            result.levelErrorDb += std::abs (std::max (playedDb[i] - gain, floorDb) - recordingDb[i]) /
                                   (float) differences.size();

    const auto recordingPitch = timbre::analyseRecording (recording, rate);
    const auto playedPitch = timbre::analyseRecording (played, rate);
    std::vector<float> cents;
    double partialErrorSum = 0.0;
    int partialFrames = 0;
    for (size_t i = 0; i < std::min (recordingPitch.frames.size(), playedPitch.frames.size()); ++i)
    {
        const auto& r = recordingPitch.frames[i];
        const auto& q = playedPitch.frames[i];
        // Loudness is tested on the recording alone, so a frame played too quietly still counts if
        // its pitch was found.
        if (r.fundamentalHz > 0.0f && q.fundamentalHz > 0.0f && r.periodicity >= 0.8f &&
            q.periodicity >= 0.8f && r.loudnessDb > recordingPitch.loudestDb - 30.0f)
        {
            cents.push_back (std::abs (1200.0f * std::log2 (q.fundamentalHz / r.fundamentalHz)));
            // Partials 1 to 12, each relative to their power sum, where both frames measured them.
            const int count = std::min ({ 12, r.levels.partialCount, q.levels.partialCount });
            // An octave slip has already entered the pitch figures but is kept out here: at
            // different pitches, partials of equal number lie at different frequencies.
            if (count == 12 && std::abs (1200.0f * std::log2 (q.fundamentalHz / r.fundamentalHz)) < 50.0f)
            {
                // Dividing by the summed power removes loudness and leaves the timbre. Twelve
                // equal partials each come out at about -10.8 dB.
                auto relative = [] (const timbre::HarmonicAnalyser::Levels& levels)
                {
                    double power = 0.0;
                    for (int k = 0; k < 12; ++k)
                        power += std::pow (10.0, levels.partialDb[(size_t) k] / 10.0);
                    std::array<float, 12> out {};
                    for (int k = 0; k < 12; ++k)
                        out[(size_t) k] =
                            levels.partialDb[(size_t) k] - 10.0f * (float) std::log10 (power + 1e-30);
                    return out;
                };
                const auto a = relative (r.levels), b = relative (q.levels);
                double error = 0.0;
                // Partials below -60 dB are raised to it, so -75 against -62 counts as no
                // difference.
                for (size_t k = 0; k < 12; ++k)
                    error += std::abs (std::max (a[k], -60.0f) - std::max (b[k], -60.0f)) / 12.0;
                partialErrorSum += error;
                ++partialFrames;
            }
        }
    }
    result.partialErrorDb = partialFrames > 0 ? (float) (partialErrorSum / partialFrames) : 0.0f;
    result.pitchMedianCents = percentileOf (cents, 0.5f);
    result.pitch90Cents = percentileOf (cents, 0.9f);
    return result;
}

// Onsets one to one within 50 ms and 50 cents (the performance's keys on the recording's 440 Hz
// scale), and how far the matched notes' ends are from the phrase's.
NoteMatch matchNotes (const std::vector<recorded::PhraseNote>& phrase,
                      const perform::Performance& performance, float a4)
{
    // Moves keys from the performance's A4 to the 440 Hz scale. For 446 Hz it is about 0.23
    // semitones, so key 69 compares as 69.23 and still matches note 69.
    const float shift = 12.0f * std::log2 (a4 / 440.0f);
    std::vector<bool> used (performance.notes.size(), false);
    int matched = 0;
    std::vector<float> endErrors;
    for (const auto& truth : phrase)
        for (size_t n = 0; n < performance.notes.size(); ++n)
        {
            const auto& found = performance.notes[n];
            // The first unused note inside both windows is taken, not the nearest, and marking it
            // used stops one found note from answering for two in the phrase.
            if (! used[n] && std::abs (found.startSeconds - truth.startSeconds) <= 0.05 &&
                std::abs ((float) found.key + shift - (float) truth.note) <= 0.5f)
            {
                used[n] = true;
                ++matched;
                endErrors.push_back (1000.0f * (float) std::abs (found.endSeconds - truth.endSeconds));
                break;
            }
        }
    // Eight notes found for a phrase of ten, six of them matched, give a precision of 0.75, a
    // recall of 0.6 and an F1 of 0.67. The lower bound of 1 avoids dividing by zero when either
    // list is empty.
    const float precision = (float) matched / (float) std::max<size_t> (1, performance.notes.size());
    const float recall = (float) matched / (float) std::max<size_t> (1, phrase.size());
    return { precision + recall > 0.0f ? 2.0f * precision * recall / (precision + recall) : 0.0f,
             percentileOf (endErrors, 0.5f) };
}

PhraseResult performPhrase (int program, const std::vector<recorded::PhraseNote>& phrase,
                            const char* profileFile, const char* soxRoom, const juce::File& folder)
{
    PhraseResult result;
    double rate = 0.0;
    auto recording = recorded::recordedPhrase (program, phrase, rate);
    if (soxRoom != nullptr)
        recording = recorded::throughSoxReverb (recording, rate, soxRoom);
    if (recording.empty())
    {
        result.error = "fluidsynth or sox did not make the recording";
        return result;
    }
    const auto file = writeWav (folder.getChildFile ("phrase.wav"), recording, rate);

    const auto profileText = profileFile != nullptr ? shippedTimbreText (profileFile) : juce::String();
    std::optional<timbre::ProfileFile> profile;
    if (profileFile != nullptr)
        profile = timbre::parseProfileFile (profileText.toStdString()).file;
    // Finding, matching and rendering must all use this one value; a different A4 in one of them
    // would shift its pitches against the others.
    constexpr float a4 = 446.0f;
    RecordingPerformance performing (file, profile, a4);
    const auto outcome = performing.run();
    if (outcome.error.isNotEmpty())
    {
        result.error = outcome.error;
        return result;
    }

    result.played = phrase.size();
    result.found = outcome.performance.notes.size();
    result.notes = matchNotes (phrase, outcome.performance, a4);
    result.after = closeness (
        recording, play (eventsOf (outcome.midi, rate), profileText, a4, rate, recording.size()), rate);
    std::vector<ScheduledEvent> own;
    for (const auto& note : phrase)
    {
        own.push_back ({ (juce::int64) (note.startSeconds * rate), noteOn (note.note, note.velocity) });
        own.push_back ({ (juce::int64) (note.endSeconds * rate), noteOff (note.note) });
    }
    // A note's end was pushed before the next note's start, so when both fall on one sample the
    // stable sort keeps the note-off first and a repeated key sounds again.
    std::stable_sort (own.begin(), own.end(), [] (const auto& a, const auto& b) { return a.time < b.time; });
    // Uses 440 Hz because the phrase's note numbers refer to the recording's own scale, unlike the
    // performance's keys.
    result.before = closeness (recording, play (own, profileText, 440.0f, rate, recording.size()), rate);
    return result;
}
} // namespace performance_quality
