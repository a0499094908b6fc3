#pragma once

#include <juce_dsp/juce_dsp.h>
#include <juce_gui_basics/juce_gui_basics.h>

#include <vector>

class NolvarProcessor;
class SpectrumTap;

// Live spectra of the instrument and the reference, read from the processor's taps 20 times a
// second: Hann-windowed 16384-point transforms, smoothed over time, drawn on a log-frequency axis
// from 60 Hz to 6 kHz and a -100..-10 dB scale. [message thread]
class SpectrumView : public juce::Component, private juce::Timer
{
public:
    static constexpr int fftOrder = 14;
    static constexpr int fftSize = 1 << fftOrder;
    static constexpr int numBins = fftSize / 2;

    explicit SpectrumView (NolvarProcessor&);
    ~SpectrumView() override;

    void paint (juce::Graphics&) override;
    void resized() override;

    // One refresh: both taps into their smoothed spectra (the timer also repaints).
    void updateSpectra();

    const std::vector<float>& getSynthSpectrum() const noexcept { return synthSpectrum; }
    const std::vector<float>& getReferenceSpectrum() const noexcept { return referenceSpectrum; }

    // The plot area inside the component's bounds.
    juce::Rectangle<float> getPlotArea() const;
    // The instrument or reference curve as drawn, in component coordinates.
    juce::Path buildSpectrumPath (const std::vector<float>& spectrum) const;

private:
    void timerCallback() override;
    void updateSpectrum (const SpectrumTap& tap, std::vector<float>& spectrum);
    void drawSpectrum (juce::Graphics&, const std::vector<float>& spectrum, juce::Colour colour) const;
    void drawBackground (juce::Graphics&) const;
    void updateColumns() const;

    NolvarProcessor& processor;
    juce::dsp::FFT fft { fftOrder };
    std::vector<float> window;
    std::vector<float> fftData;
    std::vector<float> synthSpectrum, referenceSpectrum;

    // What does not change between refreshes: the grid and its labels as an image (at the screen's
    // pixel scale), and the range of bins each column of the plot shows.
    juce::Image background;
    float backgroundScale = 0.0f;
    struct Column
    {
        int lowestBin, highestBin;
    };
    mutable std::vector<Column> columns;
    mutable float columnsBinWidth = 0.0f;
    mutable int columnsWidth = -1;
};
