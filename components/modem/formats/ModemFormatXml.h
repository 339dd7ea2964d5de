// The real-time XML output (data protocol 0): the last stored record of a group as a "Device"
// document in a channel frame (common/ChannelFrame.h), optionally compressed into a type-2 frame.
#pragma once

#include "common/ByteBuffer.h"
#include "components/modem/formats/ModemFormatBase.h"
#include "xmlmodel/XmlData.h"

class CModemFormatXml : public CModemFormatBase {
public:
    explicit CModemFormatXml(CStorageManagerClient* pStorageClient);
    ~CModemFormatXml() override;

    BOOL GetDataString(int nGroup, CString& strText) override;
    // Always TRUE; a setting that cannot be read keeps its value.
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    BOOL SetDeviceInfo(CString strConfigID, CString strProductNumber, CString strSerialNumber,
                       CString strProductName, CString strDescription, CString strGeographicPosition,
                       CString strLocation, CString strOwner, CString strReference,
                       CString strVerticalPosition) override;

    // Writes the document of the record (with the current time as the message time) and frames it
    // with the next message number; what GetDataString does after fetching the record.
    BOOL FormatRecord(CXmlData& record, CString& strText);

    WORD GetMessageNumber() const { return m_wMessageNumber; }
    int GetWriteFlags() const;

private:
    CXmlDevice m_Device;
    WORD m_wMessageNumber = 0;
    BOOL m_bReducedXml = FALSE;
    BOOL m_bHideStatusOK = TRUE;
    BOOL m_bOverrideForwardDisabled = FALSE;
    BOOL m_bCompression = FALSE;
    CByteBuffer m_Compressed{1024};
    CByteBuffer m_Payload{1024};
    CByteBuffer m_Output{1024};
};
