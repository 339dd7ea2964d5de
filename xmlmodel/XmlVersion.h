// Version information of a sensor ("VersionInformation" with one "VersionInfo" per software or
// firmware component) and the typed result value "ReturnValue" of a result list.
#pragma once

#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// "VersionInfo": the version of one component of a sensor.
//
// Attributes: CategoryID="%d" always, then IsMain="true" when IsMain is TRUE (there is no short
// form). Read: CategoryID (decimal), IsMain (TRUE exactly for "true"); other names are not known.
// Members in order, each a text element: "ComponentID", "Version", "Description"; they are filled
// from the child tags of the same names and written as "<Version />" when empty.
// Archive: CategoryID (32-bit), IsMain (32-bit), version word 1, each member's name and text.
class CXmlVersionInfo : public CXmlStructElement {
public:
    CXmlVersionInfo();
    CXmlVersionInfo(const CString& componentID, const CString& version, const CString& description,
                    LONG categoryID = 0, BOOL isMain = FALSE);
    ~CXmlVersionInfo() override;

    LONG GetCategoryID() const { return m_lCategoryID; }
    void SetCategoryID(LONG categoryID) { m_lCategoryID = categoryID; }
    // TRUE for the component whose version identifies the sensor as a whole.
    BOOL IsMain() const { return m_bIsMain; }
    void SetMain(BOOL isMain) { m_bIsMain = isMain ? TRUE : FALSE; }

    CString GetComponentID() const { return m_ComponentID.GetValue(); }
    void SetComponentID(const CString& text) { m_ComponentID.SetValue(text); }
    CString GetVersion() const { return m_Version.GetValue(); }
    void SetVersion(const CString& text) { m_Version.SetValue(text); }
    CString GetDescription() const { return m_Description.GetValue(); }
    void SetDescription(const CString& text) { m_Description.SetValue(text); }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;

protected:
    CXmlElement m_ComponentID;
    CXmlElement m_Version;
    CXmlElement m_Description;

private:
    void RegisterMembers();

    LONG m_lCategoryID = 0;
    BOOL m_bIsMain = FALSE;
};

// "VersionInformation": the VersionInfo entries of a sensor, owned by the list, in document order.
//
// Reading: a "VersionInfo" child tag makes a new entry (kept even when one of its attributes is
// unknown); every other child tag is refused. Written with its entries, or as
// "<VersionInformation />" without them (its own character data is never written).
// Archive: version word 1, the entry count, each entry; loading replaces the entries.
class CXmlVersionInformation : public CXmlElement {
public:
    CXmlVersionInformation();
    ~CXmlVersionInformation() override;

    // Appends the entry (the list owns it from then on); its index, -1 for NULL.
    int AddVersionInfo(CXmlVersionInfo* info) { return AddChild(info); }
    // The entry at index; NULL out of range.
    CXmlVersionInfo* GetVersionInfo(int index) const;
    int GetVersionInfoCount() const { return GetChildCount(); }

    int GetContentType() const override;
    void Serialize(CArchive& ar) override;
    BOOL OnStartElement(const CString& name, const CXmlAttributes& attributes) override;
};

// "ReturnValue": one typed value of a result list. The value is the element's text; Type is
// "string", "double", "int32" or "bool" (or what the caller gave).
//
// Attributes: short form ID="%d"; full form ID="%d" Type="%s" Descr="%s" Info="%s", every item
// always present. No attribute is read from a document. Written by the element writer: start tag,
// value, end tag, or an empty-element tag for an empty value. Archive: the element's name and value.
class CXmlReturnValue : public CXmlElement {
public:
    // Type "string", the text as the value.
    CXmlReturnValue(LONG id, const CString& descr, const CString& info, const CString& value);
    // Type "double", the value printed with "%g".
    CXmlReturnValue(LONG id, const CString& descr, const CString& info, double value);
    // asBool: type "bool" and "true" for any value other than 0, else "false";
    // otherwise type "int32" and the value printed with "%i".
    CXmlReturnValue(LONG id, const CString& descr, const CString& info, LONG value, BOOL asBool);
    // The given type and value text; the fourth text is not kept and Info stays empty.
    CXmlReturnValue(LONG id, const CString& type, const CString& descr, const CString& unused, const CString& value);
    ~CXmlReturnValue() override;

    LONG GetID() const { return m_lID; }
    const CString& GetDescr() const { return m_strDescr; }
    const CString& GetType() const { return m_strType; }
    const CString& GetInfo() const { return m_strInfo; }

    CString GetAttributes(BOOL shortForm) const override;

private:
    LONG m_lID;
    CString m_strDescr;
    CString m_strType;
    CString m_strInfo;
};
