// The "Notification" message the communication server sends to the PC program on its own (device
// control moved, flash progress, ...), with its "NotificationValue" items and the "Notifications"
// container the engine sends them in. Components post a notification through
// ICommunicationServer::PostNotificationMessage in its archive form.
#pragma once

#include "common/SystemTime.h"
#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// A value with an integer ID, a type name and a description: ID="%d" Type="%s" Descr="%s", the
// value as the element's text. The shape of a notification's values and of a control answer's
// return values; with bReducedToID the reduced writer form (XML_WRITE_SHORT_ATTRIBUTES) carries the
// ID only. The three attributes are read back.
class CXmlDescribedValue : public CXmlElement {
public:
    CXmlDescribedValue(const CString& name, LONG id, const CString& type, const CString& descr, const CString& value,
                       BOOL bReducedToID);
    ~CXmlDescribedValue() override;

    LONG GetID() const { return m_lID; }
    const CString& GetType() const { return m_strType; }
    const CString& GetDescr() const { return m_strDescr; }

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;

protected:
    LONG m_lID;
    CString m_strType;
    CString m_strDescr;

private:
    BOOL m_bReducedToID;
};

// "NotificationValue": always the full attribute form. Archive form: LONG ID, Type, Descr, value.
class CXmlNotificationValue : public CXmlDescribedValue {
public:
    CXmlNotificationValue();
    CXmlNotificationValue(LONG id, const CString& type, const CString& descr, const CString& value);
    ~CXmlNotificationValue() override;

    void Serialize(CArchive& ar) override;
};

// "Notification": ID="%d" Time="%s" Descr="%s" (the reduced form leaves Descr out), then the
// "Info" member when it has a text, the "Level" member always and the "NotificationValues" list
// when it holds values. Attributes are not read: notifications only go out.
//
// Archive form (no version word): LONG ID; the time; Descr; the Info member's archive (name and
// text); the Level member's archive (32-bit); LONG count of values; each value's archive.
//
// The notification owns its values.
class CXmlNotification : public CXmlElement {
public:
    // ID -1, the current UTC time, empty Descr and Info, Level 0.
    CXmlNotification();
    CXmlNotification(LONG id, const CSystemTime& time, const CString& descr, const CString& info, LONG level);
    ~CXmlNotification() override;

    LONG GetID() const { return m_lID; }
    const CSystemTime& GetTime() const { return m_Time; }
    const CString& GetDescr() const { return m_strDescr; }
    CString GetInfo() const { return m_Info.GetValue(); }
    LONG GetLevel() const { return m_Level.GetInt(); }

    // Appends a value (the notification takes it); its index, -1 for NULL.
    int AddValue(CXmlNotificationValue* value);
    int GetValueCount() const { return m_Values.GetChildCount(); }
    // NULL outside 0 .. count - 1. (The element's own GetValue stays reachable beside it.)
    using CXmlElement::GetValue;
    CXmlNotificationValue* GetValue(int index) const;

    CString GetAttributes(BOOL shortForm) const override;
    int GetContentType() const override;  // always XML_CONTENT_CHILDREN
    void Serialize(CArchive& ar) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

private:
    LONG m_lID = -1;
    CSystemTime m_Time;
    CString m_strDescr;
    CXmlElementString m_Info;
    CXmlElementInt m_Level;
    CXmlElement m_Values;  // "NotificationValues", holding CXmlNotificationValue children
};

// "Notifications": the notifications of one send, owned by the container.
class CXmlNotifications : public CXmlElement {
public:
    CXmlNotifications();
    ~CXmlNotifications() override;
};
