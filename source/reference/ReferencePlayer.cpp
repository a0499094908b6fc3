// The processor's reference-player operations: loading a recording, reading it block by block,
// and the A-B loop.
#include "processor/NolvarProcessor.h"

namespace
{
constexpr int readAheadSamples = 65536;
constexpr int maxReferenceChannels = 2;
constexpr double shortestLoopSeconds = 0.05;
} // namespace

juce::File NolvarProcessor::defaultReferenceFolder()
{
#if JUCE_WINDOWS
    return juce::File ("C:\\Dev\\nolvar");
#else
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory).getChildFile ("Dev/nolvar");
#endif
}

juce::File NolvarProcessor::defaultReferenceFile()
{
    return defaultReferenceFolder().getChildFile ("nolvar.wav");
}

bool NolvarProcessor::loadReference (const juce::File& file)
{
    std::unique_ptr<juce::AudioFormatReader> reader (
        file.existsAsFile() ? formatManager.createReaderFor (file) : nullptr);
    if (reader == nullptr)
        return false;

    installReference (std::move (reader), file);
    return true;
}

void NolvarProcessor::installReference (std::unique_ptr<juce::AudioFormatReader> reader,
                                        const juce::File& file)
{
    referenceTransport.stop();
    referenceTransport.setSource (nullptr);

    const double fileRate = reader->sampleRate;
    referenceSource = std::make_unique<juce::AudioFormatReaderSource> (reader.release(), true);
    referenceTransport.setSource (referenceSource.get(), readAheadSamples, &referenceThread, fileRate,
                                  maxReferenceChannels);

    referenceName = file.getFileName();
    loopStart = 0.0;
    loopEnd = referenceTransport.getLengthInSeconds();
}

void NolvarProcessor::readReference (int numSamples)
{
    referenceBuffer.clear (0, numSamples);
    referenceTransport.setWaitsForReadAhead (isNonRealtime());
    referenceTransport.getNextAudioBlock (juce::AudioSourceChannelInfo (&referenceBuffer, 0, numSamples));

    // The demo may grant the reference only the start of this block.
    if (refSamples < numSamples)
        referenceBuffer.clear (refSamples, numSamples - refSamples);
}

void NolvarProcessor::checkReferenceLoop()
{
    if (demoState.load() != 0 || ! loopEnabled.load() || ! referenceTransport.isPlaying())
        return;

    const double start = loopStart.load();
    const double end = loopEnd.load();
    if (end > start + shortestLoopSeconds && referenceTransport.getCurrentPosition() >= end)
        referenceTransport.setPosition (start);
}
