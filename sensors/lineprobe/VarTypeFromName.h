// The VARIANT type code of a parameter's type text ("VT_R4", "VT_ARRAY | VT_I4", ...): the first of
// "VT_UI1", "VT_I1", "VT_I2", "VT_UI2", "VT_I4", "VT_UI4", "VT_R4", "VT_R8", "VT_DATE", "VT_BOOL"
// that occurs anywhere in the text decides (0 when none does); a non-zero code gets VT_ARRAY when
// the text also holds "VT_ARRAY".
#pragma once

#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"

VARTYPE VarTypeFromName(const CString& text);
