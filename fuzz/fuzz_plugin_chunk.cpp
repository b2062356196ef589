// Random state records of 0 to 200 bytes into effSetChunk, with the byte count
// the record's size or a random one no larger than what is there, then
// rendering with notes sounding. The plug-in's own record, read back with
// effGetChunk, must always restore. Fails on any sanitizer report and on NaN
// or infinity in the output.
#include "plugin_fuzz.hpp"

#include <cstring>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    FuzzInput in(data, size);
    plugin_fuzz::Session s(in, true);
    if (!s.open(44100.0f, 256))
        return 0;
    testhost::EventList notes;
    notes.midi(0, 0x90, 60, 100);
    notes.midi(3, 0x99, 38, 110);
    notes.midi(7, 0x91, 67, 90);

    for (int round = 0; round < 8 && !in.empty(); ++round) {
        const std::uint8_t how = in.u8();
        const std::size_t length = in.u8() % 201;
        // Exactly sized, so that a read past the record is caught.
        std::unique_ptr<unsigned char[]> record(new unsigned char[length ? length : 1]);
        in.bytes(record.get(), length);
        if ((how & 1) && length >= 4) {
            const VstInt32 size_field = 64;
            std::memcpy(record.get(), &size_field, 4);
        }
        VstIntPtr count = static_cast<VstIntPtr>(length);
        if (how & 2) {
            // A host that claims fewer bytes (or a nonsense count): never more than there are.
            const VstInt32 claimed = static_cast<VstInt32>(in.u32());
            count = claimed <= static_cast<VstInt32>(length) ? claimed : static_cast<VstInt32>(length);
        }
        const VstIntPtr answer = s.plug().dispatch(effSetChunk, how >> 2 & 1, count, record.get());
        plugin_fuzz::require(answer == 0 || answer == count, "setChunk answered neither 0 nor the byte count");
        record.reset(); // the plug-in must not keep the host's memory

        s.plug().dispatch(effProcessEvents, 0, 0, notes.get());
        s.render();
        s.render();

        void* own = nullptr;
        const VstIntPtr own_size = s.plug().dispatch(effGetChunk, 0, 0, &own);
        plugin_fuzz::require(own_size == 64 && own != nullptr, "getChunk did not hand out 64 bytes");
        std::vector<unsigned char> copy(static_cast<unsigned char*>(own), static_cast<unsigned char*>(own) + 64);
        plugin_fuzz::require(s.plug().dispatch(effSetChunk, 0, 64, copy.data()) == 64,
                             "the plug-in's own record was refused");
        s.render();
    }
    return 0;
}
