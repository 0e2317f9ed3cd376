#include "engine/PluginProcessor.h"

int main()
{
    SurlaAudioProcessor p;
    return 0;
}
