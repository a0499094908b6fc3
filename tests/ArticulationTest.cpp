#include "helpers/ProcessorHarness.h"
#include "helpers/SignalAnalysis.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>

// How the keyswitches and performance controls sound, measured on the processor's output.
namespace
{
constexpr double rate = 48000.0;
constexpr int block = 256;
constexpr juce::int64 settle = 4800; // 100 ms of silence first: the level fade-in is over

juce::int64 at (double seconds)
{
    return settle + (juce::int64) (seconds * rate);
}

// A dry processor tuned to 440 Hz, vibrato off, breath held steady (the wheel matches the
// voice's resting breath level), with the given keyswitches pressed before the note.
std::unique_ptr<NolvarProcessor> makeDryProcessor()
{
    auto p = std::make_unique<NolvarProcessor>();
    setParameter (*p, "room", 0.0f);
    setParameter (*p, "a4", 440.0f);
    p->prepareToPlay (rate, block);
    return p;
}

std::vector<ScheduledEvent> withKeyswitches (std::initializer_list<int> keyswitches,
                                             std::vector<ScheduledEvent> events)
{
    std::vector<ScheduledEvent> all { { 0, controller (1, 44) }, { 0, noteOn (29) } };
    for (int note : keyswitches)
        all.push_back ({ 0, noteOn (note) });
    all.insert (all.end(), events.begin(), events.end());
    return all;
}

float levelDb (const std::vector<float>& audio, double centreSeconds, double widthSeconds)
{
    const auto start = (size_t) (at (centreSeconds) - (juce::int64) (0.5 * widthSeconds * rate));
    return measure::rmsDb (audio.data() + start, (int) (widthSeconds * rate));
}

// Times (s, from the note-on) at which the pitch crosses a frequency upward and downward.
struct Crossings
{
    std::vector<double> up, down;
};

Crossings pitchCrossings (const std::vector<float>& audio, float threshold, double noteOnSeconds)
{
    const auto track = measure::trackPitch (audio, rate, 256, 24, 300.0f, 800.0f);
    Crossings result;
    bool above = false;
    for (const auto& p : track)
    {
        if (p.frequency <= 0.0f)
            continue;
        const bool nowAbove = p.frequency > threshold;
        if (nowAbove != above)
            (nowAbove ? result.up : result.down).push_back (p.timeSeconds - noteOnSeconds);
        above = nowAbove;
    }
    return result;
}
} // namespace

