#include "components/modem/formats/ModemFormatXml.h"

#include <zlib.h>

#include <cstdio>
#include <vector>

#include "common/Base64.h"
#include "common/Crc16.h"
#include "xmlmodel/XmlElement.h"

namespace {

// The zlib stream of the frames, one per thread and reset for every frame: setting a stream up
// allocates and clears about 270 KB, which took longer than compressing a whole record. A reset
// stream writes the same bytes as a new one.
class CFrameDeflater {
public:
    CFrameDeflater() {
        m_bReady = deflateInit2(&m_Stream, Z_BEST_SPEED, Z_DEFLATED, MAX_WBITS, 8, Z_DEFAULT_STRATEGY) == Z_OK;
    }
    ~CFrameDeflater() {
        if (m_bReady) deflateEnd(&m_Stream);
    }
    CFrameDeflater(const CFrameDeflater&) = delete;
    CFrameDeflater& operator=(const CFrameDeflater&) = delete;

    // One zlib stream of the bytes (what compress2 makes at the fastest level); NULL on failure.
    const std::vector<Bytef>* Compress(const Bytef* data, uLong length) {
        if (!m_bReady || deflateReset(&m_Stream) != Z_OK) return nullptr;
        m_Output.resize(deflateBound(&m_Stream, length));
        m_Stream.next_in = const_cast<Bytef*>(data);
        m_Stream.avail_in = static_cast<uInt>(length);
        m_Stream.next_out = m_Output.data();
        m_Stream.avail_out = static_cast<uInt>(m_Output.size());
        if (deflate(&m_Stream, Z_FINISH) != Z_STREAM_END) return nullptr;
        m_Output.resize(m_Stream.total_out);
        return &m_Output;
    }

private:
    z_stream m_Stream{};
    bool m_bReady = false;
    std::vector<Bytef> m_Output;
};

thread_local CFrameDeflater t_FrameDeflater;

}  // namespace

CModemFormatXml::CModemFormatXml(CStorageManagerClient* pStorageClient) : CModemFormatBase(pStorageClient) {}

CModemFormatXml::~CModemFormatXml() { m_Device.ClearAttachments(); }

BOOL CModemFormatXml::SetConfig(CNodeConfigReader* pConfig) {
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
    if (!m_bOverrideForwardDisabled) flags |= XML_WRITE_OMIT_FORWARD_DISABLED;
    return flags;
}

BOOL CModemFormatXml::GetDataString(int nGroup, CString& strText) {
    if (m_pStorageClient == nullptr) return FALSE;
    CXmlData record;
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
    m_Device.SetAttachment(XML_DEVICE_DATA, &record);
    m_Device.Write(m_Payload, GetWriteFlags(), 0);
    m_Device.SetAttachment(XML_DEVICE_DATA, nullptr);

    const BOOL result = BuildFrame(m_Payload, m_Output, m_wMessageNumber, 1, m_bCompression, m_Work, m_Compressed);
    strText = m_Output.ToString();
    m_wMessageNumber = m_wMessageNumber == 0xFFFF ? 1 : static_cast<WORD>(m_wMessageNumber + 1);
    return result;
}

BOOL CModemFormatXml::BuildFrame(const CByteBuffer& payload, CByteBuffer& output, WORD messageNumber, int type,
                                 BOOL bCompress, CByteBuffer& work, CByteBuffer& compressed) {
    work.Free(FALSE);
    char header[32];
    std::snprintf(header, sizeof header, "%04X%01X%05X", static_cast<unsigned>(messageNumber),
                  static_cast<unsigned>(type & 0xFF), static_cast<unsigned>(payload.GetLength()));
    work.AppendString(header);
    work.Append(payload);
    char crc[8];
    std::snprintf(crc, sizeof crc, "%04X", static_cast<unsigned>(Crc16(work.GetData(), work.GetLength(), 0xFFFF)));
    output.Free(FALSE);
    output.AppendString("{{++!!");
    output.Append(work);
    output.AppendString(crc);
    output.AppendString("!!--}}");
    if (!bCompress) return TRUE;

    const int frameLength = output.GetLength();
    // The fastest zlib level: the stream is the same zlib format every receiver unpacks, and a
    // delivery stays well inside its time budget.
    const std::vector<Bytef>* dest = t_FrameDeflater.Compress(output.GetData(), static_cast<uLong>(frameLength));
    if (dest == nullptr) return FALSE;
    compressed.Free(FALSE);
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "1%06X", static_cast<unsigned>(frameLength));
    compressed.AppendString(prefix);
    Base64EncodeToBuffer(dest->data(), static_cast<int>(dest->size()), compressed);
    // The work buffer is free again: the plain frame is in output and about to be replaced.
    return BuildFrame(compressed, output, messageNumber, 2, FALSE, work, compressed);
}
