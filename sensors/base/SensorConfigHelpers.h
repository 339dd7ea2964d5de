// Readers of a sensor's node configuration, shared by every sensor service.
//
// A setting is addressed as: the configuration category by its numeric ID, then its property
// category by Descr, then the property by Descr, then the value of the property's instance 0.
// Sensor settings live in configuration category 1; the output-parameter enables in category 2.
// Every getter clears its output first and answers FALSE for a NULL element or a value of another
// type, so a missing setting reads as 0, FALSE or an empty text.
#pragma once

#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"

class CXmlNodeConfig;
class CXmlProperty;
class CXmlPropertyCategory;

// The property category (configuration category by ID, property category by Descr); NULL when a
// level is missing or the node is NULL.
CXmlPropertyCategory* FindPropertyCategory(const CXmlNodeConfig* pNode, LONG lConfigCategoryID,
                                           const CString& strPropertyCategory);
// The property below a property category by Descr; NULL when missing.
CXmlProperty* FindCategoryProperty(const CXmlPropertyCategory* pCategory, const CString& strProperty);

// TRUE when every level of the path exists and instance 0's value was copied into *pValue (which
// the caller has initialised; it is cleared first).
BOOL GetNodeConfigValue(const CXmlNodeConfig* pNode, LONG lConfigCategoryID, const CString& strPropertyCategory,
                        const CString& strProperty, VARIANT* pValue);

BOOL GetPropertyBool(const CXmlProperty* pProperty, BOOL* pValue);      // VT_BOOL; TRUE only for -1
BOOL GetPropertyByte(const CXmlProperty* pProperty, BYTE* pValue);      // VT_UI1
BOOL GetPropertyLong(const CXmlProperty* pProperty, LONG* pValue);      // VT_I4
BOOL GetPropertyFloat(const CXmlProperty* pProperty, float* pValue);    // VT_R4
// TRUE when the property has a value; the text is taken only from a VT_BSTR value.
BOOL GetPropertyString(const CXmlProperty* pProperty, CString* pValue);

// "Node Description" of the property category "Mandatory" in configuration category 1; empty
// when missing.
CString GetNodeDescription(const CXmlNodeConfig* pNode);
// "Unit", "Range Min" and "Range Max" of the category Descr + " Calculations" (configuration
// category 1); TRUE only when the category and all three properties exist.
BOOL GetParameterCalculationSettings(const CXmlNodeConfig* pNode, const CString& strDescr, CString* pUnit,
                                     CString* pRangeMin, CString* pRangeMax);
// "Coefficients" of that category: TRUE only for a VT_ARRAY | VT_R4 value of exactly 4 elements.
BOOL GetParameterCoefficients(const CXmlNodeConfig* pNode, const CString& strDescr, float* c0, float* c1,
                              float* c2, float* c3);
// TRUE only when "Enable " + Descr (category "Output Parameters" of configuration category 2) is
// a VT_BOOL true.
BOOL IsOutputParameterEnabled(const CXmlNodeConfig* pNode, const CString& strDescr);
