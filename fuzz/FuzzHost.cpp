// A byte stream as everything a host and a player do to an instance: MIDI of any bytes, parameter
// values of any float, blocks of 0 to 4096 samples, re-prepares at 8 to 384 kHz, and the editor's
// writes to the performance controls. The output stays finite and within +12 dBFS throughout,
// and nothing latches: afterwards a clean note sounds.
#include "FuzzSupport.h"
#include "processor/NolvarProcessor.h"

namespace
{
// Upper limit for the drawn block lengths and also the initial size of the audio buffer, which
// lets later resizes reuse that memory.
constexpr int largestBlock = 4096;
constexpr double rates[] = { 8000.0,  11025.0, 16000.0, 22050.0,  32000.0,  44100.0,
                             48000.0, 88200.0, 96000.0, 176400.0, 192000.0, 384000.0 };

// The limit of 4.0 is 20 log10(4), about 12.04 dB above full scale. The test is written as "must
// be at most", because a NaN fails that comparison too.
void checkOutput (const juce::AudioBuffer<float>& buffer, int numSamples)
{
    for (int channel = 0; channel < buffer.getNumChannels(); ++channel)
        FUZZ_CHECK (loudestSample (buffer.getReadPointer (channel), numSamples) <= 4.0f,
                    "output not finite or above +12 dBFS");
}

// One byte picks the control and only the chosen case reads more input. A byte of 23 gives 23 % 12
// = 11, which lands in the default case and releases a key. Values are passed on without clamping,
// so the processor has to cope with them itself.
void editorWrite (NolvarProcessor& p, FuzzInput& in)
{
    switch (in.byte() % 12)
    {
        case 0:
            p.modWheel = in.anyFloat();
            break;
        case 1:
            p.vibratoAmount = in.anyFloat();
            break;
        case 2:
            p.vibratoSpeed = in.anyFloat();
            break;
        case 3:
            p.trillSpeed = in.anyFloat();
            break;
        case 4:
            p.articulationType = in.inRange (-3, 5);
            break;
        case 5:
            p.vibratoOn = in.flag();
            break;
        case 6:
            p.vibratoFast = in.flag();
            break;
        case 7:
            p.trillContinuous = in.flag();
            break;
        case 8:
            p.trillMode = in.inRange (-3, 5);
            break;
        case 9:
            p.demo.request = in.inRange (0, 2);
            break;
        case 10:
            // JUCE counts MIDI channels from 1, so the draw of 0 to 15 is shifted to 1 to 16. The
            // velocity may be any float, and the note-offs below need not match a key that is
            // down.
            p.keyboardState.noteOn (1 + in.inRange (0, 15), in.inRange (0, 127), in.anyFloat());
            break;
        default:
            p.keyboardState.noteOff (1 + in.inRange (0, 15), in.inRange (0, 127), 0.0f);
            break;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize (int*, char***)
{
    initialiseJuceOnce();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    initialiseJuceOnce();
    FuzzInput in (data, size);

    // A new processor for each input keeps one stream from affecting the next, so a failure can be
    // reproduced from its own bytes.
    NolvarProcessor p;
    p.prepareToPlay (48000.0, 512);
    juce::AudioBuffer<float> buffer (2, largestBlock);
    juce::MidiBuffer midi;
    auto& parameters = p.getParameters();

    // Stops when the bytes run out or after 200 steps, which bounds the audio of one input to 200
    // x 4096 = 819,200 samples before the closing check.
    for (int step = 0; step < 200 && ! in.empty(); ++step)
    {
        // Remainders 4 and 5 both fall to the default, so editor writes get about a third of the
        // steps. A byte of 10 gives 4, and editorWrite then reads the next byte to choose its
        // control.
        switch (in.byte() % 6)
        {
            case 0:
            {
                // A block with up to 16 events of arbitrary bytes at arbitrary positions.
                const int n = in.inRange (0, largestBlock);
                // The last argument keeps the existing allocation. Old samples are neither
                // preserved on purpose nor cleared, so the processor is handed leftovers from
                // earlier blocks. The length is drawn apart from the prepared block size and may
                // exceed it or be 0.
                buffer.setSize (2, n, false, false, true);
                midi.clear();
                for (int e = in.inRange (0, 16); --e >= 0;)
                {
                    // Setting the top bit makes the first byte a status byte, for example 0x15
                    // becomes 0x95, a note-on for channel 6. The two data bytes stay raw and may
                    // exceed 127.
                    const juce::uint8 bytes[] = { (juce::uint8) (0x80 | in.byte()), in.byte(), in.byte() };
                    // Messages may be cut short at one or two bytes, and positions run from 8
                    // samples before the block to 8 past its length.
                    midi.addEvent (bytes, in.inRange (1, 3), in.inRange (-8, n + 8));
                }
                p.processBlock (buffer, midi);
                checkOutput (buffer, n);
                break;
            }
            case 1:
                // Hosts send normalised values from 0 to 1; this sends anything a float can hold.
                parameters[in.inRange (0, parameters.size() - 1)]->setValueNotifyingHost (in.anyFloat());
                break;
            case 2:
                p.prepareToPlay (rates[in.inRange (0, (int) std::size (rates) - 1)],
                                 in.inRange (0, largestBlock));
                break;
            case 3:
                p.setNonRealtime (in.flag());
                break;
            default:
                editorWrite (p, in);
                break;
        }
    }

    // A clean start: default parameters and controls, the wheels back, all notes off, a note.
    for (auto* parameter : parameters)
        parameter->setValueNotifyingHost (parameter->getDefaultValue());
    p.modWheel = 0.45f;
    p.vibratoAmount = p.vibratoSpeed = p.trillSpeed = 1.0f;
    p.trillMode = 0;
    p.demo.request = 2;
    // The stream may have left any rate and block size behind, so both are set again to match the
    // 512-sample blocks rendered below.
    p.prepareToPlay (48000.0, 512);
    buffer.setSize (2, 512, false, false, true);
    midi.clear();
    // Controller 123 is all notes off, 11 is expression at its maximum, and 8192 is the centre of
    // the pitch wheel. They sit at sample 0 and the note at sample 1, so the all-notes-off cannot
    // silence the new note.
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 123, 0), 0);
    midi.addEvent (juce::MidiMessage::controllerEvent (1, 11, 127), 0);
    midi.addEvent (juce::MidiMessage::pitchWheel (1, 8192), 0);
    midi.addEvent (juce::MidiMessage::noteOn (1, 62, (juce::uint8) 100), 1);
    float loudest = 0.0f;
    // 24 blocks of 512 samples are 0.256 s at 48 kHz. The events are cleared after the first
    // block, so they are sent once.
    for (int block = 0; block < 24; ++block)
    {
        p.processBlock (buffer, midi);
        midi.clear();
        checkOutput (buffer, 512);
        loudest = std::max (loudest, buffer.getMagnitude (0, 512));
    }
    // 0.01 is -40 dBFS, and one block reaching it on either channel is enough.
    FUZZ_CHECK (loudest > 0.01f, "a clean note after the stream is silent");
    return 0;
}
