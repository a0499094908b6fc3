/*
 * Turns the newest samples of two taps into smoothed power spectra and draws them as curves over a
 * cached grid. On each timer tick updateSpectra() refreshes both spectra and a repaint follows;
 * paint() then maps bins to pixel columns and power to decibels. The spectra hold power, not
 * amplitude, which is why levels are taken as 10 log10. The transform buffer is shared, so the
 * taps are handled one after the other.
 */
#include "SpectrumView.h"

#include "compat/JuceCompat.h"
#include "editor/Palette.h"
#include "processor/NolvarProcessor.h"

#include <cmath>

namespace
{
constexpr float lowestHz = 60.0f;
constexpr float frequencySpan = 100.0f; // 60 Hz to 6 kHz
// The 90 dB between these is also written out in buildSpectrumPath() and drawBackground(); change
// them together, or curve and grid no longer agree.
constexpr float floorDb = -100.0f, ceilingDb = -10.0f;
// The share of the gap to the new value closed at each refresh: after five refreshes, a quarter of
// a second, about 12% of a step remains (0.65 to the fifth).
constexpr float smoothing = 0.35f;
} // namespace

SpectrumView::SpectrumView (NolvarProcessor& p)
    : processor (p)
    , window ((size_t) fftSize)
    , fftData ((size_t) fftSize * 2, 0.0f)
    , synthSpectrum ((size_t) numBins, 0.0f)
    , referenceSpectrum ((size_t) numBins, 0.0f)
{
    // The last argument leaves the window unnormalised; the N / 4 scaling in updateSpectrum()
    // relies on that.
    juce::dsp::WindowingFunction<float>::fillWindowingTables (
        window.data(), (size_t) fftSize, juce::dsp::WindowingFunction<float>::hann, false);
    // It paints every pixel it covers, so a refresh repaints this view alone, not the window behind.
    setOpaque (true);
    startTimerHz (20);
}

SpectrumView::~SpectrumView() = default;

void SpectrumView::timerCallback()
{
    updateSpectra();
    repaint();
}

void SpectrumView::updateSpectra()
{
    updateSpectrum (processor.synthTap, synthSpectrum);
    updateSpectrum (processor.referenceTap, referenceSpectrum);
}

void SpectrumView::updateSpectrum (const SpectrumTap& tap, std::vector<float>& spectrum)
{
    // The newest fftSize samples behind the counter, oldest first.
    const uint32_t written = tap.getWritePosition();
    // Unsigned arithmetic wraps, so a counter below fftSize is well defined: at 100, j = 16284
    // reads position 0 and smaller j read positions just below 2^32.
    for (uint32_t j = 0; j < (uint32_t) fftSize; ++j)
        fftData[j] = tap.getSample (written - (uint32_t) fftSize + j) * window[j];
    // The transform needs a buffer of twice its size; the upper half is cleared of what the
    // previous run left.
    std::fill (fftData.begin() + fftSize, fftData.end(), 0.0f);

    fft.performFrequencyOnlyForwardTransform (fftData.data());

    // With the Hann window a sine centred on a bin of amplitude A gives a magnitude of A * N / 4.
    for (size_t k = 0; k < (size_t) numBins; ++k)
    {
        // A full-scale sine on a bin gives 4096 and so 1.0, which is 0 dB.
        const float magnitude = fftData[k] / (float) (fftSize / 4);
        // Smooths the power. From silence, a sine of amplitude 0.1 (power 0.01) first reaches
        // 0.0035, about -24.6 dB, and then climbs towards -20 dB.
        spectrum[k] += (magnitude * magnitude - spectrum[k]) * smoothing;
    }
}

juce::Rectangle<float> SpectrumView::getPlotArea() const
{
    // Margins of 34 at each side and 8 above and below, plus 14 for the frequency labels: a 400 by
    // 200 view gives a plot of 332 by 170 at (34, 8). Sizes stop at zero in a tiny view.
    const auto bounds = getLocalBounds();
    const float width = (float) juce::jmax (0, bounds.getWidth() - 68);
    const float innerHeight = (float) juce::jmax (0, bounds.getHeight() - 16);
    const float height = innerHeight - juce::jmin (innerHeight, 14.0f);
    return { (float) bounds.getX() + 34.0f, (float) bounds.getY() + 8.0f, width, height };
}

void SpectrumView::updateColumns() const
{
    const auto plot = getPlotArea();
    const float binWidth =
        (float) processor.currentSampleRate.load (std::memory_order_relaxed) / (float) fftSize;
    const int width = (int) plot.getWidth();
    // The table depends only on the sample rate and the plot's width, so it is rebuilt when either
    // changes; the initial width of -1 forces the first build.
    if (binWidth == columnsBinWidth && width == columnsWidth)
        return;

    columns.clear();
    for (int c = 0; c < width; ++c)
    {
        const float f0 = lowestHz * std::pow (frequencySpan, (float) c / plot.getWidth());
        const float f1 = lowestHz * std::pow (frequencySpan, (float) (c + 1) / plot.getWidth());
        // Bin 0, the constant offset, is left out, and the upper limit never falls below the
        // lower, so each column has at least one bin. At 48 kHz and 332 columns the first column
        // shows bin 20 alone, the last about 2019 to 2048.
        const int lo = juce::jlimit (1, numBins - 1, (int) (f0 / binWidth));
        const int hi = juce::jlimit (lo, numBins - 1, (int) (f1 / binWidth));
        columns.push_back ({ lo, hi });
    }
    columnsBinWidth = binWidth;
    columnsWidth = width;
}