TEST (Articulation, AttackShapesAndReleaseTimes)
{
    struct Case
    {
        int keyswitch;
        const char* name;
        double attackSeconds;
        float exponent; // envelope = progress^exponent
        double releaseSeconds;
    };
    const Case cases[] = {
        { 24, "Swell", 0.750, std::pow (2.0f, -1.4f), 0.300 },
        { 25, "Soft", 0.250, std::pow (2.0f, -0.8f), 0.250 },
        { 26, "Short", 0.060, 1.0f, 0.120 },
    };

    // The voice's slow level wobble is random: average the levels over several of its
    // realisations (a short note beforehand moves the random stream on by a different amount).
    constexpr int realisations = 8;
    const double noteAt = 1.0, noteOffAt = 3.0;

    for (const auto& c : cases)
    {
        std::vector<double> power;
        auto meanLevelDb = [&] (int slot)
        { return 10.0f * (float) std::log10 (power[(size_t) slot] / realisations); };
        const std::vector<std::pair<double, double>> windows = {
            { noteAt + 0.25 * c.attackSeconds, 0.005 },       { noteAt + 0.5 * c.attackSeconds, 0.005 },
            { noteAt + 1.15 * c.attackSeconds + 0.01, 0.02 }, { noteAt + 1.5, 0.5 },
            { noteOffAt + 0.5 * c.releaseSeconds, 0.004 },
        };
        power.assign (windows.size(), 0.0);

        for (int r = 0; r < realisations; ++r)
        {
            auto p = makeDryProcessor();
            const auto out =
                renderProcessor (*p, at (noteOffAt + 0.6), block,
                                 withKeyswitches ({ c.keyswitch }, { { at (0.0), noteOn (60, 127) },
                                                                     { at (0.01 + 0.013 * r), noteOff (60) },
                                                                     { at (noteAt), noteOn (69, 127) },
                                                                     { at (noteOffAt), noteOff (69) } }));
            for (size_t w = 0; w < windows.size(); ++w)
                power[w] += std::pow (10.0, levelDb (out.left, windows[w].first, windows[w].second) / 10.0);

            // Linear release to exact silence; the render call in which it ends finishes at the floor
            // level, so silence can come up to one block later.
            const auto offSample = (size_t) at (noteOffAt);
            size_t lastSound = offSample;
            for (size_t i = offSample; i < out.left.size(); ++i)
                if (out.left[i] != 0.0f)
                    lastSound = i;
            const double soundedFor = (double) (lastSound - offSample) / rate;
            EXPECT_GE (soundedFor, c.releaseSeconds - 0.001) << c.name;
            EXPECT_LE (soundedFor, c.releaseSeconds + block / rate + 0.001) << c.name;
        }

        const float sustain = meanLevelDb (3);
        for (int slot : { 0, 1 })
        {
            const float fraction = slot == 0 ? 0.25f : 0.5f;
            EXPECT_NEAR (meanLevelDb (slot) - sustain, 20.0f * c.exponent * std::log10 (fraction), 1.0f)
                << c.name << " at " << fraction * 100 << " % of the attack";
        }
        EXPECT_NEAR (meanLevelDb (2), sustain, 1.0f) << c.name << " after the attack";
        EXPECT_NEAR (meanLevelDb (4) - sustain, -6.0f, 1.0f) << c.name << " half way through the release";
    }
}

TEST (Articulation, ContinuousTrillAtDoubleSpeed)
{
    auto p = makeDryProcessor();
    p->trillSpeed = 2.0f;
    const auto out = renderProcessor (*p, at (1.2), block,
                                      withKeyswitches ({ 26, 31, 33 }, { { at (0.0), noteOn (69, 110) } }));

    const float midway = 440.0f * std::pow (2.0f, 1.0f / 12.0f);
    const auto crossings = pitchCrossings (out.left, midway, (double) at (0.0) / rate);
    ASSERT_GE (crossings.up.size(), 10u);

    // The first rise starts 40 ms in and is half way up 4 ms later (the 16 ms rise, halved).
    EXPECT_NEAR (crossings.up.front(), 0.044, 0.004);
    for (size_t i = 1; i < crossings.up.size(); ++i)
        EXPECT_NEAR (crossings.up[i] - crossings.up[i - 1], 0.0695, 0.002) << "cycle " << i;
}

TEST (Articulation, OnceTrillPlaysOneOrnamentThenClears)
{
    auto p = makeDryProcessor();
    const auto out = renderProcessor (*p, at (2.0), block,
                                      withKeyswitches ({ 26, 34, 30 }, { { at (0.0), noteOn (69, 110) },
                                                                         { at (0.9), noteOff (69) },
                                                                         { at (1.2), noteOn (69, 110) } }));

    const float midway = 440.0f * std::pow (2.0f, 0.5f / 12.0f);
    const auto crossings = pitchCrossings (out.left, midway, (double) at (0.0) / rate);

    // One ornament: up 160 + 8 ms in, down after the 66 ms hold and half the 34 ms fall.
    ASSERT_EQ (crossings.up.size(), 1u);
    ASSERT_EQ (crossings.down.size(), 1u);
    EXPECT_NEAR (crossings.up[0], 0.168, 0.004);
    EXPECT_NEAR (crossings.down[0], 0.259, 0.004);
    EXPECT_EQ (p->trillMode.load(), 0); // the second note cleared the trill
}

