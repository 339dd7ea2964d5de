// Arbitrary bytes as the archive of objects that cross component interfaces: loading must fail
// cleanly or succeed, never read outside the bytes, leak or crash. A successful load must store
// again and load back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "common/SystemTime.h"
#include "common/VarClass.h"

namespace {

// An object that is one VARIANT in its archive form (as a parameter value holds it).
class VariantHolder {
public:
    VariantHolder() { VariantInit(&m_value); }
    ~VariantHolder() { VariantClear(&m_value); }
    VariantHolder(const VariantHolder&) = delete;
    VariantHolder& operator=(const VariantHolder&) = delete;
    void Serialize(CArchive& ar) { SerializeVariant(ar, &m_value); }
    VARIANT m_value;
};

// Loads an object of type T from the bytes through a VARIANT; when it loads, it must store and
// load again to the same bytes it stored.
template <class T>
void RoundTrip(const uint8_t* data, size_t size) {
    VARIANT var;
    VariantInit(&var);
    if (!varclass_detail::BytesToVariant(data, size, &var)) return;
    T object;
    if (RetrieveVARClass(&object, &var)) {
        VARIANT again;
        VariantInit(&again);
        if (StoreVARClass(&object, &again)) {
            T second;
            if (!RetrieveVARClass(&second, &again)) std::abort();
            VARIANT third;
            VariantInit(&third);
            if (!StoreVARClass(&second, &third)) std::abort();
            const ULONG n = SafeArrayGetElementCount(again.parray);
            if (n != SafeArrayGetElementCount(third.parray) ||
                std::memcmp(again.parray->pvData, third.parray->pvData, n) != 0)
                std::abort();
            VariantClear(&third);
        }
        VariantClear(&again);
    }
    VariantClear(&var);
}

// Every string and VARIANT read at the top level of an archive, in sequence until it fails.
void Sequence(const uint8_t* data, size_t size) {
    CArchive in(data, size);
    try {
        while (!in.IsAtEnd()) {
            CString s;
            in >> s;
            VARIANT v;
            VariantInit(&v);
            LoadVariantBody(in, &v);
            VariantClear(&v);
        }
    } catch (const CArchiveException&) {
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Copy into an exactly sized buffer so that a read past the end is caught.
    std::vector<uint8_t> bytes(data, data + size);
    RoundTrip<VariantHolder>(bytes.data(), bytes.size());
    RoundTrip<CSystemTime>(bytes.data(), bytes.size());
    Sequence(bytes.data(), bytes.size());
    return 0;
}
