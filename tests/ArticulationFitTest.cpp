#include "timbre/ArticulationFit.h"
#include "helpers/ArticulationQuality.h"
#include "helpers/RecordedInstruments.h"
#include "timbre/ProfileFile.h"
#include "timbre/RoomAnalysis.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

// How notes start, end and sing: measured on signals with known answers, fitted back from the
// instrument's own playing, carried by profiles, and judged against recorded double reeds.
namespace
{
constexpr double twoPi = 6.283185307179586;
constexpr double rate = 48000.0;

// One note of six harmonics at 220 Hz from `start` to `end`: its amplitude rises linearly over
// attackSeconds and falls afterwards by releaseDbPerSecond; its pitch starts scoopCents off and
// settles linearly over 0.2 s, and from 0.5 s into the note swings vibratoCents at vibratoHz.
struct SyntheticNote
{
    double start = 0.2, end = 2.6;
    double attackSeconds = 0.1;
    double releaseDbPerSecond = 150.0;
    double scoopCents = -50.0;
    double vibratoCents = 20.0, vibratoHz = 5.5;
};

std::vector<float> synthesise (const std::vector<SyntheticNote>& notes, double seconds)
{
    std::vector<float> out ((size_t) (seconds * rate), 0.0f);
    for (const auto& note : notes)
    {
        double phase = 0.0;
        for (size_t i = (size_t) (note.start * rate); i < out.size(); ++i)
        {
            const double t = (double) i / rate - note.start;
            const double sinceEnd = (double) i / rate - note.end;
            double gain = std::min (1.0, t / note.attackSeconds);
            if (sinceEnd > 0.0)
                gain *= std::pow (10.0, -note.releaseDbPerSecond * sinceEnd / 20.0);
            if (gain < 1.0e-5 && sinceEnd > 0.0)
                break;
            double cents = note.scoopCents * std::max (0.0, 1.0 - t / 0.2);
            if (t > 0.5)
                cents += note.vibratoCents * std::sin (twoPi * note.vibratoHz * (t - 0.5));
            phase += twoPi * 220.0 * std::exp2 (cents / 1200.0) / rate;
            double sample = 0.0;
            for (int k = 1; k <= 6; ++k)
                sample += std::sin (k * phase) * 0.2 / k;
            out[i] += (float) (gain * sample);
        }
    }
    return out;
}

timbre::ArticulationAnalysis analysed (const std::vector<float>& audio,
                                       const std::vector<timbre::GivenNote>& notes)
{
    timbre::RecordingAnalyser analyser (rate);
    const auto analysis = analyser.analyse (audio, {}, &notes);
    return timbre::analyseArticulation (audio, analysis, &notes);
}
} // namespace

TEST (ArticulationAnalysis, MeasuresANoteWithKnownAnswers)
{
    const SyntheticNote note;
    const auto result = analysed (synthesise ({ note }, 3.4), { { note.start, note.end, 57 } });
    ASSERT_EQ (result.notes.size(), 1u);
    const auto& n = result.notes[0];

    // Within 3 dB at 10^(-3/20) = 71 % of the rise (a frame of 43 ms centred on it blurs a little).
    ASSERT_TRUE (n.attackSeconds && n.onset);
    EXPECT_NEAR (*n.attackSeconds, 0.071f, 0.02f);
    EXPECT_NEAR ((*n.onset)[60], 0.0f, 0.5f); // at 0.3 s the note is steady

    // The release falls 150 dB a second: 15 dB after 0.1 s, the floor soon after 0.4 s.
    ASSERT_TRUE (n.release);
    EXPECT_NEAR ((*n.release)[20], -15.0f, 2.5f);
    EXPECT_NEAR ((*n.release)[40], -30.0f, 3.0f);

    ASSERT_TRUE (n.scoop);
    EXPECT_NEAR ((*n.scoop)[0], -50.0f, 12.0f);
    EXPECT_NEAR ((*n.scoop)[30], 0.0f, 4.0f);

    ASSERT_TRUE (n.vibrato);
    EXPECT_NEAR (n.vibrato->rateHz, 5.5f, 0.2f);
    EXPECT_NEAR (n.vibrato->depthCents, 20.0f, 3.0f);
    EXPECT_NEAR (n.vibrato->delaySeconds, 0.5f, 0.12f);
    EXPECT_LT (n.vibrato->levelFraction, 0.05f); // the level does not swing with the pitch
    EXPECT_FALSE (n.legatoDipDb);
}

