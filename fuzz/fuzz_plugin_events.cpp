// Random event lists into the plug-in through effProcessEvents, with blocks of
// random sizes rendered in single and double precision between them, in timed
// and immediate delivery, transposed or not. Fails on any sanitizer report and
// on NaN or infinity in the output.
#include "plugin_fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    const std::uint8_t setup = in.u8();
    static const VstInt32 blocks[] = {256, 64, 1, 512, 100, 1024, 33, 4096};
    VstInt32 block = blocks[(setup >> 1) & 7];
    plugin_fuzz::Session s(in, setup & 1);
    if (!s.open(44100.0f, block))
        return 0;
    AEffect* e = s.plug().effect();
    if (setup & 0x10)
        e->setParameter(e, 3, 0.0f); // immediate delivery
    if (setup & 0x20)
        e->setParameter(e, 2, static_cast<float>(in.u8()) / 255.0f); // transpose
    if (setup & 0x40)
        e->setParameter(e, 0, static_cast<float>(in.u8()) / 25.5f); // volume up to 10

    plugin_fuzz::ListBuilder lists(in);
    for (int step = 0; step < 64 && !in.empty(); ++step) {
        const std::uint8_t op = in.u8();
        switch (op & 7) {
        case 0:
        case 1:
        case 2: s.plug().dispatch(effProcessEvents, 0, 0, lists.build(block)); break;
        case 3:
        case 4:
        case 5: s.render(); break;
        case 6: s.plug().dispatch(effProcessEvents, 0, 0, nullptr); break;
        default:
            switch ((op >> 3) & 3) {
            case 0: s.plug().dispatch(effSetBypass, 0, (op >> 5) & 1); break;
            case 1: s.plug().dispatch(effMainsChanged, 0, (op >> 5) & 1); break;
            case 2:
                block = blocks[(op >> 5) & 7];
                s.plug().dispatch(effSetBlockSize, 0, block);
                break;
            default: e->setParameter(e, (op >> 5) & 3, plugin_fuzz::interestingFloat(in)); break;
            }
            break;
        }
    }
    s.render();
    return 0;
}
