// Data records: "Data" (what one recording group produced at one recording time), its
// "SystemData", and the "Device" root in which records and the other answers of the communication
// server are written.
#pragma once

#include <unordered_map>

#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlSensorInformation.h"

// "SystemData": the system parameters of a record.
//
// Members: "StatusCode" (integer), "TimeOffset" (double), "Parameters". Attributes: ID, and unless
// short form Descr (when not empty); read: ID, Descr. Written: StatusCode (unless it is 0 and
// XML_WRITE_OMIT_ZERO_STATUS is set), TimeOffset (when hasTimeOffset), the parameters.
// Archive: ID, Descr, hasTimeOffset, version word 1, StatusCode, TimeOffset, the parameter list.
class CXmlSystemData : public CXmlStructElement {
public:
    CXmlSystemData(const CString& id, const CString& descr);
    ~CXmlSystemData() override;

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& text) { m_strID = text; }
    const CString& GetDescr() const { return m_strDescr; }
    void SetDescr(const CString& text) { m_strDescr = text; }
    BOOL HasTimeOffset() const { return m_bHasTimeOffset; }
    void SetHasTimeOffset(BOOL value) { m_bHasTimeOffset = value ? TRUE : FALSE; }
    LONG GetStatusCode() const { return m_StatusCode.GetInt(); }
    void SetStatusCode(LONG status) { m_StatusCode.SetInt(status); }
    double GetTimeOffset() const { return m_TimeOffset.GetDouble(); }
    void SetTimeOffset(double seconds) { m_TimeOffset.SetDouble(seconds); }
    CXmlParameters& GetParameters() { return m_Parameters; }
    const CXmlParameters& GetParameters() const { return m_Parameters; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

protected:
    CXmlElementInt m_StatusCode;
    CXmlElementDouble m_TimeOffset;
    CXmlParameters m_Parameters;

private:
    CString m_strID;
    CString m_strDescr;
    BOOL m_bHasTimeOffset = FALSE;
};

// "Data": one record of one recording group. Its children are the sensors of the record
// (CXmlSensorInfo with their values), owned by the record and keyed by sensor ID; a caller that
// lends its own sensor objects takes them out again (RemoveAllChildren) before the record is
// destroyed.
//
// Attribute text: " SessionID=\"...\" GroupID=\"...\" GroupDescr=\"...\"", beginning with a blank,
// so that the start tag reads "<Data  SessionID=...". Written: Time, RecordNumber, each sensor in
// the SensorData form, SystemData (when it has parameters), SpecifiedInterval, ActualInterval,
// RecordsDenominator (when above 0), each followed by CR LF, so that an empty line precedes
// "</Data>". Disabled parameters are never written (XML_WRITE_OMIT_DISABLED is always added);
// with the omit-zero-status flag set XML_WRITE_OMIT_ZERO_STATUS is added too.
//
// Archive: SessionID, GroupID, GroupDescr, the sensor count and each sensor, RecordNumber, Time,
// SpecifiedInterval, ActualInterval, SystemData. RecordsDenominator and the omit-zero-status flag
// are not archived. Loading replaces the sensors.
class CXmlData : public CXmlElement {
public:
    CXmlData(const CString& sessionID = CString(), const CString& groupID = CString(),
             const CString& groupDescr = CString());
    ~CXmlData() override;

    // Takes the sensor and returns its index; -1 (not added) for NULL or a sensor ID already present.
    int AddSensorData(CXmlSensorInfo* sensor);
    CXmlSensorInfo* GetSensorData(int index) const;
    int GetSensorDataCount() const { return GetChildCount(); }
    // By sensor ID; NULL when absent.
    CXmlSensorInfo* FindSensorData(const CString& sensorID) const;

    void SetRecordsDenominator(int denominator) { m_RecordsDenominator.SetInt(denominator); }
    LONG GetRecordsDenominator() const { return m_RecordsDenominator.GetInt(); }
    void SetSessionInfo(const CString& sessionID, const CString& groupID, const CString& groupDescr);
    void SetRecordInfo(LONG recordNumber, const CSystemTime& time, double actualInterval);
    void SetSpecifiedInterval(double seconds) { m_SpecifiedInterval.SetDouble(seconds); }

    const CString& GetSessionID() const { return m_strSessionID; }
    const CString& GetGroupID() const { return m_strGroupID; }
    const CString& GetGroupDescr() const { return m_strGroupDescr; }
    LONG GetRecordNumber() const { return m_RecordNumber.GetInt(); }
    const CSystemTime& GetTime() const { return m_Time.GetTime(); }
    double GetSpecifiedInterval() const { return m_SpecifiedInterval.GetDouble(); }
    double GetActualInterval() const { return m_ActualInterval.GetDouble(); }
    CXmlSystemData& GetSystemData() { return m_SystemData; }
    const CXmlSystemData& GetSystemData() const { return m_SystemData; }

