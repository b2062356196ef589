// Hosts that read part of the VST 2.4 interface their own way, known by the
// names they give (audioMasterGetProductString, audioMasterGetVendorString).
// A plug-in looks its host up once, when the host opens the instance, and
// leaves out what that host would misread; every other host gets the
// interface as the plug-in announces it.
#ifndef VORLAN_HOST_HOST_QUIRKS_HPP
#define VORLAN_HOST_HOST_QUIRKS_HPP

struct HostQuirks {
    // The host takes a parameter's integer range (kVstParameterUsesIntegerMinMax
    // with minInteger and maxInteger) as its control's own scale and sends the
    // chosen number to setParameter instead of a value from 0 to 1.
    bool integerRangeIsValue = false;
    // The host automates every parameter that is not a switch along straight
    // lines between its points and sets the value there at each block's
    // start, whatever steps the parameter announces: a stepped parameter
    // receives the values between its steps, one every block of a ramp.
    bool automationGlides = false;
};

// The quirks of the host that names itself so; none for an unknown host or
// null texts. Names compare whole, case included.
HostQuirks hostQuirksFor(const char* vendor, const char* product);

#endif