TEST (ArticulationAnalysis, LeavesOutWhatANoteIsTooShortOrTooCloseFor)
{
    // A short note, then two notes joined without a break (the second starts as the first ends,
    // its rise making a dip), then silence.
    SyntheticNote shortNote, first, second;
    shortNote.start = 0.1, shortNote.end = 0.4, shortNote.releaseDbPerSecond = 400.0;
    first.start = 1.0, first.end = 2.6, first.releaseDbPerSecond = 400.0;
    second.start = 2.6, second.end = 4.2, second.scoopCents = 0.0, second.attackSeconds = 0.15;
    const auto result = analysed (synthesise ({ shortNote, first, second }, 5.0),
                                  { { 0.1, 0.4, 57 }, { 1.0, 2.6, 57 }, { 2.6, 4.2, 57 } });
    ASSERT_EQ (result.notes.size(), 3u);

    const auto& tooShort = result.notes[0];
    EXPECT_FALSE (tooShort.onset || tooShort.attackSeconds || tooShort.release || tooShort.vibrato);

    // The first note's release is cut by the next note: not measured. The joined note has no
    // attack of its own, but a dip.
    EXPECT_TRUE (result.notes[1].onset);
    EXPECT_FALSE (result.notes[1].release);
    EXPECT_FALSE (result.notes[2].onset || result.notes[2].attackSeconds);
    ASSERT_TRUE (result.notes[2].legatoDipDb);
    EXPECT_LT (*result.notes[2].legatoDipDb, -6.0f);
    EXPECT_TRUE (result.notes[2].release);
}

// The instrument's own playing, with a known articulation, analysed like a recording and fitted:
// played again with the fitted values it starts, ends and sings as it did.
TEST (ArticulationFit, RecoversTheInstrumentsOwnArticulation)
{
    VoiceSettings known;
    known.attackMs = 90.0f;
    known.attackCurve = 0.0f;
    known.scoopCents = 30.0f;
    known.scoopMs = 250.0f;
    known.releaseMs = 150.0f;
    known.onsetNoise = 0.4f;
    known.vibratoRateHz = 5.6f;
    known.vibratoCents = 22.0f;
    known.vibratoDelayMs = 200.0f;
    known.vibratoFadeMs = 300.0f;
    std::vector<timbre::PlayedNote> notes;
    std::vector<timbre::GivenNote> given;
    for (int k = 0; k < 6; ++k)
    {
        const double start = 0.3 + 3.0 * k;
        notes.push_back ({ 62 + 2 * k, start, start + 2.4, known, {}, -1.0f });
        given.push_back ({ start, start + 2.4, 62 + 2 * k });
    }
    timbre::RecordingAnalyser analyser (rate);
    const auto audio = timbre::playNotes (notes, {}, rate, 18.5);
    const auto recording = timbre::analyseArticulation (audio, analyser.analyse (audio, {}, &given), &given);
    const auto fitted = timbre::fitArticulation (recording, {}, analyser, true);

    EXPECT_NEAR (fitted.scoopCents, known.scoopCents, 8.0f);
    EXPECT_NEAR (fitted.onsetNoise, known.onsetNoise, 0.2f);
    EXPECT_NEAR (fitted.vibratoRateHz, known.vibratoRateHz, 0.3f);
    EXPECT_NEAR (fitted.vibratoCents, known.vibratoCents, 5.0f);

    // Attack and release judged by what they do, since different times and curves may sound alike.
    auto replayed = fitted.attackFor (66.0f);
    VoiceSettings again = known;
    fitted.applyTo (again, 66.0f);
    std::vector<timbre::PlayedNote> check { { 66, 0.3, 2.7, known, {}, -1.0f },
                                            { 66, 3.3, 5.7, again, fitted.release, -1.0f } };
    std::vector<timbre::GivenNote> checkNotes { { 0.3, 2.7, 66 }, { 3.3, 5.7, 66 } };
    const auto checkAudio = timbre::playNotes (check, {}, rate, 6.4);
    const auto measured =
        timbre::analyseArticulation (checkAudio, analyser.analyse (checkAudio, {}, &checkNotes), &checkNotes);
    ASSERT_EQ (measured.notes.size(), 2u);
    const auto &original = measured.notes[0], &fit = measured.notes[1];
    ASSERT_TRUE (original.attackSeconds && fit.attackSeconds && original.release && fit.release);
    EXPECT_NEAR (*fit.attackSeconds, *original.attackSeconds, 0.3f * *original.attackSeconds + 0.01f)
        << replayed.attackMs << " ms, curve " << replayed.attackCurve;
    EXPECT_LT (timbre::meanCurveError (*fit.onset, *original.onset, 61), 1.5f);
    EXPECT_LT (timbre::meanCurveError (*fit.release, *original.release, 61), 2.0f);
}

