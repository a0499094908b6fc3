// Where the plug-in's parts meet: the host's entry point and the processor's window. The processor
// itself knows nothing of the window.
#include "editor/NolvarEditor.h"
#include "processor/NolvarProcessor.h"

juce::AudioProcessorEditor* NolvarProcessor::createEditor()
{
    return new NolvarEditor (*this);
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new NolvarProcessor();
}