    // When set, status codes of 0 are left out when the record is written (real-time output).
    BOOL GetOmitZeroStatus() const { return m_bOmitZeroStatus; }
    void SetOmitZeroStatus(BOOL value) { m_bOmitZeroStatus = value ? TRUE : FALSE; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL RemoveChildren(int start, int count) override;
    void RemoveAllChildren() override;
    int GetContentType() const override;  // always XML_CONTENT_CHILDREN
    void Serialize(CArchive& ar) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

protected:
    CXmlElementTime m_Time;
    CXmlElementInt m_RecordNumber;
    CXmlElementInt m_RecordsDenominator;
    CXmlElementDouble m_SpecifiedInterval;
    CXmlElementDouble m_ActualInterval;
    CXmlSystemData m_SystemData;

private:
    std::unordered_map<CString, CXmlSensorInfo*> m_mapSensors;
    CString m_strSessionID;
    CString m_strGroupID;
    CString m_strGroupDescr;
    BOOL m_bOmitZeroStatus = FALSE;
};

// The attachment slots of a Device root, in write order. The Time member is written between the
// response and the status code.
enum : int {
    XML_DEVICE_TO = 0,                  // addressee, written only when it has a text or children
    XML_DEVICE_RESPONSE = 1,
    XML_DEVICE_STATUS_CODE = 2,
    XML_DEVICE_SYSTEM_INFORMATION = 3,
    XML_DEVICE_DATA = 4,                // data record
    XML_DEVICE_SLOT7 = 5,
    XML_DEVICE_NOTIFICATION = 6,
    XML_DEVICE_SLOT9 = 7,
    XML_DEVICE_SLOT10 = 8,
    XML_DEVICE_SLOT_COUNT = 9,
};

// "Device": the root of records and of the communication server's answers. It identifies the
// instrument and writes the elements attached to its slots for one message; it owns none of them.
//
// Attributes, full form: ID, ProdName, ProdNo, SerialNo, Descr, DeviceType, SessionID, xmlns,
// ProtocolVer (each always present); short form: ID, SessionID, xmlns, ProtocolVer.
// Archive: version word 1, ID, Descr, ProdName, ProdNo, SerialNo, ProtocolVer, DeviceType, xmlns,
// SessionID, the Time member's name and text. Attachments are not archived.
class CXmlDevice : public CXmlElement {
public:
    CXmlDevice();
    ~CXmlDevice() override;

    void SetDeviceInfo(const CString& id, const CString& prodName, const CString& prodNo, const CString& serialNo,
                       const CString& descr, const CString& sessionID, const CString& xmlns);

    const CString& GetID() const { return m_strID; }
    const CString& GetDescr() const { return m_strDescr; }
    const CString& GetProdName() const { return m_strProdName; }
    const CString& GetProdNo() const { return m_strProdNo; }
    const CString& GetSerialNo() const { return m_strSerialNo; }
    const CString& GetProtocolVer() const { return m_strProtocolVer; }
    const CString& GetDeviceType() const { return m_strDeviceType; }
    const CString& GetXmlns() const { return m_strXmlns; }
    const CString& GetSessionID() const { return m_strSessionID; }

    // The "Time" member: the caller sets the ISO 8601 time of the message as its text.
    CXmlElement& GetTimeElement() { return m_Time; }
    void SetTimeText(const CString& text) { m_Time.SetValue(text); }

    // Attaches an element to a slot (NULL detaches); slots out of range are ignored.
    void SetAttachment(int slot, CXmlElement* element);
    CXmlElement* GetAttachment(int slot) const;
    // Detaches every slot.
    void ClearAttachments();

    CString GetAttributes(BOOL shortForm) const override;
    int GetContentType() const override;  // always XML_CONTENT_CHILDREN
    void Serialize(CArchive& ar) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

protected:
    CXmlElement m_Time;

private:
    CString m_strID;
    CString m_strDescr;
    CString m_strProdName;
    CString m_strProdNo;
    CString m_strSerialNo;
    CString m_strProtocolVer;
    CString m_strDeviceType;
    CString m_strXmlns;
    CString m_strSessionID;
    CXmlElement* m_pAttachments[XML_DEVICE_SLOT_COUNT] = {};
};