TEST (ProfileFile, CarriesTheArticulationAndRefusesItWholeWhenBroken)
{
    timbre::ProfileFile file;
    file.name = "Oboe";
    RecordedArticulation a;
    a.registers = 2;
    a.attacks[0] = { 58.0f, 63.0f, 120.5f, -0.25f };
    a.attacks[1] = { 64.0f, 91.0f, 40.0f, 0.5f };
    a.scoopCents = -8.5f;
    a.releaseMs = 180.0f;
    a.release.referenceDynamic = 0.125f;
    a.release.doublingPerDynamic = 0.75f;
    a.release.useCurve = true;
    for (int k = 0; k < ReleaseCurve::points; ++k)
        a.release.curve.levelDb[(size_t) k] = -4.0f * (float) k;
    a.vibratoRateHz = 5.125f;
    file.articulation = a;
    const auto text = timbre::writeProfileFile (file);
    const auto read = timbre::parseProfileFile (text);
    ASSERT_TRUE (read.ok) << read.error;
    ASSERT_TRUE (read.file.articulation);
    EXPECT_TRUE (*read.file.articulation == a);

    // Without the section the profile reads as before, with no articulation.
    auto withoutArticulation = file;
    withoutArticulation.articulation.reset();
    const auto plain = timbre::parseProfileFile (timbre::writeProfileFile (withoutArticulation));
    ASSERT_TRUE (plain.ok);
    EXPECT_FALSE (plain.file.articulation);

    auto replaced = [&] (const std::string& from, const std::string& to)
    {
        auto changed = text;
        const auto at = changed.find (from);
        EXPECT_NE (at, std::string::npos) << from;
        return at == std::string::npos ? changed : changed.replace (at, from.size(), to);
    };
    auto without = [&] (const std::string& key)
    {
        const auto at = text.find (key + ":");
        return text.substr (0, at) + text.substr (text.find ('\n', at) + 1);
    };
    const struct
    {
        std::string text, expected;
    } refused[] = {
        { replaced ("onsetNoise: 0.000", "onsetNoise: nan"), "line 13: onsetNoise: nan is out of range" },
        { replaced ("onsetNoise: 0.000", "onsetNoise: 1.5"),
          "line 13: onsetNoise: 1.500000 is out of range" },
        { replaced ("scoop: -8.500 900.000", "scoop: -8.5 900 1"), "line 12: scoop has more than 2 values" },
        { text + "legatoDip: 0.2\n", "line 19: legatoDip appears twice" },
        { without ("attackRegisters"), "the articulation has no attackRegisters" },
        { without ("vibrato"), "the articulation has no vibrato" },
        { replaced ("  64 91 40.000 0.500", "  64 91 40.000"), "" },
        { replaced ("  64 91", "  91 64"), "" },
        { replaced ("  64 91", "  64.5 91"), "" },
        { replaced ("40.000 0.500", "40.000 1.500"), "" },
        { replaced ("releaseCurve: -0.00", "releaseCurve: inf"), "" },
        { replaced ("releaseCurve: -0.00 -4.00", "releaseCurve: -0.00"), "" },
    };
    for (const auto& [bad, expected] : refused)
    {
        const auto result = timbre::parseProfileFile (bad);
        EXPECT_FALSE (result.ok) << expected << "\n" << bad;
        if (! expected.empty())
        {
            EXPECT_EQ (result.error, expected);
        }
    }

    // The room, when the fit looked for one: found, or none; a profile without the line has no
    // word on it. Its values are checked as strictly.
    EXPECT_FALSE (read.file.room);
    for (const auto& room : { timbre::RecordingRoom { 1.425f, -8.5f, 0.305f }, timbre::RecordingRoom {} })
    {
        auto withRoom = file;
        withRoom.room = room;
        const auto again = timbre::parseProfileFile (timbre::writeProfileFile (withRoom));
        ASSERT_TRUE (again.ok) << again.error;
        ASSERT_TRUE (again.file.room);
        EXPECT_TRUE (*again.file.room == room);
        EXPECT_TRUE (*again.file.articulation == a);
    }
    for (const std::string bad : { "room: 0.01 -8 0.3", "room: 1.5 -8 1.2", "room: nan -8 0.3",
                                   "room: 1.5 -8", "room: None", "room: none\nroom: none" })
        EXPECT_FALSE (timbre::parseProfileFile (text + bad + "\n").ok) << bad;
}

