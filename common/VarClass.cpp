/*
 * Copies bytes into a new SAFEARRAY and later lends them out in place, without a copy, so each
 * successful lock needs its own unlock.
 */
#include "common/VarClass.h"

#include <cstring>

namespace varclass_detail {

BOOL BytesToVariant(const BYTE* data, size_t size, VARIANT* pVar) {
    if (!pVar || !data || size == 0 || size > 0x7FFFFFFFu) return FALSE;
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
    if (!psa) return FALSE;
    std::memcpy(psa->pvData, data, size);
    // *pVar is first written here, once the array exists, so a FALSE return leaves it as it was.
    VariantInit(pVar);
    pVar->vt = VT_ARRAY | VT_UI1;
    pVar->parray = psa;
    return TRUE;
}

BOOL LockVariantBytes(VARIANT* pVar, const BYTE** data, size_t* size) {
    if (!pVar || pVar->vt != (VT_ARRAY | VT_UI1)) return FALSE;
    SAFEARRAY* psa = pVar->parray;
    if (!psa || SafeArrayGetDim(psa) != 1 || SafeArrayGetElemsize(psa) != 1) return FALSE;
    void* p = nullptr;
    if (FAILED(SafeArrayAccessData(psa, &p))) return FALSE;
    *data = static_cast<const BYTE*>(p);
    *size = psa->rgsabound[0].cElements;
    return TRUE;
}

// Call only after a lock that returned TRUE; vt is not checked again here.
void UnlockVariantBytes(VARIANT* pVar) {
    if (pVar && pVar->parray) SafeArrayUnaccessData(pVar->parray);
}

}  // namespace varclass_detail