TEST (Articulation, AFreshInstanceIsTunedTo446Hz)
{
    auto p = std::make_unique<NolvarProcessor>();
    setParameter (*p, "room", 0.0f);
    p->prepareToPlay (rate, block);
    const auto out = renderProcessor (
        *p, at (1.0), block, { { 0, noteOn (26) }, { 0, noteOn (29) }, { settle, noteOn (69, 100) } });
    const float pitch = measure::detectPitch (out.left.data() + at (0.5), 8192, rate, 200.0f, 1000.0f);
    EXPECT_NEAR (measure::centsBetween (pitch, 446.0f), 0.0f, 6.0f); // the 3-cent wobble aside
}

TEST (Articulation, ProcessorPlaysInTheRoomAtTheSetLevel)
{
    auto loud = std::make_unique<NolvarProcessor>();
    auto quiet = std::make_unique<NolvarProcessor>();
    setParameter (*quiet, "level", -12.0f);
    loud->prepareToPlay (rate, block);
    quiet->prepareToPlay (rate, block);

    const std::vector<ScheduledEvent> events { { settle, noteOn (64, 100) }, { at (1.0), noteOff (64) } };
    const auto a = renderProcessor (*loud, at (3.0), block, events);
    const auto b = renderProcessor (*quiet, at (3.0), block, events);

    // Audible on both sides, and the room makes the sides differ.
    EXPECT_GT (levelDb (a.left, 0.8, 0.2), -40.0f);
    EXPECT_GT (levelDb (a.right, 0.8, 0.2), -40.0f);
    EXPECT_TRUE (a.left != a.right);

    // The room rings on after the 300 ms release, fading.
    EXPECT_GT (levelDb (a.left, 1.6, 0.2), levelDb (a.left, 0.8, 0.2) - 40.0f);
    EXPECT_LT (levelDb (a.left, 2.6, 0.2), levelDb (a.left, 1.6, 0.2) - 3.0f);

    // "level" scales the whole output.
    EXPECT_NEAR (levelDb (b.left, 0.8, 0.4) - levelDb (a.left, 0.8, 0.4), -12.0f, 0.01f);
}