// The shipped profiles fitted with the articulation to recorded double reeds (the smaller form of
// nolvar-timbre-report's tables): played with it, notes that were not in the fit release like the
// recording, keep the sustained timbre, sing at its vibrato, and start closer to it than with the
// design's Swell.
TEST (ArticulationQuality, FittedDoubleReedsPlayLikeTheirRecordings)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "fluidsynth and fluid-soundfont-gm are not installed (scripts/setup installs them)";
    for (const auto& instrument : quality::doubleReeds())
    {
        const auto measured = quality::measureArticulation (instrument);
        ASSERT_TRUE (measured.played) << instrument.name;
        float designOnset = 0.0f, fittedOnset = 0.0f, designAttack = 0.0f, fittedAttack = 0.0f;
        float designPartials = 0.0f, fittedPartials = 0.0f;
        int attacksWithin = 0;
        for (const auto& note : measured.notes)
        {
            const auto context = instrument.name + " note " + std::to_string (note.note);
            EXPECT_LE (note.fitted.releaseErrorDb, 4.0f) << context;
            EXPECT_GT (note.design.releaseErrorDb, 20.0f) << context;
            EXPECT_LE (note.fitted.sustainedPartialsDb, note.design.sustainedPartialsDb + 0.25f) << context;
            designOnset += note.design.onsetErrorDb;
            fittedOnset += note.fitted.onsetErrorDb;
            designPartials += note.design.onsetPartialsDb;
            fittedPartials += note.fitted.onsetPartialsDb;
            designAttack += std::abs (std::log (note.design.attackMs / note.recordedAttackMs));
            fittedAttack += std::abs (std::log (note.fitted.attackMs / note.recordedAttackMs));
            attacksWithin += std::abs (note.fitted.attackMs - note.recordedAttackMs) <=
                                     std::max (0.3f * note.recordedAttackMs, 15.0f)
                                 ? 1
                                 : 0;
        }
        const auto count = (float) measured.notes.size();
        EXPECT_LE (fittedOnset / count, 3.0f) << instrument.name;
        EXPECT_LT (fittedOnset, designOnset) << instrument.name;
        EXPECT_LT (fittedAttack, 0.5f * designAttack) << instrument.name;
        EXPECT_GE (attacksWithin * 2, (int) measured.notes.size()) << instrument.name;
        EXPECT_LE (fittedPartials, designPartials + 0.25f * count) << instrument.name;
        EXPECT_EQ (quality::vibratoShortfalls (measured.vibrato), "") << instrument.name;
    }
}

