// Filled in by the parameters/programs/state work.
#include "vorlan.hpp"

VstInt32 Vorlan::getChunk(void**, bool) { return 0; }

VstInt32 Vorlan::setChunk(void*, VstInt32, bool) { return 0; }

void Vorlan::enableChannel(int, bool) {}

bool Vorlan::isChannelEnabled(int) { return false; }

void Vorlan::setFreezeMeters(bool) {}

bool Vorlan::getFreezeMeters() { return false; }

void Vorlan::setHideParameters(bool) {}

bool Vorlan::getHideParameters() { return false; }
