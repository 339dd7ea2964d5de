// The data-transfer protocol's documents: the request "SdtCommand" and the answer "SdtResponse"
// with its attachments "Sessions" (of "Session" elements with "MetadataRecordInfo") and
// "SessionContent" (with "MetadataRecord" and "Record" elements).
#pragma once

#include "common/SystemTime.h"
#include "components/communication/messages/MessageElements.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// "SdtCommand": ID="%s"; members Time (time), Command (integer, default 0), Arg1 .. Arg4 (texts).
// Written: the members that have content, CR LF between them.
class CXmlSdtCommand : public CXmlMessageStruct {
public:
    CXmlSdtCommand();
    ~CXmlSdtCommand() override;

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }
    const CSystemTime& GetTime() const { return m_Time.GetTime(); }
    void SetTime(const CSystemTime& time) { m_Time.SetTime(time); }
    LONG GetCommand() const { return m_Command.GetInt(); }
    void SetCommand(LONG command) { m_Command.SetInt(command); }
    // Arguments 1 to 4; an empty text for any other number.
    CString GetArg(int number) const;
    void SetArg(int number, const CString& value);

    CString GetAttributes(BOOL shortForm) const override;
    int GetContentType() const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

private:
    CString m_strID;
    CXmlElementTime m_Time;
    CXmlElementInt m_Command;
    CXmlElementString m_Args[4];
};

// A struct naming a session: ID="%s", followed by IsActive="true" only when the session is active
// (read as active only for "true"). Clearing empties the ID and the flag and clears the members.
class CXmlSessionStruct : public CXmlMessageStruct {
public:
    CXmlSessionStruct(const CString& name, const CString& id, BOOL active);
    ~CXmlSessionStruct() override;

    const CString& GetID() const { return m_strID; }
    BOOL IsActive() const { return m_bActive; }

    CString GetAttributes(BOOL shortForm) const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    CString m_strID;
    BOOL m_bActive;
};

// "MetadataRecordInfo": ID="%d" (the metadata ID); member Description.
class CXmlMetadataRecordInfo : public CXmlNumberedTextStruct {
public:
    CXmlMetadataRecordInfo(LONG id = 0, const CString& description = CString());
    ~CXmlMetadataRecordInfo() override;

    CString GetDescription() const { return GetText(); }
};

// "Session": ID="%s", plus IsActive="true" only for an active session. Members, all written:
// FormatVersion, DateCreated, MetadataRecords (MetadataRecordInfo children, owned),
// TotalRecordsSize, FirstRecordNumber, FirstRecordTime, LastRecordNumber, LastRecordTime.
class CXmlSdtSession : public CXmlSessionStruct {
public:
    CXmlSdtSession();
    CXmlSdtSession(const CString& id, BOOL active);
    ~CXmlSdtSession() override;

    void SetFormatVersion(const CString& version) { m_FormatVersion.SetValue(version); }
    void SetDateCreated(const CSystemTime& time) { m_DateCreated.SetTime(time); }
    // Appends a MetadataRecordInfo (the session takes it); its index, -1 for NULL.
    int AddMetadataRecordInfo(CXmlMetadataRecordInfo* info) { return m_MetadataRecords.Add(info); }
    void SetTotalRecordsSize(LONG size) { m_TotalRecordsSize.SetInt(size); }
    void SetFirstRecord(LONG number, const CSystemTime& time);
    void SetLastRecord(LONG number, const CSystemTime& time);

    CString GetFormatVersion() const { return m_FormatVersion.GetValue(); }
    const CSystemTime& GetDateCreated() const { return m_DateCreated.GetTime(); }
    int GetMetadataRecordInfoCount() const { return m_MetadataRecords.GetChildCount(); }
    CXmlMetadataRecordInfo* GetMetadataRecordInfo(int index) const { return m_MetadataRecords.GetAt(index); }
    LONG GetTotalRecordsSize() const { return m_TotalRecordsSize.GetInt(); }
    LONG GetFirstRecordNumber() const { return m_FirstRecordNumber.GetInt(); }
    const CSystemTime& GetFirstRecordTime() const { return m_FirstRecordTime.GetTime(); }
    LONG GetLastRecordNumber() const { return m_LastRecordNumber.GetInt(); }
    const CSystemTime& GetLastRecordTime() const { return m_LastRecordTime.GetTime(); }

private:
    CXmlElementString m_FormatVersion;
    CXmlElementTime m_DateCreated;
    CXmlMessageListOf<CXmlMetadataRecordInfo> m_MetadataRecords;
    CXmlElementInt m_TotalRecordsSize;
    CXmlElementInt m_FirstRecordNumber;
    CXmlElementTime m_FirstRecordTime;
    CXmlElementInt m_LastRecordNumber;
    CXmlElementTime m_LastRecordTime;
};