// A room is told apart from the instrument by its notes' tails: a fall along one line is the
// instrument's own release, a fast fall followed by a slow straight one is a room's.
TEST (RoomAnalysis, FindsAKnownRoomAndNoneInADryRecording)
{
    std::vector<SyntheticNote> notes;
    std::vector<timbre::GivenNote> given;
    for (int k = 0; k < 5; ++k)
    {
        SyntheticNote note;
        note.start = 0.2 + 3.4 * k;
        note.end = note.start + 2.0;
        note.releaseDbPerSecond = 200.0 + 50.0 * k; // the instrument's own, 0.2 to 0.3 s for 60 dB
        notes.push_back (note);
        given.push_back ({ note.start, note.end, 57 });
    }
    const auto dry = synthesise (notes, 17.5);

    struct Case
    {
        float t60Seconds, mix;
    };
    for (const auto& c : { Case { 0.0f, 0.0f }, Case { 0.8f, 0.1f }, Case { 1.5f, 0.1f },
                           Case { 3.5f, 0.05f }, Case { 1.5f, 0.03f } })
    {
        const auto audio = quality::inRoom (dry, rate, { c.t60Seconds, c.mix, {} });
        const auto articulation = analysed (audio, given);
        const auto room = timbre::measureRoom (articulation);
        const auto context = "T60 " + std::to_string (c.t60Seconds);
        if (c.t60Seconds == 0.0f)
        {
            EXPECT_FALSE (room.found()) << "T60 " << room.t60Seconds;
            continue;
        }
        ASSERT_TRUE (room.found()) << context;
        EXPECT_NEAR (room.t60Seconds, c.t60Seconds, 0.2f * c.t60Seconds) << context;
        EXPECT_LT (room.reverberantDb, 0.0f) << context;
        EXPECT_GT (room.reverberantDb, -30.0f) << context;

        // Without the room, the releases fall as the dry notes' do.
        auto withoutRoom = articulation;
        timbre::removeRoom (withoutRoom, room);
        const auto dryArticulation = analysed (dry, given);
        // (The first 40 dB of the fall over its first 0.2 s: deeper, the room holds 20 dB more.)
        auto heard = [] (timbre::ReleaseLevelCurve curve)
        {
            for (auto& db : curve)
                db = std::max (db, -40.0f);
            return curve;
        };
        float meanBefore = 0.0f, meanAfter = 0.0f;
        for (size_t n = 0; n < given.size(); ++n)
        {
            ASSERT_TRUE (withoutRoom.notes[n].release && dryArticulation.notes[n].release) << context;
            const auto dryRelease = heard (*dryArticulation.notes[n].release);
            const float before =
                timbre::meanCurveError (heard (*articulation.notes[n].release), dryRelease, 41);
            const float after =
                timbre::meanCurveError (heard (*withoutRoom.notes[n].release), dryRelease, 41);
            meanBefore += before / (float) given.size();
            meanAfter += after / (float) given.size();
        }
        EXPECT_LT (meanAfter, 4.0f) << context;
        EXPECT_LT (meanAfter, 0.5f * meanBefore) << context;
    }
}

// Fitted from a recorded oboe's scale in a room (the instrument's own with a known decay, and
// sox's), the held-out notes (recorded dry) release and sound nearly as they do fitted from the
// same scale recorded dry (without telling the room apart, every release rang on 20 dB too loud);
// the dry recording has no room.
TEST (RoomAnalysis, AFitInARoomPlaysLikeTheDryFit)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "fluidsynth and fluid-soundfont-gm are not installed (scripts/setup installs them)";
    const auto oboe = quality::doubleReeds().front();
    const std::vector<int> heldOut { 61, 66, 70, 75 };
    const auto dry = quality::measureArticulation (oboe, &heldOut);
    ASSERT_TRUE (dry.played);
    EXPECT_FALSE (dry.fitting.room.found()) << "T60 " << dry.fitting.room.t60Seconds;

    struct Case
    {
        quality::TestRoom room;
        float t60Seconds, t60Tolerance, reverberantDb, matchingReverb;
        float releaseWorseDb; // than the dry fit's, at most
    };
    const Case cases[] = {
        // The instrument's room decays in 3.5 s and so holds about 4 dB more at the same wet gain.
        { { 1.5f, 0.1f, {} }, 1.5f, 0.3f, -11.5f, 0.1f * 0.63f, 2.5f },
        // sox's reverberance 50 % decays in about 1.5 s.
        { { 0.0f, 0.0f, "50 50 80 100 20 -4" }, 1.5f, 0.5f, -13.0f, 0.05f, 3.5f },
    };
    for (const auto& c : cases)
    {
        const auto context = c.room.soxReverb.empty() ? std::string ("the instrument's room") : "sox's room";
        const auto inRoom = quality::measureArticulation (oboe, &heldOut, c.room);
        ASSERT_TRUE (inRoom.played) << context;
        const auto& found = inRoom.fitting.room;
        ASSERT_TRUE (found.found()) << context;
        EXPECT_NEAR (found.t60Seconds, c.t60Seconds, c.t60Tolerance) << context;
        EXPECT_NEAR (found.reverberantDb, c.reverberantDb, 3.0f) << context;
        EXPECT_NEAR (found.matchingReverb, c.matchingReverb, 0.03f) << context;
        for (size_t k = 0; k < heldOut.size(); ++k)
        {
            const auto& d = dry.notes[k].fitted;
            const auto& r = inRoom.notes[k].fitted;
            const float recordedAttack = dry.notes[k].recordedAttackMs;
            EXPECT_LE (r.releaseErrorDb, d.releaseErrorDb + c.releaseWorseDb) << context << heldOut[k];
            EXPECT_LE (r.sustainedPartialsDb, d.sustainedPartialsDb + 1.25f) << context << heldOut[k];
            EXPECT_LE (std::abs (r.attackMs - recordedAttack),
                       std::max (0.6f * recordedAttack, std::abs (d.attackMs - recordedAttack)))
                << context << heldOut[k];
        }
    }
}

