// VARClass: moving value objects through VARIANTs.
//
// An object is serialised into a storing CArchive and the archive bytes travel as a one-dimensional
// SAFEARRAY of VT_UI1 inside a VARIANT (VT_ARRAY | VT_UI1). Every value object has a
// Serialize(CArchive&) that both writes and reads its form; StoreVARClass and RetrieveVARClass move
// an object into and out of a VARIANT.
//
// The VARIANT archive form itself (StoreVariant/LoadVariant/SerializeVariant and the forms without
// the version word) is declared with CArchive in platform/types/archive.h, since the component layer
// encodes call arguments with it as well.
//
// Writing a Serialize that loads: read counts with `ar >>`, then call ar.CheckCount(count,
// smallest form of one item) before creating the items; never reserve memory from a count read
// out of the archive. A malformed archive throws CArchiveException, which RetrieveVARClass turns
// into FALSE; the object may then be partly loaded but must stay destructible.
#pragma once

#include <exception>
#include <new>

#include "platform/types/archive.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

namespace varclass_detail {
// Puts the bytes into a new VT_ARRAY | VT_UI1 VARIANT at *pVar (overwritten, not cleared).
// FALSE for no bytes or no memory.
BOOL BytesToVariant(const BYTE* data, size_t size, VARIANT* pVar);
// The bytes of a one-dimensional VT_ARRAY | VT_UI1 VARIANT, locked for reading; FALSE for any
// other VARIANT (VT_EMPTY included). Release with UnlockVariantBytes.
BOOL LockVariantBytes(VARIANT* pVar, const BYTE** data, size_t* size);
void UnlockVariantBytes(VARIANT* pVar);
}  // namespace varclass_detail

// Serialises *pObject into a new byte array in *pVar. *pVar is overwritten, not cleared: pass an
// empty VARIANT. FALSE when the object's form is empty or the array cannot be made.
template <class T>
BOOL StoreVARClass(T* pObject, VARIANT* pVar) {
    if (pObject == nullptr || pVar == nullptr) return FALSE;
    CArchive ar;
    try {
        pObject->Serialize(ar);
    } catch (const std::exception&) {
        return FALSE;
    }
    ar.Flush();
    return varclass_detail::BytesToVariant(ar.GetData(), ar.GetLength(), pVar);
}

// Loads *pObject from the byte array in *pVar. The VARIANT keeps its array (the caller still owns
// and clears it). FALSE for a VARIANT that is not a one-dimensional VT_ARRAY | VT_UI1 (VT_EMPTY
// included; the object is then unchanged) and for a malformed archive.
template <class T>
BOOL RetrieveVARClass(T* pObject, VARIANT* pVar) {
    if (pObject == nullptr || pVar == nullptr) return FALSE;
    const BYTE* data = nullptr;
    size_t size = 0;
    if (!varclass_detail::LockVariantBytes(pVar, &data, &size)) return FALSE;
    BOOL ok = TRUE;
    try {
        CArchive ar(data, size);
        pObject->Serialize(ar);
    } catch (const std::exception&) {
        ok = FALSE;
    }
    varclass_detail::UnlockVariantBytes(pVar);
    return ok;
}
