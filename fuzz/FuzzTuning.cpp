// Arbitrary bytes as a Scala scale and keyboard mapping (split at the first zero byte). No crash;
// a tuning is either refused whole or gives finite pitches, and the voice plays any key of it
// with finite output.
#include "FuzzSupport.h"
#include "tuning/ScalaTuning.h"
#include "voice/WoodwindVoice.h"

#include <string_view>

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    const std::string_view bytes (reinterpret_cast<const char*> (data), size);
    const auto split = bytes.find ('\0');
    const auto scaleText = bytes.substr (0, split);
    const auto mappingText = split == std::string_view::npos ? std::string_view() : bytes.substr (split + 1);

    scala::Tuning tuning;
    const auto before = tuning.getKeyPitches();
    const auto error = tuning.set (scaleText, "fuzz", mappingText, "fuzz");
    if (! error.empty())
    {
        FUZZ_CHECK (tuning.getKeyPitches() == before && tuning.isEqualTemperament(),
                    "a refused tuning changed");
        return 0;
    }

    const auto& pitches = tuning.getKeyPitches();
    int sounding = -1;
    for (int key = 0; key < KeyPitches::numKeys; ++key)
        if (pitches.sounds (key))
        {
            FUZZ_CHECK (std::isfinite (pitches.notes[(size_t) key]), "a key's pitch is not finite");
            sounding = key;
        }
    if (sounding < 0 || sounding > 127)
        return 0;

    // The highest sounding key with a trill to the key above, whatever that key is.
    static WoodwindVoice voice;
    voice.prepare (48000.0);
    voice.keyPitches = pitches;
    voice.settings.trillInterval = 1.0f;
    voice.noteOn (sounding, 0.8f);
    float out[1024];
    voice.render (out, 1024);
    for (const float sample : out)
        FUZZ_CHECK (std::isfinite (sample) && std::abs (sample) < 4.0f, "output not finite or too loud");
    return 0;
}