juce::Path SpectrumView::buildSpectrumPath (const std::vector<float>& spectrum) const
{
    updateColumns();
    const auto plot = getPlotArea();

    juce::Path path;
    path.preallocateSpace (3 * (int) columns.size() + 8);
    for (size_t c = 0; c < columns.size(); ++c)
    {
        // The loudest bin stands for the column; an average would flatten narrow peaks at the high
        // end, where a column covers many bins.
        float peak = 0.0f;
        for (int k = columns[c].lowestBin; k <= columns[c].highestBin; ++k)
            peak = juce::jmax (peak, spectrum[(size_t) k]);

        // The small addend keeps the logarithm finite for silence: it gives -120 dB, which is then
        // limited to the floor.
        const float level = juce::jlimit (floorDb, ceilingDb, 10.0f * std::log10 (peak + 1.0e-12f));
        // Louder is higher: -55 dB lies 45 of 90 above the floor, half way up the plot.
        const juce::Point<float> point (plot.getX() + (float) c,
                                        plot.getY() + plot.getHeight() -
                                            (level - floorDb) * plot.getHeight() / 90.0f);
        if (c == 0)
            path.startNewSubPath (point);
        else
            path.lineTo (point);
    }
    return path;
}

void SpectrumView::drawSpectrum (juce::Graphics& g, const std::vector<float>& spectrum,
                                 juce::Colour colour) const
{
    const auto plot = getPlotArea();
    const auto curve = buildSpectrumPath (spectrum);

    // The copy is closed along the plot's bottom for filling; the stroke uses the open curve, so
    // no line is drawn down the sides.
    auto fill = curve;
    fill.lineTo (plot.getRight(), plot.getBottom());
    fill.lineTo (plot.getX(), plot.getBottom());
    fill.closeSubPath();
    g.setColour (colour.withAlpha (0.18f));
    g.fillPath (fill);

    g.setColour (colour);
    g.strokePath (curve, juce::PathStrokeType (1.4f));
}

void SpectrumView::resized()
{
    // Dropping the image makes the next paint() draw the grid at the new size.
    background = {};
}

void SpectrumView::drawBackground (juce::Graphics& g) const
{
    g.fillAll (juce::Colour (spectrumBackgroundColour));

    const auto plot = getPlotArea();
    const float left = plot.getX(), top = plot.getY(), width = plot.getWidth(), height = plot.getHeight();
    const auto gridColour = juce::Colours::white.withAlpha (0.07f);

    g.setFont (makeFont (11.0f));
    for (int db = -100; db <= -10; db += 10)
    {
        const int y = (int) (top + height - (float) (db + 100) * height / 90.0f);
        g.setColour (gridColour);
        g.drawHorizontalLine (y, left, left + width);
        g.setColour (juce::Colours::grey);
        g.drawText (juce::String (db), 0, y - 7, 30, 14, juce::Justification::centredRight, true);
    }

    for (float hz : { 100.0f, 200.0f, 300.0f, 500.0f, 1000.0f, 2000.0f, 3000.0f, 5000.0f })
    {
        // The inverse of the mapping in updateColumns(): 1 kHz lies 61% across, at x = 236 in a
        // plot 332 wide starting at 34.
        const int x = (int) (left + std::log (hz / lowestHz) * width / std::log (frequencySpan));
        g.setColour (gridColour);
        g.drawVerticalLine (x, top, top + height);
        g.setColour (juce::Colours::grey);
        const auto label = hz < 1000.0f ? juce::String ((int) hz) : juce::String ((int) (hz / 1000.0f)) + "k";
        g.drawText (label, x - 20, (int) (top + height) + 1, 40, 12, juce::Justification::centred, true);
    }
}

void SpectrumView::paint (juce::Graphics& g)
{
    // The grid is drawn once per size and pixel scale, then copied.
    const float scale = g.getInternalContext().getPhysicalPixelScaleFactor();
    if (! background.isValid() || scale != backgroundScale)
    {
        // At least one pixel each way, since an image of no size is not valid. It need not be
        // cleared, as drawBackground() fills it first.
        background =
            juce::Image (juce::Image::RGB, juce::jmax (1, juce::roundToInt ((float) getWidth() * scale)),
                         juce::jmax (1, juce::roundToInt ((float) getHeight() * scale)), false);
        juce::Graphics imageGraphics (background);
        // Lets drawBackground() work in component coordinates whatever the pixel scale: at scale 2
        // a 400 by 200 view gets an 800 by 400 image.
        imageGraphics.addTransform (juce::AffineTransform::scale (scale));
        drawBackground (imageGraphics);
        backgroundScale = scale;
    }
    g.drawImage (background, getLocalBounds().toFloat());

    const auto plot = getPlotArea();
    const float left = plot.getX(), top = plot.getY(), width = plot.getWidth();
    // The reference goes first, so the instrument's curve lies on top where they cross.
    drawSpectrum (g, referenceSpectrum, juce::Colour (referenceColour));
    drawSpectrum (g, synthSpectrum, juce::Colour (accentColour));

    g.setFont (makeFont (12.0f));
    g.setColour (juce::Colour (accentColour));
    g.drawText ("synth", (int) (left + width) - 120, (int) top, 55, 14, juce::Justification::centredRight,
                true);
    g.setColour (juce::Colour (referenceColour));
    g.drawText ("reference", (int) (left + width) - 62, (int) top, 62, 14, juce::Justification::centredRight,
                true);
}
