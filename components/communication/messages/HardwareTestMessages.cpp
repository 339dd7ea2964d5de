/*
 * Builds the request and response elements of the hardware test and the typed values a response
 * returns. A value is turned into text when its CXmlTestReturnValue is constructed, together with
 * the type name that tells a reader how to interpret that text. CXmlTestResponse gathers such
 * values and writes its children through its own WriteChildren, which decides which of them
 * appear. Parsing goes the other way, attribute by attribute, through the ParseAttribute methods.
 */
#include "components/communication/messages/HardwareTestMessages.h"

namespace {

CString FormatDouble(double value) {
    CString text;
    // %g keeps six significant digits and drops trailing zeros: 0.5 gives "0.5", but 1234567 gives
    // "1.23457e+06", so finer digits are lost in the answer.
    text.Format("%g", value);
    return text;
}

CString FormatLong(LONG value, BOOL asBool) {
    // Any non-zero value counts as true, so 5 gives "true" here and "5" when asBool is FALSE.
    if (asBool) return value != 0 ? CString("true") : CString("false");
    CString text;
    text.Format("%i", static_cast<int>(value));
    return text;
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// CXmlTestArguments

CXmlTestArguments::CXmlTestArguments() : CXmlIndexedListOf<CXmlArgument, LONG, true>("Arguments", "Argument") {}

CXmlTestArguments::~CXmlTestArguments() = default;

// ---------------------------------------------------------------------------------------------
// CXmlTestRequest

CXmlTestRequest::CXmlTestRequest() : CXmlMessageStruct("TestRequest"), m_Time("Time"), m_TestID("TestID") {
    AddMember(&m_Time);
    AddMember(&m_TestID);
    AddMember(&m_Arguments);
}

CXmlTestRequest::~CXmlTestRequest() = default;

CString CXmlTestRequest::GetAttributes(BOOL shortForm) const { return FormatIDAttribute(m_strID, FALSE); }

void CXmlTestRequest::Clear() {
    // The ID is this class's own field and not a registered member, so it is emptied separately.
    m_strID.Empty();
    CXmlMessageStruct::Clear();
}

BOOL CXmlTestRequest::ParseAttribute(const CString& name, const CString& value) {
    return ParseIDAttribute(name, value, m_strID);
}

// ---------------------------------------------------------------------------------------------
// CXmlTestReturnValue

CXmlTestReturnValue::CXmlTestReturnValue() : CXmlDescribedValue("ReturnValue", 0, CString(), CString(), CString(), TRUE) {}

// The type of the value argument selects the constructor, and with it the type name: a CString
// gives "string" and is taken over as it is.
CXmlTestReturnValue::CXmlTestReturnValue(LONG id, const CString& descr, const CString& info, const CString& text)
    : CXmlDescribedValue("ReturnValue", id, "string", descr, text, TRUE), m_strInfo(info) {}

CXmlTestReturnValue::CXmlTestReturnValue(LONG id, const CString& descr, const CString& info, double value)
    : CXmlDescribedValue("ReturnValue", id, "double", descr, FormatDouble(value), TRUE), m_strInfo(info) {}

// asBool picks the type name and the text form together, so the two cannot disagree: 1 becomes
// "bool" with "true", or "int32" with "1".
CXmlTestReturnValue::CXmlTestReturnValue(LONG id, const CString& descr, const CString& info, LONG value, BOOL asBool)
    : CXmlDescribedValue("ReturnValue", id, asBool ? "bool" : "int32", descr, FormatLong(value, asBool), TRUE),
      m_strInfo(info) {}

// Here the caller supplies both the type name and the finished text. The fourth argument is not
// used and Info stays empty.
CXmlTestReturnValue::CXmlTestReturnValue(LONG id, const CString& type, const CString& descr, const CString& /*unused*/,
                                         const CString& value)
    : CXmlDescribedValue("ReturnValue", id, type, descr, value, TRUE) {}

CXmlTestReturnValue::~CXmlTestReturnValue() = default;

CString CXmlTestReturnValue::GetAttributes(BOOL shortForm) const {
    // The short form is left entirely to the base class, so Info appears only in the full form.
    if (shortForm) return CXmlDescribedValue::GetAttributes(shortForm);
    CString text = CXmlDescribedValue::GetAttributes(FALSE);
    // The leading space separates Info from the attributes the base class has already written.
    text += " Info=\"";
    text += XmlEscapeAttribute(m_strInfo);
    text += "\"";
    return text;
}

BOOL CXmlTestReturnValue::ParseAttribute(const CString& name, const CString& value) {
    if (name == "Info") {
        m_strInfo = value;
        return TRUE;
    }
    // The base class must see the remaining names, since the attributes it writes are also read
    // back there.
    return CXmlDescribedValue::ParseAttribute(name, value);
}

// ---------------------------------------------------------------------------------------------
// CXmlTestResponse

CXmlTestResponse::CXmlTestResponse()
    : CXmlMessageStruct("TestResponse"), m_Time("Time"), m_Success("Success"), m_Info("Info"),
      m_ReturnValues("ReturnValues", "ReturnValue") {
    // WriteChildren names these members one by one instead of walking this list, so a member added
    // here also has to be added there to be written.
    AddMember(&m_Time);
    AddMember(&m_Success);
    AddMember(&m_Info);
    AddMember(&m_ReturnValues);
}

CXmlTestResponse::~CXmlTestResponse() = default;

CString CXmlTestResponse::GetNamespaceURI() { return XmlNamespaceURI("RTHardwareTestSchema"); }

// Searches from the front, so with duplicate IDs the first value added is found. The result is
// NULL when no ID matches.
CXmlTestReturnValue* CXmlTestResponse::FindReturnValue(LONG id) const {
    for (int i = 0; i < m_ReturnValues.GetChildCount(); ++i) {
        CXmlTestReturnValue* value = m_ReturnValues.GetAt(i);
        if (value != nullptr && value->GetID() == id) return value;
    }
    return nullptr;
}

CString CXmlTestResponse::GetAttributes(BOOL shortForm) const {
    CString text;
    text.Format("ID=\"%s\" xmlns=\"%s\"", XmlEscapeAttribute(m_strID).GetString(),
                XmlEscapeAttribute(GetNamespaceURI()).GetString());
    return text;
}

void CXmlTestResponse::Clear() {
    m_strID.Empty();
    CXmlMessageStruct::Clear();
}

BOOL CXmlTestResponse::ParseAttribute(const CString& name, const CString& value) {
    // Read back by the tests and PC programs: only the ID is taken.
    return ParseIDAttribute(name, value, m_strID);
}

// The result is the growth of the buffer, measured from its length on entry, so it includes the
// separators. CR LF goes in front of each element after the first, which leaves no line break at
// the end. Time and Success are written in every case.
int CXmlTestResponse::WriteChildren(CByteBuffer& out, int flags, int indent) {
    const int before = out.GetLength();
    m_Time.Write(out, flags, indent);
    AppendText(out, "\r\n", 2);
    m_Success.Write(out, flags, indent);
    if (!m_Info.GetValue().IsEmpty()) {
        AppendText(out, "\r\n", 2);
        m_Info.Write(out, flags, indent);
    } else if (m_bEmptyInfoEnds) {
        // With m_bEmptyInfoEnds set, an empty Info ends the output after Success, even if return
        // values are present. With it clear, only Info is left out and ReturnValues follows
        // Success directly.
        return out.GetLength() - before;
    }
    // Leaving before the separator avoids a dangling CR LF when there are no return values.
    if (m_ReturnValues.GetChildCount() == 0) return out.GetLength() - before;
    AppendText(out, "\r\n", 2);
    m_ReturnValues.Write(out, flags, indent);
    return out.GetLength() - before;
}
