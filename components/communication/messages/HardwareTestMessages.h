// The hardware-test protocol's documents: the request "TestRequest" with its "Arguments", and the
// answer "TestResponse" with its "ReturnValues".
#pragma once

#include "components/communication/messages/ControlMessages.h"
#include "components/communication/messages/MessageElements.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlNotification.h"

// "Arguments": Argument children found by their ID; an Argument whose ID is there already is
// dropped (the first one counts). Other child tags are skipped. The list owns its arguments.
class CXmlTestArguments : public CXmlIndexedListOf<CXmlArgument, LONG, true> {
public:
    CXmlTestArguments();
    ~CXmlTestArguments() override;

    // NULL when no argument has that ID.
    CXmlArgument* GetArgument(LONG id) const { return Find(id); }
    // Appends unless its ID is taken; its index, -1 when refused (the caller keeps it then).
    int AddArgument(CXmlArgument* argument) { return AddIndexed(argument); }
    void DeleteAllArguments() { DeleteChildren(TRUE); }
};

// "TestRequest": ID="%s" (no other attribute is taken). Members, in order: Time and TestID (texts)
// and Arguments.
class CXmlTestRequest : public CXmlMessageStruct {
public:
    CXmlTestRequest();
    ~CXmlTestRequest() override;

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }
    CString GetTimeText() const { return m_Time.GetValue(); }
    void SetTimeText(const CString& time) { m_Time.SetValue(time); }
    CString GetTestIDText() const { return m_TestID.GetValue(); }
    void SetTestIDText(const CString& id) { m_TestID.SetValue(id); }
    CXmlTestArguments& GetArguments() { return m_Arguments; }
    const CXmlTestArguments& GetArguments() const { return m_Arguments; }

    CString GetAttributes(BOOL shortForm) const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    CString m_strID;
    CXmlElementString m_Time;
    CXmlElementString m_TestID;
    CXmlTestArguments m_Arguments;
};

// "ReturnValue" of a test answer: ID="%d" Type="%s" Descr="%s" Info="%s" (the reduced form, write
// flag XML_WRITE_SHORT_ATTRIBUTES, only ID="%d"); the value is the element's text.
class CXmlTestReturnValue : public CXmlDescribedValue {
public:
    CXmlTestReturnValue();
    // Type "string".
    CXmlTestReturnValue(LONG id, const CString& descr, const CString& info, const CString& text);
    // Type "double", "%g".
    CXmlTestReturnValue(LONG id, const CString& descr, const CString& info, double value);
    // Type "int32" ("%i"), or with asBool "bool" ("true" for a value other than 0, else "false").
    CXmlTestReturnValue(LONG id, const CString& descr, const CString& info, LONG value, BOOL asBool);
    // A given type and value text; Info empty.
    CXmlTestReturnValue(LONG id, const CString& type, const CString& descr, const CString& unused,
                        const CString& value);
    ~CXmlTestReturnValue() override;

    const CString& GetInfo() const { return m_strInfo; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    CString m_strInfo;
};

// "TestResponse": ID="%s" and the namespace of the hardware-test schema. Members Time, Success,
// Info (texts) and ReturnValues (owned), written in order with CR LF between them; writing stops
// before Info when Info is empty (the return values are then left out too) and before
// ReturnValues when it holds none. The test box's server leaves out only the member that is empty
// (SetEmptyInfoEndsMembers(FALSE)).
class CXmlTestResponse : public CXmlMessageStruct {
public:
    CXmlTestResponse();
    ~CXmlTestResponse() override;

    // "<namespace host>/RTHardwareTestSchema".
    static CString GetNamespaceURI();

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }
    CString GetTimeText() const { return m_Time.GetValue(); }
    // "%04d-%02d-%02dT%02d:%02d:%02dZ".
    void SetTime(const CSystemTime& time) { m_Time.SetValue(time.FormatISO8601(FALSE)); }
    void SetSuccess(BOOL success) { m_Success.SetValue(success ? "true" : "false"); }
    CString GetSuccessText() const { return m_Success.GetValue(); }
    void SetInfo(const CString& info) { m_Info.SetValue(info); }
    CString GetInfo() const { return m_Info.GetValue(); }
    // TRUE (the default): an empty Info ends the written members. FALSE: an empty Info is left out
    // and the return values are still written.
    void SetEmptyInfoEndsMembers(BOOL bEnds) { m_bEmptyInfoEnds = bEnds; }
    // Appends a return value (the response takes it); its index, -1 for NULL.
    int AddReturnValue(CXmlTestReturnValue* value) { return m_ReturnValues.Add(value); }
    int GetReturnValueCount() const { return m_ReturnValues.GetChildCount(); }
    CXmlTestReturnValue* GetReturnValue(int index) const { return m_ReturnValues.GetAt(index); }
    // The first return value with that ID; NULL when there is none.
    CXmlTestReturnValue* FindReturnValue(LONG id) const;
    void DeleteReturnValues() { m_ReturnValues.DeleteChildren(TRUE); }

    CString GetAttributes(BOOL shortForm) const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

private:
    CString m_strID;
    CXmlElementString m_Time;
    CXmlElementString m_Success;
    CXmlElementString m_Info;
    CXmlMessageListOf<CXmlTestReturnValue> m_ReturnValues;
    BOOL m_bEmptyInfoEnds = TRUE;
};
