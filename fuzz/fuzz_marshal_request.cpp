// Arbitrary bytes as what a client sends a host: the first byte picks a method of the test
// interface, the rest is that request's argument part, which the generated stub reads before it
// calls the object (in this process). A request is answered or refused with an HRESULT, never a
// crash or a read outside the bytes. The same bytes are also read as one VARIANT in its wire form;
// whatever loads must store and load again to the same value.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "platform/types/archive.h"
#include "platform/runtime/marshal.h"
#include "interfaces/testsupport/TestComponent.h"
#include "platform/runtime/tests/marshal_test_values.h"

namespace {

ITestComponent* Object() {
    static ITestComponent* object = [] {
        ITestComponent* p = nullptr;
        platform::ComObjectNoLock<platform::testing::CTestComponent>::CreateInstance(IID_ITestComponent,
                                                                                    reinterpret_cast<void**>(&p));
        return p;
    }();
    return object;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace kelp_interface_ITestComponent;
    if (size == 0) return 0;
    const int slot = slot_first_ + 1 + data[0] % (slot_end_ - slot_first_ - 1);
    // Rendezvous waits for other callers, which a single request never has.
    if (slot != slot_Rendezvous) {
        CArchive request(data + 1, size - 1);
        CArchive reply(256);
        try {
            Stub(Object(), slot, request, reply);
        } catch (const platform::marshal::MarshalError&) {
        } catch (const CArchiveException&) {
        }
    }

    CComVariant value;
    try {
        CArchive in(data, size);
        platform::marshal::LoadWireVariant(in, &value);
    } catch (const CArchiveException&) {
        if (value.vt != VT_EMPTY) std::abort();  // a refused form leaves nothing behind
        return 0;
    }
    CArchive again;
    platform::marshal::StoreWireVariant(again, &value);
    CArchive in(again.GetData(), again.GetLength());
    CComVariant back;
    platform::marshal::LoadWireVariant(in, &back);
    if (!in.IsAtEnd() || !platform::testing::SameVariant(value, back)) std::abort();
    return 0;
}
