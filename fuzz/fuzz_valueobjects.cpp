// Arbitrary bytes as the archive of the value objects that cross component interfaces (group
// records, recorder setup and status, connection list, modem statuses, storage objects): loading
// must fail cleanly or succeed, never read outside the bytes, leak or crash. A successful load must
// store again and load back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "common/ComponentStatus.h"
#include "common/DataValues.h"
#include "common/RecorderObjects.h"
#include "common/StorageObjects.h"
#include "common/VarClass.h"

namespace {

// The bytes of a VT_ARRAY | VT_UI1 VARIANT, compared as a whole.
bool SameBytes(VARIANT* a, VARIANT* b)
{
    const ULONG n = SafeArrayGetElementCount(a->parray);
    return n == SafeArrayGetElementCount(b->parray) && std::memcmp(a->parray->pvData, b->parray->pvData, n) == 0;
}

template <class T>
void RoundTrip(const uint8_t* data, size_t size)
{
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
            if (!StoreVARClass(&second, &third) || !SameBytes(&again, &third)) std::abort();
            VariantClear(&third);
        }
        VariantClear(&again);
    }
    VariantClear(&var);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    RoundTrip<CGroupDataValues>(data, size);
    RoundTrip<CSensorDataValues>(data, size);
    RoundTrip<CRecorderSetup>(data, size);
    RoundTrip<CRecorderStatus>(data, size);
    RoundTrip<CRecorderStartArguments>(data, size);
    RoundTrip<CConnectionStatus>(data, size);
    RoundTrip<CModemStatuses>(data, size);
    RoundTrip<CFileStorageInfo>(data, size);
    RoundTrip<CStorageSessionSummary>(data, size);
    return 0;
}
