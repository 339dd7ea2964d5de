// Readers of one configuration node: a node configuration that loads itself by node ID from the
// configuration manager and offers typed getters addressed by configuration category ID,
// property category and property; and the reader of the platform node (node description, GPS
// settings, site information).
//
// The readers write no error-log lines: their owners report failures.
#pragma once

#include "clients/ComponentClient.h"
#include "interfaces/IConfigManager.h"
#include "xmlmodel/XmlConfig.h"

class CNodeConfigReader : public CXmlNodeConfig {
public:
    // An empty node configuration, as a parsed element starts.
    CNodeConfigReader();
    ~CNodeConfigReader() override;

    // Takes (and AddRefs) the configuration manager's interface, normally the one of the owner's
    // CConfigManagerClient. Always TRUE.
    BOOL Create(const CComInterfacePtr<IConfigManager>& configManager);

    // Clears the content and loads the node's configuration: 0; the manager's code (content stays
    // cleared); -8 for a failed call; -6 when the answer cannot be unpacked (content cleared);
    // -7 before Create.
    virtual LONG Load(CString strNodeID);

    // The property, or NULL when the configuration category (by ID), the property category or the
    // property (by exact Descr) is missing.
    CXmlProperty* FindProperty(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty) const;

    // TRUE and the value when the property's instance exists and holds the getter's type
    // (VT_BSTR, VT_BOOL, VT_I4, VT_UI1); otherwise FALSE and *pValue unchanged.
    BOOL GetStringValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty, CString* pValue,
                        LONG lInstance) const;
    BOOL GetBoolValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty, BOOL* pValue,
                      LONG lInstance) const;
    BOOL GetLongValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty, LONG* pValue,
                      LONG lInstance) const;
    BOOL GetByteValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty, BYTE* pValue,
                      LONG lInstance) const;
    // The same for a VT_R4 property.
    BOOL GetFloatValue(LONG lConfigCategoryID, CString strPropertyCategory, CString strProperty, float* pValue,
                       LONG lInstance) const;

protected:
    CComInterfacePtr<IConfigManager> m_ConfigManager;

private:
    // The instance's value when it has the type; FALSE otherwise (the VARIANT is then empty).
    BOOL GetTypedValue(LONG lConfigCategoryID, const CString& strPropertyCategory, const CString& strProperty,
                       LONG lInstance, VARTYPE type, VARIANT* pValue) const;
};

// The platform node: set m_strNodeID (the instrument ID), then Load.
class CPlatformConfig : public CNodeConfigReader {
public:
    CPlatformConfig();
    ~CPlatformConfig() override;

    using CNodeConfigReader::Load;
    // Loads the node m_strNodeID and reads all eleven values (each read is made even when an
    // earlier one failed; a field whose read failed keeps its value). TRUE only when the node
    // loaded and every read succeeded.
    BOOL Load();

    CString m_strNodeID;
    CString m_strOwner;
    CString m_strLocation;
    CString m_strGeographicPosition;
    CString m_strVerticalPosition;
    CString m_strReference;
    CString m_strNodeDescription;
    LONG m_lGPSSource = 0;
    LONG m_lGPSDataValidPeriod = 0;
    BOOL m_bGPSTimeSyncEnabled = TRUE;
    LONG m_lTimeSyncThreshold = 2;
    LONG m_lFullTimeSyncThreshold = 5;
};
