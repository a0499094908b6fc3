/*
 * Prints four reports to stdout, one after the other: partial errors on held-out notes,
 * articulation and vibrato, fits made from scales and phrases in different rooms, and recovery of
 * known offsets. The quality:: helpers do the measuring; this code chooses the cases, averages the
 * room table and formats the rows. Nothing measured in one section is used in the next, so each
 * can be changed alone. In the first two a failed measurement ends the program with 1, while in
 * the room table it costs only its own row. Missed articulation or vibrato targets are printed as
 * text and leave the exit code at 0.
 */
#include "helpers/ArticulationQuality.h"
#include "helpers/RecordedInstruments.h"
#include "helpers/TimbreQuality.h"

#include <cmath>
#include <cstdio>
#include <string>

// How close the fitted timbre comes to recorded double reeds (the General MIDI oboe, English horn
// and bassoon of fluid-soundfont-gm, played by fluidsynth), note by held-out note, and how well a
// fit through the instrument's own sound recovers known offsets. The tests check a shorter run of
// the same measurements.
int main()
{
    // Comes before any measurement. The message goes to stderr, so a redirected report stays empty
    // when the tools are absent.
    if (! recorded::canPlayRecordedInstruments())
    {
        std::fprintf (stderr,
                      "nolvar-timbre-report needs fluidsynth and fluid-soundfont-gm (scripts/setup)\n");
        return 1;
    }
    std::printf ("Mean absolute error of partials 1-12 (dB, relative to their sum, floor -60 dB),\n"
                 "fitted on a scale at three dynamics, measured on held-out notes:\n\n");
    for (const auto& instrument : quality::doubleReeds())
    {
        // The played flag has to be tested before the other fields are used. A failure here also
        // gives up the instruments still to come, though the tables already printed remain.
        const auto measured = quality::measure (instrument);
        if (! measured.played)
        {
            std::printf ("%s: fluidsynth failed\n", instrument.name.c_str());
            return 1;
        }
        std::printf ("%s (%zu fitted frames, %zu held-out frames)\n", instrument.name.c_str(),
                     measured.fittedFrames, measured.heldOutFrames);
        std::printf ("  note   before   after\n");
        for (const auto& note : measured.notes)
            std::printf ("  %4d   %6.2f  %6.2f\n", note.note, note.beforeDb, note.afterDb);
        // The bracketed figure is the error on the notes the fit was made from. Read it against
        // the held-out "after" figure: a much lower value in brackets means that the fit does not
        // carry over to other notes.
        std::printf ("  all    %6.2f  %6.2f   (on the fitted notes: %.2f)\n\n", measured.beforeDb,
                     measured.afterDb, measured.fittedAfterDb);
    }
    std::printf (
        "How notes start, end and sing, on held-out notes (each the mean of three dynamics), played\n"
        "with the design's Swell articulation and with the fitted \"Recorded\" one. Levels: power of\n"
        "partials 1-12 re the note's sustained level (0.8-2.0 s); attack: the first frame within 3 dB\n"
        "of it; onset and release: mean level error over the first 0.3 s and over the 0.3 s after the\n"
        "note-off; partials: mean error of partials 1-12 re their sum, over 0.03-0.3 s and sustained.\n\n");
    for (const auto& instrument : quality::doubleReeds())
    {
        // Room and source are left at their default arguments here; the room table further down
        // passes both explicitly.
        const auto measured = quality::measureArticulation (instrument);
        if (! measured.played)
        {
            std::printf ("%s: fluidsynth failed or the fit found no articulation\n", instrument.name.c_str());
            return 1;
        }
        // The thirty-second timing is called while the arguments are being evaluated, so this line
        // appears only once that measurement has returned.
        std::printf (
            "%s: fitted on %.0f s of scale in %.2f s; 30 s of recording analysed and fitted in %.2f s\n",
            instrument.name.c_str(), measured.recordingSeconds, measured.fitSeconds,
            quality::thirtySecondFitSeconds (instrument));
        // These two heading rows are aligned by hand with the field widths of the row format
        // below, so a width changed in one has to be changed in the other.
        std::printf (
            "  note   attack ms            onset dB       release dB     onset partials  sustained partials\n"
            "         rec.  design  fitted  design fitted  design fitted  design fitted   design fitted\n");
        for (const auto& note : measured.notes)
        {
            const auto missed = quality::articulationShortfalls (note);
            // An empty shortfall text means that the note met its targets. The joined "missed: "
            // string is a temporary that lives until the end of the whole printf statement, so its
            // c_str() is still valid when it is printed.
            std::printf (
                "  %4d  %5.0f  %6.0f  %6.0f  %6.1f %6.1f  %6.1f %6.1f  %6.2f %6.2f   %6.2f %6.2f  %s\n",
                note.note, note.recordedAttackMs, note.design.attackMs, note.fitted.attackMs,
                note.design.onsetErrorDb, note.fitted.onsetErrorDb, note.design.releaseErrorDb,
                note.fitted.releaseErrorDb, note.design.onsetPartialsDb, note.fitted.onsetPartialsDb,
                note.design.sustainedPartialsDb, note.fitted.sustainedPartialsDb,
                missed.empty() ? "met" : ("missed: " + missed).c_str());
        }
        const auto& v = measured.vibrato;
        const auto missed = quality::vibratoShortfalls (v);
        std::printf (
            "  vibrato (median of the notes): recorded %.2f Hz %.1f cents, design %.2f Hz %.1f cents, "
            "fitted %.2f Hz %.1f cents  %s\n\n",
            v.recordedHz, v.recordedCents, v.designHz, v.designCents, v.fittedHz, v.fittedCents,
            missed.empty() ? "met" : ("missed: " + missed).c_str());
    }

    std::printf (
        "Fitted from a scale at three dynamics (its notes given) or from a 30 s phrase climbing\n"
        "through the range and back (slurs, rests, swells, vibrato on the pitch wheel; its notes\n"
        "found), recorded dry, in the instrument's own room (decay 1.5 s, amount 0.1, mixed to\n"
        "mono) or in sox's (reverb 50 50 80 100 20 -4, about 1.5 s); the held-out notes recorded\n"
        "dry. Means over the held-out notes; attacks per note.\n\n");
    // The first two fields are the decay in seconds and the amount of the instrument's own room,
    // and the third is the argument text for sox's reverb. Each constant fills in one kind of room
    // only, and the rows with {} are the dry ones. The printed heading above repeats these numbers
    // as plain text and has to be kept in step with them.
    const quality::TestRoom ownRoom { 1.5f, 0.1f, {} }, soxRoom { 0.0f, 0.0f, "50 50 80 100 20 -4" };
    // Scale and phrase alternate under the same room, so two neighbouring rows differ only in what
    // the timbre was fitted from. Each row is measured afresh for each instrument.
    const struct
    {
        const char* name;
        quality::FittedFrom from;
        quality::TestRoom room;
    } rows[] = { { "scale, dry", quality::FittedFrom::scale, {} },
                 { "phrase, dry", quality::FittedFrom::phrase, {} },
                 { "scale, own room", quality::FittedFrom::scale, ownRoom },
                 { "phrase, own room", quality::FittedFrom::phrase, ownRoom },
                 { "scale, sox room", quality::FittedFrom::scale, soxRoom },
                 { "phrase, sox room", quality::FittedFrom::phrase, soxRoom } };
    for (const auto& instrument : quality::doubleReeds())
    {
        std::printf (
            "%s\n  fitted from        room found                     partials dB  release dB  attacks ms "
            "(recorded / played)\n",
            instrument.name.c_str());
        for (const auto& row : rows)
        {
            const auto measured = quality::measureArticulation (instrument, nullptr, row.room, row.from);
            // A failed row is reported and skipped, so the remaining rooms are still measured and
            // the program can still return 0.
            if (! measured.played)
            {
                std::printf ("  %-17s  fluidsynth or sox failed, or the fit found no articulation\n",
                             row.name);
                continue;
            }
            float release = 0.0f, partials = 0.0f;
            std::string attacks;
            // Each note adds its share of the mean, so no division is needed after the loop: four
            // notes at 2.0 dB add 0.5 each and give 2.0. With no notes the loop body never runs,
            // so the zero count is never a divisor.
            const auto count = (float) measured.notes.size();
            for (const auto& note : measured.notes)
            {
                release += note.fitted.releaseErrorDb / count;
                partials += note.fitted.sustainedPartialsDb / count;
                // Rounded to whole milliseconds, recorded first: 41.6 and 38.4 add " 42/38". The
                // leading space separates the entries.
                attacks += " " + std::to_string ((int) std::lround (note.recordedAttackMs)) + "/" +
                           std::to_string ((int) std::lround (note.fitted.attackMs));
            }
            // The room that the fit found in the recording, not the one the row asked for; "none"
            // stays in place when found() is false.
            const auto& found = measured.fitting.room;
            char roomText[96] = "none";
            if (found.found())
                std::snprintf (roomText, sizeof (roomText), "T60 %.2f s, %.1f dB, Reverb %.2f",
                               (double) found.t60Seconds, (double) found.reverberantDb,
                               (double) found.matchingReverb);
            std::printf ("  %-17s  %-30s %6.2f      %6.2f     %s\n", row.name, roomText, (double) partials,
                         (double) release, attacks.c_str());
        }
        std::printf ("\n");
    }

    std::printf ("Recovery of known offsets through the instrument's own sound:\n");
    // The seeds are fixed, so each run asks for the same eight cases, and one seed drives both the
    // envelope and the noise recovery of its line.
    for (const unsigned seed : { 1u, 2u, 3u, 4u, 5u, 6u, 7u, 8u })
    {
        const auto envelope = quality::envelopeRecovery (seed);
        const auto noise = quality::noiseRecovery (seed);
        std::printf (
            "  seed %u: envelope %.2f dB RMS over %d partials at %d grid points (offsets up to %.1f dB); "
            "noise between partials %.2f dB RMS off before the fit, %.2f after (%d bands)\n",
            seed, envelope.rmsDb, envelope.partialsHeard, envelope.gridPointsReached,
            envelope.largestOffsetDb, noise.beforeRmsDb, noise.afterRmsDb, noise.bandsFitted);
    }
    return 0;
}
