#include "host_quirks.hpp"

#include <cstring>

namespace {

struct KnownHost {
    const char* product;
    const char* vendor; // null: any vendor
    HostQuirks quirks;
};

HostQuirks ardour()
{
    HostQuirks q;
    q.integerRangeIsValue = true;
    q.automationGlides = true;
    return q;
}

// One entry per host, with what it does.
const KnownHost knownHosts[] = {
    // Ardour (product "Ardour", vendor "Linux Audio Systems", as Ardour 7.3
    // answers) builds its control from minInteger..maxInteger and passes the
    // control's number straight to setParameter: for a range of -12..12 a
    // setting of 3 arrives as 3.0, which the plug-in reads as the top of its
    // 0..1 range. Without the integer range Ardour's control is 0..1 and
    // shows the plug-in's own display text.
    // Its automation is linear between points for every parameter but a
    // switch, with integer steps (-12..12) as with float steps of 1/24: a
    // move of Transpose from 0 to +3 over two seconds arrives as 86 values,
    // one per 1024-frame block.
    {"Ardour", nullptr, ardour()},
};

bool same(const char* a, const char* b) { return a && b && std::strcmp(a, b) == 0; }

} // namespace

HostQuirks hostQuirksFor(const char* vendor, const char* product)
{
    for (const KnownHost& host : knownHosts)
        if (same(product, host.product) && (!host.vendor || same(vendor, host.vendor)))
            return host.quirks;
    return HostQuirks();
}