// A phrase (slurs, rests, swells, vibrato, over the whole range) fits as a scale does: its notes
// found, its slurs kept from the attacks and releases, and in a room, the room told apart.
TEST (RoomAnalysis, AFitFromAPhrasePlaysLikeAFitFromAScale)
{
    if (! recorded::canPlayRecordedInstruments())
        GTEST_SKIP() << "fluidsynth and fluid-soundfont-gm are not installed (scripts/setup installs them)";
    const auto oboe = quality::doubleReeds().front();
    const std::vector<int> heldOut { 61, 66, 70, 75 };
    auto means = [] (const quality::InstrumentArticulation& measured)
    {
        float partials = 0.0f, release = 0.0f;
        for (const auto& note : measured.notes)
        {
            partials += note.fitted.sustainedPartialsDb / (float) measured.notes.size();
            release += note.fitted.releaseErrorDb / (float) measured.notes.size();
        }
        return std::pair (partials, release);
    };
    const auto scale = quality::measureArticulation (oboe, &heldOut);
    const auto phrase = quality::measureArticulation (oboe, &heldOut, {}, quality::FittedFrom::phrase);
    ASSERT_TRUE (scale.played && phrase.played);
    const auto [scalePartials, scaleRelease] = means (scale);
    const auto [phrasePartials, phraseRelease] = means (phrase);
    std::printf ("fitted from        room found        partials dB  release dB\n");
    std::printf ("a scale, dry       %-17s %6.2f      %6.2f\n", "none", scalePartials, scaleRelease);
    std::printf ("a phrase, dry      %-17s %6.2f      %6.2f\n", "none", phrasePartials, phraseRelease);
    EXPECT_FALSE (phrase.fitting.room.found()) << "T60 " << phrase.fitting.room.t60Seconds;
    EXPECT_LE (phrasePartials, scalePartials + 0.5f);
    EXPECT_LE (phraseRelease, scaleRelease + 2.5f);

    struct Case
    {
        const char* name;
        quality::TestRoom room;
        float t60Seconds, t60Tolerance;
    };
    const Case cases[] = {
        { "a phrase, own room", { 1.5f, 0.1f, {} }, 1.5f, 0.3f },
        { "a phrase, sox room", { 0.0f, 0.0f, "50 50 80 100 20 -4" }, 1.5f, 1.0f },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        const auto inRoom =
            quality::measureArticulation (oboe, &heldOut, c.room, quality::FittedFrom::phrase);
        ASSERT_TRUE (inRoom.played);
        const auto& found = inRoom.fitting.room;
        const auto [partials, release] = means (inRoom);
        std::printf ("%-18s T60 %4.2f s, %5.1f dB %6.2f      %6.2f\n", c.name, found.t60Seconds,
                     found.reverberantDb, partials, release);
        ASSERT_TRUE (found.found());
        EXPECT_NEAR (found.t60Seconds, c.t60Seconds, c.t60Tolerance);
        EXPECT_LE (release, phraseRelease + 1.5f);
        EXPECT_LE (partials, phrasePartials + 0.5f);
    }
}
