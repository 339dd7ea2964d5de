/*
 * Converts the elements of control requests and answers to XML attribute text and back. Plain
 * attributes live in each class's own fields, while nested texts and lists are member elements
 * that the constructors register with AddMember. GetAttributes and ParseAttribute are the two
 * halves of one format, so a change to a name or spelling in one needs the same change in the
 * other. Clear resets the fields a class declares itself and leaves the rest to its base class.
 */
#include "components/communication/messages/ControlMessages.h"

// ---------------------------------------------------------------------------------------------
// CXmlArgument

CXmlArgument::CXmlArgument() : CXmlElement("Argument"), m_strType("VT_EMPTY") {}

// The text goes into m_strValue, which belongs to the base class and so cannot be set in the
// initializer list.
CXmlArgument::CXmlArgument(LONG id, const CString& type, const CString& value)
    : CXmlElement("Argument"), m_lID(id), m_strType(type) {
    m_strValue = value;
}

CXmlArgument::~CXmlArgument() = default;

// The type is free text and is escaped, while the number needs no escaping. ID 3 with type VT_I4
// gives ID="3" Type="VT_I4". The result is the same for both values of shortForm.
CString CXmlArgument::GetAttributes(BOOL shortForm) const {
    CString text;
    text.Format("ID=\"%i\" Type=\"%s\"", static_cast<int>(m_lID), XmlEscapeAttribute(m_strType).GetString());
    return text;
}

// Restores the defaults of a new argument, so an element parsed later without ID or Type does not
// keep the old ones.
void CXmlArgument::Clear() {
    CXmlElement::Clear();
    m_lID = -1;
    m_strType = "VT_EMPTY";
}

BOOL CXmlArgument::ParseAttribute(const CString& name, const CString& value) {
    if (name == "ID") {
        m_lID = XmlTextToInt(value.GetString());
    } else if (name == "Type") {
        m_strType = value;
    }
    // CXmlCommand::ParseAttribute differs here: it returns FALSE for a name it does not know.
    return TRUE;  // other attributes are ignored
}

// ---------------------------------------------------------------------------------------------
// CXmlCommand

CXmlCommand::CXmlCommand() : CXmlIndexedListOf<CXmlArgument, LONG, true>("Command", "Argument") {}

CXmlCommand::CXmlCommand(const CString& id, const CString& descr)
    : CXmlIndexedListOf<CXmlArgument, LONG, true>("Command", "Argument"), m_strID(id), m_strDescr(descr) {}

CXmlCommand::~CXmlCommand() = default;

CString CXmlCommand::GetAttributes(BOOL shortForm) const {
    CString text;
    // The escaped texts are temporaries that live until the end of this statement, so GetString
    // must stay inside the Format call. NoResponse is written even when it is FALSE.
    text.Format("ID=\"%s\" Descr=\"%s\" NoResponse=\"%s\"", XmlEscapeAttribute(m_strID).GetString(),
                XmlEscapeAttribute(m_strDescr).GetString(), m_bNoResponse ? "TRUE" : "FALSE");
    return text;
}

// A field added to this class has to be reset here as well, or its value survives into the next
// use of the object.
void CXmlCommand::Clear() {
    CXmlIndexedListOf<CXmlArgument, LONG, true>::Clear();
    m_strID.Empty();
    m_strDescr.Empty();
    m_bNoResponse = FALSE;
}

