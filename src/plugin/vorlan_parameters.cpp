// Filled in by the parameters/programs/state work.
#include "vorlan.hpp"

void Vorlan::getParameterLabel(VstInt32, char*) {}

void Vorlan::getParameterDisplay(VstInt32, char*) {}

void Vorlan::getParameterName(VstInt32, char*) {}

bool Vorlan::string2parameter(VstInt32, char*) { return false; }

bool Vorlan::getParameterProperties(VstInt32, VstParameterProperties*) { return false; }

VstIntPtr Vorlan::vendorSpecific(VstInt32, VstIntPtr, void*, float) { return 0; }

bool Vorlan::automateParameter(int, float, int) { return false; }

bool Vorlan::getParameterDisplayValue(int, char*, float) { return false; }

bool Vorlan::string2parameterReplace(int, char*) { return false; }

bool Vorlan::isEnumParameter(int) { return false; }

bool Vorlan::parameterRange(int, double*) { return false; }

bool Vorlan::renamePlug(char**, const char*) { return false; }

VstIntPtr Vorlan::adjustParameterIndex(int, int) { return 0; }