// A profile with a recorded articulation adds the attack type "Recorded" (B1): its attack follows
// the register of the note played, its release the recorded curve; the design's types and the
// vibrato keyswitches keep their meaning, and the choice travels with the project.
TEST (Articulation, RecordedTypePlaysTheProfilesArticulation)
{
    RecordedArticulation recorded;
    recorded.registers = 2;
    recorded.attacks[0] = { 36.0f, 64.0f, 40.0f, 0.0f };   // quick and linear below E4
    recorded.attacks[1] = { 65.0f, 100.0f, 400.0f, 0.0f }; // slow above
    recorded.scoopCents = 0.0f;
    recorded.releaseMs = 200.0f;
    recorded.release.useCurve = true;
    for (int k = 0; k < ReleaseCurve::points; ++k)
        recorded.release.curve.levelDb[(size_t) k] = -60.0f * (float) k / (ReleaseCurve::points - 1);
    recorded.vibratoRateHz = 5.5f;
    timbre::ProfileFile withArticulation;
    withArticulation.name = "recorded";
    withArticulation.articulation = recorded;
    const auto profileText = juce::String (timbre::writeProfileFile (withArticulation));

    auto p = makeDryProcessor();
    // Without such a profile B1 does nothing.
    p->articulationType = 1;
    renderProcessor (*p, 2 * block, block, { { 0, noteOn (35) } });
    EXPECT_EQ (p->articulationType.load(), 1);

    ASSERT_EQ (p->setTimbreProfile (profileText), "");
    EXPECT_EQ (p->articulationType.load(), 3) << "loading it selects Recorded";

    const double noteOffAt = 1.5;
    auto play = [&] (int keyswitch, int note)
    {
        return renderProcessor (*p, at (noteOffAt + 0.5), block,
                                withKeyswitches ({ keyswitch }, { { at (0.0), noteOn (note, 127) },
                                                                  { at (noteOffAt), noteOff (note) } }))
            .left;
    };
    const auto low = play (35, 60), high = play (35, 72), swell = play (24, 60);
    const float lowSustain = levelDb (low, 1.0, 0.4), highSustain = levelDb (high, 1.0, 0.4);
    // A linear rise of 40 ms is complete at 60 ms; of 400 ms it is at 20 log10 (60 / 400) = -16.5 dB.
    EXPECT_NEAR (levelDb (low, 0.06, 0.01) - lowSustain, 0.0f, 1.5f);
    EXPECT_NEAR (levelDb (high, 0.06, 0.01) - highSustain, -16.5f, 2.0f);
    // The release falls along its curve: -30 dB half way, where the design's linear one is at -6 dB.
    EXPECT_NEAR (levelDb (low, noteOffAt + 0.1, 0.006) - lowSustain, -30.0f, 3.0f);
    // Swell is the design's again: a third of the way up its concave 750 ms curve at 60 ms.
    EXPECT_NEAR (levelDb (swell, 0.06, 0.01) - levelDb (swell, 1.0, 0.4),
                 20.0f * std::pow (2.0f, -1.4f) * std::log10 (0.06f / 0.75f), 1.5f);
    EXPECT_EQ (p->articulationType.load(), 0);

    // Auto plays the recorded vibrato, Fast the design's fast one.
    p->articulationType = 3;
    EXPECT_EQ (p->makeVoiceSettings().vibratoRateHz, 5.5f);
    p->vibratoFast = true;
    EXPECT_EQ (p->makeVoiceSettings().vibratoRateHz, 4.9f);
    p->vibratoFast = false;

    // Saved with the project.
    juce::MemoryBlock state;
    p->getStateInformation (state);
    NolvarProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    EXPECT_EQ (restored.articulationType.load(), 3);
    EXPECT_TRUE (restored.hasRecordedArticulation());

    // A profile without an articulation, or none, leaves nothing to play: back to Swell.
    timbre::ProfileFile plain;
    plain.name = "plain";
    ASSERT_EQ (p->setTimbreProfile (timbre::writeProfileFile (plain)), "");
    EXPECT_EQ (p->articulationType.load(), 0);
    EXPECT_FALSE (p->hasRecordedArticulation());
    ASSERT_EQ (restored.setTimbreProfile (profileText), "");
    restored.resetTimbre();
    EXPECT_EQ (restored.articulationType.load(), 0);
}

// A profile fitted in a room sets the Reverb amount that matches it when asked (as "Match the
// reference" and nolvar-render --match-room ask); one fitted dry, or before rooms were measured,
// leaves the amount alone. The room is saved with the project, as part of the profile.
TEST (Articulation, AProfilesRoomSetsTheReverbWhenAsked)
{
    auto p = std::make_unique<NolvarProcessor>();
    auto* reverb = p->parameters.getParameter ("room");
    timbre::ProfileFile profile;
    profile.name = "hall";
    struct Case
    {
        std::optional<timbre::RecordingRoom> room;
        bool matches;
    };
    for (const auto& [room, matches] :
         { Case { std::nullopt, false }, Case { timbre::RecordingRoom {}, false },
           Case { timbre::RecordingRoom { 1.4f, -9.0f, 0.125f }, true } })
    {
        profile.room = room;
        reverb->setValueNotifyingHost (reverb->convertTo0to1 (0.3f));
        ASSERT_EQ (p->setTimbreProfile (timbre::writeProfileFile (profile)), "");
        EXPECT_EQ (p->matchReverbToTimbreRoom(), matches);
        EXPECT_NEAR (reverb->convertFrom0to1 (reverb->getValue()), matches ? 0.125f : 0.3f, 1.0e-4f);
        EXPECT_EQ (p->getTimbreRoom().has_value(), room.has_value());
    }
    juce::MemoryBlock state;
    p->getStateInformation (state);
    NolvarProcessor restored;
    restored.setStateInformation (state.getData(), (int) state.getSize());
    ASSERT_TRUE (restored.getTimbreRoom());
    EXPECT_NEAR (restored.getTimbreRoom()->t60Seconds, 1.4f, 1.0e-3f);
}
