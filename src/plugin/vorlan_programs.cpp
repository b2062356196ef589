// Filled in by the parameters/programs/state work.
#include "vorlan.hpp"

void Vorlan::setProgram(VstInt32) {}

void Vorlan::setProgramName(char*) {}

void Vorlan::getProgramName(char*) {}

bool Vorlan::getProgramNameIndexed(VstInt32, VstInt32, char*) { return false; }

VstInt32 Vorlan::getMidiProgramName(VstInt32, MidiProgramName*) { return 0; }

VstInt32 Vorlan::getCurrentMidiProgram(VstInt32, MidiProgramName*) { return 0; }

VstInt32 Vorlan::getMidiProgramCategory(VstInt32, MidiProgramCategory*) { return 0; }

bool Vorlan::hasMidiProgramsChanged(VstInt32) { return false; }

bool Vorlan::getMidiKeyName(VstInt32, MidiKeyName*) { return false; }

void Vorlan::fillProgram(int, int, MidiProgramName*) {}
