/*
 * Turns a stored record into an XML document inside a channel frame. GetDataString fetches the
 * group's last record into a local object and passes it to FormatRecord, which lends it to the
 * long-lived m_Device, writes the document into m_Payload and frames it into m_Output. Device
 * attributes come from the latest SetDeviceInfo. The switches read by SetConfig are turned into
 * writer flags for each document, so a changed setting applies from the next record on.
 */
#include "components/modem/formats/ModemFormatXml.h"

#include "common/ChannelFrame.h"
#include "xmlmodel/XmlElement.h"

CModemFormatXml::CModemFormatXml(CStorageManagerClient* pStorageClient) : CModemFormatBase(pStorageClient) {}

CModemFormatXml::~CModemFormatXml() { m_Device.ClearAttachments(); }

BOOL CModemFormatXml::SetConfig(CNodeConfigReader* pConfig) {
    // Without a configuration the settings stay as they are, and this still counts as success.
    if (pConfig == nullptr) return TRUE;
    const LONG cat = kDataOutputConfigCategory;
    pConfig->GetBoolValue(cat, "Data Output", "Data Output Enabled", &m_bDataOutputEnabled, 0);
    pConfig->GetBoolValue(cat, "Data Format Settings", "Override Forward Disabled Function",
                          &m_bOverrideForwardDisabled, 0);
    pConfig->GetBoolValue(cat, "Data Format Settings", "Reduced Data XML", &m_bReducedXml, 0);
    pConfig->GetBoolValue(cat, "Data Format Settings", "Hide Status OK", &m_bHideStatusOK, 0);
    pConfig->GetBoolValue(cat, "Data Format Settings", "Enable Compression", &m_bCompression, 0);
    return TRUE;
}

BOOL CModemFormatXml::SetDeviceInfo(CString strConfigID, CString strProductNumber, CString strSerialNumber,
                                    CString strProductName, CString strDescription, CString strGeographicPosition,
                                    CString strLocation, CString strOwner, CString strReference,
                                    CString strVerticalPosition) {
    // The device ID joins product and serial number: "4017" and "12" give "4017-12".
    m_Device.SetDeviceInfo(strProductNumber + "-" + strSerialNumber, strProductName, strProductNumber,
                           strSerialNumber, strDescription, strConfigID, XmlNamespaceURI("RTOutSchema"));
    return CModemFormatBase::SetDeviceInfo(strConfigID, strProductNumber, strSerialNumber, strProductName,
                                           strDescription, strGeographicPosition, strLocation, strOwner,
                                           strReference, strVerticalPosition);
}

int CModemFormatXml::GetWriteFlags() const {
    int flags = 0;
    if (m_bReducedXml) flags |= XML_WRITE_SHORT_ATTRIBUTES;
    if (m_bHideStatusOK) flags |= XML_WRITE_OMIT_ZERO_STATUS;
    // This test is inverted: the omit flag is set while the override is off. With the member
    // defaults the result is XML_WRITE_OMIT_ZERO_STATUS together with
    // XML_WRITE_OMIT_FORWARD_DISABLED.
    if (!m_bOverrideForwardDisabled) flags |= XML_WRITE_OMIT_FORWARD_DISABLED;
    return flags;
}

BOOL CModemFormatXml::GetDataString(int nGroup, CString& strText) {
    if (m_pStorageClient == nullptr) return FALSE;
    CXmlData record;
    // On failure the caller's text and the message number stay untouched, because both change only
    // in FormatRecord.
    if (m_pStorageClient->GetLastRecord(nGroup, &record) != 0) {
        m_ErrorLog.LogError("GetDataString(int, CString&)", "Error", "GetLastRecordValues failed");
        return FALSE;
    }
    return FormatRecord(record, strText);
}

BOOL CModemFormatXml::FormatRecord(CXmlData& record, CString& strText) {
    m_RecordTime = record.GetTime();
    m_lRecordNumber = record.GetRecordNumber();
    m_Device.SetTimeText(CSystemTime::GetCurrentTime().FormatISO8601(TRUE));

    m_Payload.Free(FALSE);
    m_Payload.AppendString("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\r\n");
    // The device only borrows the record for the write. In GetDataString the record is a local
    // that dies before m_Device does, so the pointer must be taken out again right after writing.
    m_Device.SetAttachment(XML_DEVICE_DATA, &record);
    m_Device.Write(m_Payload, GetWriteFlags(), 0);
    m_Device.SetAttachment(XML_DEVICE_DATA, nullptr);

    const BOOL result = BuildChannelFrame(m_Payload.GetData(), m_Payload.GetLength(), m_wMessageNumber, 1,
                                          m_bCompression, m_Output, m_Compressed);
    strText = m_Output.ToString();
    // The number advances even when framing failed. The first frame carries 0, and after 0xFFFF
    // the count goes on with 1, so 0 does not come back during the object's life.
    m_wMessageNumber = m_wMessageNumber == 0xFFFF ? 1 : static_cast<WORD>(m_wMessageNumber + 1);
    return result;
}
