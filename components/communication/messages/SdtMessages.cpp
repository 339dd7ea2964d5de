/*
 * Reads and writes the data-transfer request and its answer, which can carry a list of sessions
 * and the content of a session. Constructors register the fields with AddMember, and
 * CXmlMessageStruct uses that list to match incoming tags, while attributes go through
 * ParseAttribute and GetAttributes. Sessions and records sit in lists that own them. The response
 * keeps its two attachments as plain pointers outside the member list, so it creates, writes and
 * deletes them itself.
 */
#include "components/communication/messages/SdtMessages.h"

namespace {

// Argument number n has its tag at index n - 1.
const char* const kArgNames[4] = {"Arg1", "Arg2", "Arg3", "Arg4"};

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlSessionStruct

CXmlSessionStruct::CXmlSessionStruct(const CString& name, const CString& id, BOOL active)
    : CXmlMessageStruct(name), m_strID(id), m_bActive(active ? TRUE : FALSE) {}

CXmlSessionStruct::~CXmlSessionStruct() = default;

CString CXmlSessionStruct::GetAttributes(BOOL shortForm) const {
    CString text;
    // The second %s brings its own leading blank, so an inactive session A gives ID="A" and an
    // active one ID="A" IsActive="true".
    text.Format("ID=\"%s\"%s", XmlEscapeAttribute(m_strID).GetString(), m_bActive ? " IsActive=\"true\"" : "");
    return text;
}

// ID and flag are attributes and not registered members, so they are reset here and the base class
// is left to clear the members.
void CXmlSessionStruct::Clear() {
    m_strID.Empty();
    m_bActive = FALSE;
    CXmlMessageStruct::Clear();
}

BOOL CXmlSessionStruct::ParseAttribute(const CString& name, const CString& value) {
    if (name == "IsActive") {
        m_bActive = value == "true" ? TRUE : FALSE;  // anything else is not active
        return TRUE;
    }
    return ParseIDAttribute(name, value, m_strID);
}

// ---------------------------------------------------------------------------------------------
// CXmlSdtCommand

CXmlSdtCommand::CXmlSdtCommand()
    : CXmlMessageStruct("SdtCommand"), m_Time("Time"), m_Command("Command"),
      m_Args{CXmlElementString(kArgNames[0]), CXmlElementString(kArgNames[1]), CXmlElementString(kArgNames[2]),
             CXmlElementString(kArgNames[3])} {
    // The order of registration is the order in the written command, since WriteChildren passes
    // m_arrMembers on unchanged.
    AddMember(&m_Time);
    AddMember(&m_Command);
    // The loop variable must be a reference: the address of a copy would be invalid after each
    // pass.
    for (CXmlElementString& arg : m_Args) AddMember(&arg);
}

CXmlSdtCommand::~CXmlSdtCommand() = default;

CString CXmlSdtCommand::GetArg(int number) const {
    // Arguments count from 1: number 4 reads m_Args[3], while 0 or 5 gives an empty text instead
    // of reaching outside the array.
    return number >= 1 && number <= 4 ? m_Args[number - 1].GetValue() : CString();
}

void CXmlSdtCommand::SetArg(int number, const CString& value) {
    // A number outside 1 to 4 changes nothing, and the caller is not told.
    if (number >= 1 && number <= 4) m_Args[number - 1].SetValue(value);
}

// FALSE keeps the attribute in the tag even when the ID is empty.
CString CXmlSdtCommand::GetAttributes(BOOL shortForm) const { return FormatIDAttribute(m_strID, FALSE); }

// Has to agree with WriteChildren; both apply the same content test to the same members.
int CXmlSdtCommand::GetContentType() const { return GetContentTypeOfMembersWithContent(); }

void CXmlSdtCommand::Clear() {
    m_strID.Empty();
    CXmlMessageStruct::Clear();
}

BOOL CXmlSdtCommand::ParseAttribute(const CString& name, const CString& value) {
    return ParseIDAttribute(name, value, m_strID);
}

int CXmlSdtCommand::WriteChildren(CByteBuffer& out, int flags, int indent) {
    return WriteMembersWithContent(out, flags, indent, m_arrMembers.data(), GetMemberCount());
}

// ---------------------------------------------------------------------------------------------
// CXmlMetadataRecordInfo

CXmlMetadataRecordInfo::CXmlMetadataRecordInfo(LONG id, const CString& description)
    : CXmlNumberedTextStruct("MetadataRecordInfo", "Description", id, description) {}

CXmlMetadataRecordInfo::~CXmlMetadataRecordInfo() = default;

// ---------------------------------------------------------------------------------------------
// CXmlSdtSession

CXmlSdtSession::CXmlSdtSession() : CXmlSdtSession(CString(), FALSE) {}

CXmlSdtSession::CXmlSdtSession(const CString& id, BOOL active)
    : CXmlSessionStruct("Session", id, active), m_FormatVersion("FormatVersion"),
      m_DateCreated("DateCreated"), m_MetadataRecords("MetadataRecords", "MetadataRecordInfo"),
      m_TotalRecordsSize("TotalRecordsSize"), m_FirstRecordNumber("FirstRecordNumber"),
      m_FirstRecordTime("FirstRecordTime"), m_LastRecordNumber("LastRecordNumber"), m_LastRecordTime("LastRecordTime") {
    // A session overrides neither GetContentType nor WriteChildren, so its members are not
    // filtered by content as those of a command are.
    AddMember(&m_FormatVersion);
    AddMember(&m_DateCreated);
    AddMember(&m_MetadataRecords);
    AddMember(&m_TotalRecordsSize);
    AddMember(&m_FirstRecordNumber);
    AddMember(&m_FirstRecordTime);
    AddMember(&m_LastRecordNumber);
    AddMember(&m_LastRecordTime);
}

CXmlSdtSession::~CXmlSdtSession() = default;

// Number and time describe the same record, so they are set in one call and cannot drift apart.
void CXmlSdtSession::SetFirstRecord(LONG number, const CSystemTime& time) {
    m_FirstRecordNumber.SetInt(number);
    m_FirstRecordTime.SetTime(time);
}

void CXmlSdtSession::SetLastRecord(LONG number, const CSystemTime& time) {
    m_LastRecordNumber.SetInt(number);
    m_LastRecordTime.SetTime(time);
}


// ---------------------------------------------------------------------------------------------
// CXmlSdtSessions

CXmlSdtSessions::CXmlSdtSessions() : CXmlIndexedListOf<CXmlSdtSession, CString, false>("Sessions", "Session") {}

// The ID map holds plain pointers and frees nothing; the sessions are deleted by the
// CXmlMessageList destructor.
CXmlSdtSessions::~CXmlSdtSessions() = default;

// ---------------------------------------------------------------------------------------------
// CXmlMetadataRecord

CXmlMetadataRecord::CXmlMetadataRecord(LONG id, const CString& value)
    : CXmlNumberedTextStruct("MetadataRecord", "Value", id, value) {}

CXmlMetadataRecord::~CXmlMetadataRecord() = default;

// ---------------------------------------------------------------------------------------------
// CXmlSdtRecord

CXmlSdtRecord::CXmlSdtRecord() : CXmlSdtRecord(0, CSystemTime::GetDefaultTime(), CString()) {}

CXmlSdtRecord::CXmlSdtRecord(LONG recordNumber, const CSystemTime& recordTime, const CString& value)
    : CXmlMessageStruct("Record"), m_lRecordNumber(recordNumber), m_RecordTime(recordTime), m_Value("Value", value) {
    // Record number and time are attributes, so Value is the only member to register.
    AddMember(&m_Value);
}

CXmlSdtRecord::~CXmlSdtRecord() = default;

CString CXmlSdtRecord::GetAttributes(BOOL shortForm) const {
    CString text;
    // TRUE asks for the time with milliseconds.
    text.Format("RecordNumber=\"%d\" RecordTime=\"%s\"", static_cast<int>(m_lRecordNumber),
                XmlEscapeAttribute(m_RecordTime.FormatISO8601(TRUE)).GetString());
    return text;
}

// TRUE means that the attribute's name is known; it does not tell whether the text could be
// converted. A record has no ID, so that name is refused like any other.
BOOL CXmlSdtRecord::ParseAttribute(const CString& name, const CString& value) {
    if (name == "RecordNumber") {
        m_lRecordNumber = XmlTextToInt(value.GetString());
    } else if (name == "RecordTime") {
        m_RecordTime.ParseISO8601(value);
    } else {
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlSessionContent

CXmlSessionContent::CXmlSessionContent() : CXmlSessionContent(CString(), FALSE) {}

CXmlSessionContent::CXmlSessionContent(const CString& id, BOOL active)
    : CXmlSessionStruct("SessionContent", id, active), m_LookupTable("LookupTable"),
      m_XmlDefinition("XmlDefinition"), m_MetadataRecords("MetadataRecords", "MetadataRecord"),
      m_Records("Records", "Record") {
    // This order does not decide the output; WriteChildren has its own.
    AddMember(&m_LookupTable);
    AddMember(&m_XmlDefinition);
    AddMember(&m_MetadataRecords);
    AddMember(&m_Records);
}

CXmlSessionContent::~CXmlSessionContent() = default;

// Checks the registered members, the same four that WriteChildren lists, so a content with nothing
// but its ID becomes an empty-element tag.
int CXmlSessionContent::GetContentType() const { return GetContentTypeOfMembersWithContent(); }


int CXmlSessionContent::WriteChildren(CByteBuffer& out, int flags, int indent) {
    // XmlDefinition goes ahead of LookupTable here, the reverse of the registration order. Reading
    // finds members by name and does not depend on it. A new member needs an entry here and a
    // higher count below, or GetContentType would count it while it is never written.
    CXmlElement* const order[] = {&m_XmlDefinition, &m_LookupTable, &m_MetadataRecords, &m_Records};
    return WriteMembersWithContent(out, flags, indent, order, 4);
}

// ---------------------------------------------------------------------------------------------
// CXmlSdtResponse

CXmlSdtResponse::CXmlSdtResponse()
    : CXmlMessageStruct("SdtResponse"), m_Time("Time"), m_Success("Success"), m_Descr("Descr") {
    // Only the members that always exist are registered. The attachments may be absent, so
    // OnStartElement, WriteChildren and Clear treat them separately.
    AddMember(&m_Time);
    AddMember(&m_Success);
    AddMember(&m_Descr);
}

CXmlSdtResponse::~CXmlSdtResponse() {
    // Either pointer may be null, which delete accepts.
    delete m_pSessions;
    delete m_pSessionContent;
}

CString CXmlSdtResponse::GetNamespaceURI() { return XmlNamespaceURI("RTDataTransferSchema"); }

void CXmlSdtResponse::SetSessions(CXmlSdtSessions* sessions) {
    // Without this check, setting the list that is already attached would delete it and then keep
    // the dead pointer.
    if (sessions == m_pSessions) return;
    // A parse that stopped inside the old list can leave it as the active child. Letting go of it
    // before the delete keeps later parser events from reaching freed memory.
    if (m_pActiveChild == m_pSessions) m_pActiveChild = nullptr;
    delete m_pSessions;
    m_pSessions = sessions;
}

void CXmlSdtResponse::SetSessionContent(CXmlSessionContent* content) {
    if (content == m_pSessionContent) return;
    // Same order as in SetSessions: let go of the old content, delete it, then store the new one.
    if (m_pActiveChild == m_pSessionContent) m_pActiveChild = nullptr;
    delete m_pSessionContent;
    m_pSessionContent = content;
}

CString CXmlSdtResponse::GetAttributes(BOOL shortForm) const {
    CString text;
    // The namespace is written whatever shortForm says. On reading, ParseAttribute takes only the
    // ID.
    text.Format("ID=\"%s\" xmlns=\"%s\"", XmlEscapeAttribute(m_strID).GetString(),
                XmlEscapeAttribute(GetNamespaceURI()).GetString());
    return text;
}

void CXmlSdtResponse::Clear() {
    m_strID.Empty();
    // The setters delete the attachments and also release an active child that points to one of
    // them, so they run before the base class clears the rest.
    SetSessions(nullptr);
    SetSessionContent(nullptr);
    CXmlMessageStruct::Clear();
}

BOOL CXmlSdtResponse::OnStartElement(const CString& name, const CXmlAttributes& attributes) {
    // Only a tag directly inside the response can open an attachment; deeper tags belong to the
    // active child.
    if (m_bInside && m_pActiveChild == nullptr) {
        // An attachment of a response read back: the first of each kind is taken.
        if (name == "Sessions" && m_pSessions == nullptr) {
            // Stored in the response before anything is read into it, so an attachment left half
            // read by a failed parse is still freed by Clear or the destructor.
            m_pSessions = new CXmlSdtSessions();
            m_pActiveChild = m_pSessions;
            return m_pSessions->OnStartElement(name, attributes);
        }
        if (name == "SessionContent" && m_pSessionContent == nullptr) {
            m_pSessionContent = new CXmlSessionContent();
            m_pActiveChild = m_pSessionContent;
            return m_pSessionContent->OnStartElement(name, attributes);
        }
    }
    // A second Sessions or SessionContent also ends up here. It matches no registered member, so
    // it is skipped with its subtree and the first one stays.
    return CXmlMessageStruct::OnStartElement(name, attributes);
}

BOOL CXmlSdtResponse::ParseAttribute(const CString& name, const CString& value) {
    return ParseIDAttribute(name, value, m_strID);
}

int CXmlSdtResponse::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    CXmlMessageStruct::WriteChildren(out, flags, indent);
    // The array fixes the order, Sessions before SessionContent, whichever was attached first.
    CXmlElement* const attachments[] = {m_pSessions, m_pSessionContent};
    for (CXmlElement* attachment : attachments) {
        if (attachment == nullptr) continue;
        // Compared with the starting length and not with 0, because out may already hold text
        // written before this call, which must not cause a separator.
        if (out.GetLength() > before) AppendText(out, "\r\n", 2);
        attachment->Write(out, flags, indent);
    }
    return out.GetLength() - before;
}
