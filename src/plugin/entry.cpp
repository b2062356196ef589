// The library's entry points, compiled into the product itself so that the
// linker keeps them.
#include "vorlan.hpp"

AudioEffect* createEffectInstance(audioMasterCallback audioMaster)
{
    try {
        return new Vorlan(audioMaster);
    } catch (...) {
        return nullptr;
    }
}

AEffect* VSTPluginMain(audioMasterCallback audioMaster)
{
    if (!audioMaster)
        return nullptr;
    try {
        if (audioMaster(nullptr, audioMasterVersion, 0, 0, nullptr, 0.0f) == 0)
            return nullptr;
        AudioEffect* effect = createEffectInstance(audioMaster);
        return effect ? effect->getAeffect() : nullptr;
    } catch (...) {
        return nullptr;
    }
}

AEffect* MAIN(audioMasterCallback audioMaster) { return VSTPluginMain(audioMaster); }
