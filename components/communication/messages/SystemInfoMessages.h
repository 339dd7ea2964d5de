// The system information the engine sends to a PC program: "SystemInformation" with one
// "SystemInfo" element per item, each with its ID, description, type, unit, format and range.
#pragma once

#include "components/communication/messages/MessageElements.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// "SystemInfo": ID="%d", and in the full form Descr, Type, Unit, Format, RangeMin and RangeMax in
// this order, each only when its text is not empty; the reduced form (XML_WRITE_SHORT_ATTRIBUTES)
// writes the ID only. The value is the element's text.
class CXmlSystemInfo : public CXmlElement {
public:
    CXmlSystemInfo();
    CXmlSystemInfo(LONG id, const CString& descr, const CString& type, const CString& unit, const CString& format,
                   const CString& rangeMin, const CString& rangeMax);
    ~CXmlSystemInfo() override;

    LONG GetID() const { return m_lID; }
    const CString& GetDescr() const { return m_strDescr; }
    const CString& GetType() const { return m_strType; }
    const CString& GetUnit() const { return m_strUnit; }
    const CString& GetFormat() const { return m_strFormat; }
    const CString& GetRangeMin() const { return m_strRangeMin; }
    const CString& GetRangeMax() const { return m_strRangeMax; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

private:
    LONG m_lID = 0;
    CString m_strDescr;
    CString m_strType;
    CString m_strUnit;
    CString m_strFormat;
    CString m_strRangeMin;
    CString m_strRangeMax;
};

// "SystemInformation": SystemInfo children, owned, indexed by their ID.
class CXmlSystemInformation : public CXmlIndexedListOf<CXmlSystemInfo, LONG, true> {
public:
    CXmlSystemInformation();
    ~CXmlSystemInformation() override;

    // Appends the item; its index, or -1 (the caller keeps it) for NULL or an ID already there.
    int AddSystemInfo(CXmlSystemInfo* info) { return AddIndexed(info); }
    // NULL when none has that ID.
    CXmlSystemInfo* GetSystemInfo(LONG id) const { return Find(id); }
    // Sets the value text of the item with that ID; FALSE when there is none.
    BOOL SetSystemInfoValue(LONG id, const CString& value);
};
