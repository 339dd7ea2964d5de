// The control protocol's documents: the request "Control" with its "Commands", "Command" and
// "Argument" elements, and the answer elements "Response", "Return" and "ReturnValue" that the
// control handler puts into the reply's "Device" root.
#pragma once

#include "components/communication/messages/MessageElements.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlNotification.h"

// "Argument": ID="%i" (read by decimal conversion, default -1) Type="%s" (default "VT_EMPTY");
// other attributes are ignored. The argument's value is the element's text.
class CXmlArgument : public CXmlElement {
public:
    CXmlArgument();
    CXmlArgument(LONG id, const CString& type, const CString& value);
    ~CXmlArgument() override;

    LONG GetID() const { return m_lID; }
    const CString& GetType() const { return m_strType; }

    CString GetAttributes(BOOL shortForm) const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    LONG m_lID = -1;
    CString m_strType;
};

// "Command": ID="%s" Descr="%s" NoResponse="TRUE|FALSE" (read TRUE for "TRUE" or "true"). Its
// children are Argument elements, indexed by their ID: an Argument whose ID is already there is
// dropped (the first one counts). Other child tags are skipped. The command owns its arguments.
// NoResponse is carried but not acted upon: every command is answered.
class CXmlCommand : public CXmlIndexedListOf<CXmlArgument, LONG, true> {
public:
    CXmlCommand();
    explicit CXmlCommand(const CString& id, const CString& descr = CString());
    ~CXmlCommand() override;

    const CString& GetID() const { return m_strID; }
    const CString& GetDescr() const { return m_strDescr; }
    BOOL GetNoResponse() const { return m_bNoResponse; }

    // The argument with that ID; NULL when there is none.
    CXmlArgument* GetArgument(LONG id) const { return Find(id); }
    int GetArgumentCount() const { return GetChildCount(); }
    // Appends an argument unless one with its ID is there already; its index, -1 when refused
    // (the caller keeps it then).
    int AddArgument(CXmlArgument* argument) { return AddIndexed(argument); }

    CString GetAttributes(BOOL shortForm) const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    CString m_strID;
    CString m_strDescr;
    BOOL m_bNoResponse = FALSE;
};

// "Commands": the Command elements of a request, owned by the list.
class CXmlCommands : public CXmlMessageListOf<CXmlCommand> {
public:
    CXmlCommands();
    ~CXmlCommands() override;
};

// "Control": the request. ID="%s"; members To, Response, From, Time (texts), Commands, Config and
// Layout. Clearing empties the ID, deletes every command and clears the members.
class CXmlControl : public CXmlMessageStruct {
public:
    CXmlControl();
    ~CXmlControl() override;

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }
    CString GetTo() const { return m_To.GetValue(); }
    CString GetResponse() const { return m_Response.GetValue(); }
    CString GetFrom() const { return m_From.GetValue(); }
    CString GetTimeText() const { return m_Time.GetValue(); }
    void SetFrom(const CString& from) { m_From.SetValue(from); }
    CXmlCommands& GetCommands() { return m_Commands; }
    CXmlConfig& GetConfig() { return m_Config; }
    CXmlLayout& GetLayout() { return m_Layout; }

    int GetCommandCount() const { return m_Commands.GetChildCount(); }
    // NULL outside 0 .. count - 1.
    CXmlCommand* GetCommand(int index) const { return m_Commands.GetAt(index); }

    CString GetAttributes(BOOL shortForm) const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    CString m_strID;
    CXmlElementString m_To;
    CXmlElementString m_Response;
    CXmlElementString m_From;
    CXmlElementString m_Time;
    CXmlCommands m_Commands;
    CXmlConfig m_Config;
    CXmlLayout m_Layout;
};

// "ReturnValue" of a control answer: ID="%d" Type="%s" Descr="%s" (the reduced form, write flag
// XML_WRITE_SHORT_ATTRIBUTES, only ID="%d"); the value is the element's text.
class CXmlControlReturnValue : public CXmlDescribedValue {
public:
    CXmlControlReturnValue(LONG id = 0, const CString& type = CString(), const CString& descr = CString(),
                           const CString& value = CString());
    ~CXmlControlReturnValue() override;
};

// "Return": the answer to one command. ID="%s" only when not empty; members Success and Info
// (texts) and ReturnValues, each written only when it has content, CR LF between them. A Return
// with none of them is an empty-element tag ("<Return ID="112" />").
class CXmlReturn : public CXmlMessageStruct {
public:
    CXmlReturn();
    explicit CXmlReturn(const CString& id);
    ~CXmlReturn() override;

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }
    // "true" or "false".
    void SetSuccess(BOOL success);
    // TRUE when Success is exactly "true".
    BOOL IsSuccess() const;
    CString GetSuccessText() const { return m_Success.GetValue(); }
    void SetInfo(const CString& info) { m_Info.SetValue(info); }
    CString GetInfo() const { return m_Info.GetValue(); }
    // Appends to ReturnValues (the Return takes it); its index, -1 for NULL.
    int AddReturnValue(CXmlControlReturnValue* value) { return m_ReturnValues.Add(value); }
    int GetReturnValueCount() const { return m_ReturnValues.GetChildCount(); }
    CXmlControlReturnValue* GetReturnValue(int index) const { return m_ReturnValues.GetAt(index); }

    CString GetAttributes(BOOL shortForm) const override;
    int GetContentType() const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

private:
    CString m_strID;
    CXmlElementString m_Success;
    CXmlElementString m_Info;
    CXmlMessageListOf<CXmlControlReturnValue> m_ReturnValues;
};

// "Response": ID="%s" only when not empty; one Return per command, in command order, owned by the
// response.
class CXmlResponse : public CXmlMessageListOf<CXmlReturn> {
public:
    CXmlResponse();
    ~CXmlResponse() override;

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& id) { m_strID = id; }

    CString GetAttributes(BOOL shortForm) const override;
    void Clear() override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    CString m_strID;
};