BOOL CXmlCommand::ParseAttribute(const CString& name, const CString& value) {
    if (name == "ID") {
        m_strID = value;
    } else if (name == "Descr") {
        m_strDescr = value;
    } else if (name == "NoResponse") {
        // The two comparisons joined by || form the whole condition of the ?: operator. Any other
        // spelling, such as "True" or "1", reads as FALSE.
        m_bNoResponse = value == "TRUE" || value == "true" ? TRUE : FALSE;
    } else {
        return FALSE;
    }
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
// CXmlCommands

CXmlCommands::CXmlCommands() : CXmlMessageListOf<CXmlCommand>("Commands", "Command") {}

CXmlCommands::~CXmlCommands() = default;

// ---------------------------------------------------------------------------------------------
// CXmlControl

CXmlControl::CXmlControl()
    : CXmlMessageStruct("Control"), m_To("To"), m_Response("Response"), m_From("From"), m_Time("Time") {
    // The addresses registered here point into this same object, whose fields are already
    // constructed when the body runs.
    AddMember(&m_To);
    AddMember(&m_Response);
    AddMember(&m_From);
    AddMember(&m_Time);
    AddMember(&m_Commands);
    AddMember(&m_Config);
    AddMember(&m_Layout);
}

CXmlControl::~CXmlControl() = default;

// FALSE selects the form for a request; CXmlReturn and CXmlResponse pass TRUE, which leaves out an
// empty ID.
CString CXmlControl::GetAttributes(BOOL shortForm) const { return FormatIDAttribute(m_strID, FALSE); }

void CXmlControl::Clear() {
    m_strID.Empty();
    // Pointers obtained earlier from GetCommand are invalid after this call, because the list owns
    // its commands and deletes them.
    m_Commands.DeleteChildren(TRUE);
    CXmlMessageStruct::Clear();
}

BOOL CXmlControl::ParseAttribute(const CString& name, const CString& value) {
    return ParseIDAttribute(name, value, m_strID);
}

// ---------------------------------------------------------------------------------------------
// CXmlControlReturnValue

CXmlControlReturnValue::CXmlControlReturnValue(LONG id, const CString& type, const CString& descr,
                                               const CString& value)
    : CXmlDescribedValue("ReturnValue", id, type, descr, value, TRUE) {}

CXmlControlReturnValue::~CXmlControlReturnValue() = default;

// ---------------------------------------------------------------------------------------------
// CXmlReturn

CXmlReturn::CXmlReturn() : CXmlReturn(CString()) {}

// The default constructor delegates here with an empty ID, so the members are registered in a
// single place.
CXmlReturn::CXmlReturn(const CString& id)
    : CXmlMessageStruct("Return"), m_strID(id), m_Success("Success"), m_Info("Info"),
      m_ReturnValues("ReturnValues", "ReturnValue") {
    AddMember(&m_Success);
    AddMember(&m_Info);
    AddMember(&m_ReturnValues);
}

CXmlReturn::~CXmlReturn() = default;

void CXmlReturn::SetSuccess(BOOL success) { m_Success.SetValue(success ? "true" : "false"); }

// A Return whose Success was not set also gives FALSE; GetSuccessText tells that case from an
// explicit "false".
BOOL CXmlReturn::IsSuccess() const { return m_Success.GetValue() == "true" ? TRUE : FALSE; }

CString CXmlReturn::GetAttributes(BOOL shortForm) const { return FormatIDAttribute(m_strID, TRUE); }

// Has to agree with WriteChildren: both look only at members with content, so a Return with none
// is announced as empty and also writes nothing between its tags.
int CXmlReturn::GetContentType() const { return GetContentTypeOfMembersWithContent(); }

void CXmlReturn::Clear() {
    m_strID.Empty();
    CXmlMessageStruct::Clear();
}

BOOL CXmlReturn::ParseAttribute(const CString& name, const CString& value) {
    return ParseIDAttribute(name, value, m_strID);
}

int CXmlReturn::WriteChildren(CByteBuffer& out, int flags, int indent) {
    return WriteMembersWithContent(out, flags, indent, m_arrMembers.data(), GetMemberCount());
}

// ---------------------------------------------------------------------------------------------
// CXmlResponse

CXmlResponse::CXmlResponse() : CXmlMessageListOf<CXmlReturn>("Response", "Return") {}

CXmlResponse::~CXmlResponse() = default;

CString CXmlResponse::GetAttributes(BOOL shortForm) const { return FormatIDAttribute(m_strID, TRUE); }

void CXmlResponse::Clear() {
    m_strID.Empty();
    CXmlMessageListOf<CXmlReturn>::Clear();
}

BOOL CXmlResponse::ParseAttribute(const CString& name, const CString& value) {
    return ParseIDAttribute(name, value, m_strID);
}