// "Sessions": Session children, owned, also found by their ID text (a later Session of the same
// ID takes the ID over; both are written).
class CXmlSdtSessions : public CXmlIndexedListOf<CXmlSdtSession, CString, false> {
public:
    CXmlSdtSessions();
    ~CXmlSdtSessions() override;

    // Appends the session; its index, -1 for NULL.
    int AddSession(CXmlSdtSession* session) { return AddIndexed(session); }
    // NULL when none has that ID.
    CXmlSdtSession* GetSession(const CString& id) const { return Find(id); }
};

// "MetadataRecord": ID="%d" (the metadata ID it was made for); member Value (Base64 text).
class CXmlMetadataRecord : public CXmlNumberedTextStruct {
public:
    CXmlMetadataRecord(LONG id = 0, const CString& value = CString());
    ~CXmlMetadataRecord() override;

    CString GetValueText() const { return GetText(); }
};

// "Record": RecordNumber="%d" RecordTime="%s" (ISO 8601 with milliseconds); member Value (the
// record's bytes as stored, Base64).
class CXmlSdtRecord : public CXmlMessageStruct {
public:
    CXmlSdtRecord();
    CXmlSdtRecord(LONG recordNumber, const CSystemTime& recordTime, const CString& value);
    ~CXmlSdtRecord() override;

    LONG GetRecordNumber() const { return m_lRecordNumber; }
    const CSystemTime& GetRecordTime() const { return m_RecordTime; }
    CString GetValueText() const { return m_Value.GetValue(); }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    LONG m_lRecordNumber = 0;
    CSystemTime m_RecordTime;
    CXmlElementString m_Value;
};

// "SessionContent": ID="%s", plus IsActive="true" when active. Members LookupTable and
// XmlDefinition (Base64 texts), MetadataRecords and Records (owned children); written in the order
// XmlDefinition, LookupTable, MetadataRecords, Records, each only when it has content, CR LF
// between them.
class CXmlSessionContent : public CXmlSessionStruct {
public:
    CXmlSessionContent();
    CXmlSessionContent(const CString& id, BOOL active);
    ~CXmlSessionContent() override;

    void SetLookupTable(const CString& base64) { m_LookupTable.SetValue(base64); }
    void SetXmlDefinition(const CString& base64) { m_XmlDefinition.SetValue(base64); }
    CString GetLookupTable() const { return m_LookupTable.GetValue(); }
    CString GetXmlDefinition() const { return m_XmlDefinition.GetValue(); }
    // Append (the content takes them); their index, -1 for NULL.
    int AddMetadataRecord(CXmlMetadataRecord* record) { return m_MetadataRecords.Add(record); }
    int AddRecord(CXmlSdtRecord* record) { return m_Records.Add(record); }
    int GetMetadataRecordCount() const { return m_MetadataRecords.GetChildCount(); }
    CXmlMetadataRecord* GetMetadataRecord(int index) const { return m_MetadataRecords.GetAt(index); }
    int GetRecordCount() const { return m_Records.GetChildCount(); }
    CXmlSdtRecord* GetRecord(int index) const { return m_Records.GetAt(index); }

    int GetContentType() const override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

private:
    CXmlElementString m_LookupTable;
    CXmlElementString m_XmlDefinition;
    CXmlMessageListOf<CXmlMetadataRecord> m_MetadataRecords;
    CXmlMessageListOf<CXmlSdtRecord> m_Records;
};

// "SdtResponse": ID="%s" and the namespace of the data-transfer schema, always both. Members Time
// (time), Success (boolean, default false), Descr (text), all written; then the attachments when
// present, Sessions before SessionContent, each after CR LF. The response owns its attachments.
class CXmlSdtResponse : public CXmlMessageStruct {
public:
    CXmlSdtResponse();
    ~CXmlSdtResponse() override;

    // "<namespace host>/RTDataTransferSchema".
    static CString GetNamespaceURI();

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }
    const CSystemTime& GetTime() const { return m_Time.GetTime(); }
    void SetTime(const CSystemTime& time) { m_Time.SetTime(time); }
    BOOL GetSuccess() const { return m_Success.GetBool(); }
    void SetSuccess(BOOL success) { m_Success.SetBool(success); }
    CString GetDescr() const { return m_Descr.GetValue(); }
    void SetDescr(const CString& descr) { m_Descr.SetValue(descr); }

    // Attach (the response takes the element and deletes the one attached before; NULL detaches
    // and deletes it).
    void SetSessions(CXmlSdtSessions* sessions);
    void SetSessionContent(CXmlSessionContent* content);
    CXmlSdtSessions* GetSessions() const { return m_pSessions; }
    CXmlSessionContent* GetSessionContent() const { return m_pSessionContent; }

    CString GetAttributes(BOOL shortForm) const override;
    void Clear() override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

private:
    CString m_strID;
    CXmlElementTime m_Time;
    CXmlElementBool m_Success;
    CXmlElementString m_Descr;
    CXmlSdtSessions* m_pSessions = nullptr;
    CXmlSessionContent* m_pSessionContent = nullptr;
};
