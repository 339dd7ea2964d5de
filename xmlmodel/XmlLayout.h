// The hardware layout document: what the instrument physically offers.
//
//   Layout                    CXmlLayout (ID, Time, xmlns, Version "3")
//     HardwareLayout          CXmlLayoutHardware
//       Instrument            CXmlLayoutInstrument: identity, Parts, LANSettings
//       ComPorts              CXmlLayoutComPorts                (XmlLayoutSensors.h)
//       Serial                CXmlLayoutSerial                  (XmlLayoutSerial.h)
//       Digital               CXmlLayoutSensorGroupDef "Digital"
//       Analog                CXmlLayoutSensorGroupDef "Analog"
//       QD40KM73              CXmlLayoutSensorGroupDef "QD40KM73"
//       Communication         CXmlLayoutCommunication           (XmlLayoutCommunication.h)
//
// The layout manager keeps one such document, stores it as XML and hands it, or parts of it, to
// the other components in the archive form (StoreVARClass / RetrieveVARClass). Every part is a
// public member of its parent; leaves are read and set through the element operations (GetValue /
// SetValue, GetInt / SetInt, GetBool / SetBool). The element kinds and the archive rules are
// described in XmlLayoutCommon.h.
#pragma once

#include "common/SystemTime.h"
#include "xmlmodel/XmlLayoutCommon.h"
#include "xmlmodel/XmlLayoutCommunication.h"
#include "xmlmodel/XmlLayoutSensors.h"
#include "xmlmodel/XmlLayoutSerial.h"

// ---------------------------------------------------------------------------------------------
// "Part": an installed (or installable) part of the instrument, keyed by its Descr attribute
// (written also when empty). Archive: version, Descr, member block.
class CXmlLayoutInstrumentPart : public CXmlLayoutTextIDStruct {
public:
    CXmlLayoutInstrumentPart(const CString& descr = CString(), BOOL installed = FALSE);
    ~CXmlLayoutInstrumentPart() override;

    const CString& GetDescr() const { return m_strID; }
    void SetDescr(const CString& descr) { m_strID = descr; }

    // Copies Descr, Installed, ProductNumber, SerialNumber, Version and Reference from other.
    void AssignValues(const CXmlLayoutInstrumentPart& other);

    CXmlElementBool m_Installed;
    CXmlElementString m_ProductNumber;
    CXmlElementString m_SerialNumber;
    CXmlElementString m_Version;
    CXmlElementString m_Reference;
};

// "Parts": the instrument's parts, unique by Descr (exact, case-sensitive).
class CXmlLayoutInstrumentParts : public CXmlLayoutListOf<CXmlLayoutInstrumentPart> {
public:
    CXmlLayoutInstrumentParts();
    ~CXmlLayoutInstrumentParts() override;

    // Appends the part and returns its index. A NULL part, or one whose Descr is already in the
    // list, is refused with -1 and not added (the caller keeps it).
    int AddPart(CXmlLayoutInstrumentPart* part);
    // The first part with that Descr, or NULL.
    CXmlLayoutInstrumentPart* GetPart(const CString& descr) const;
    CXmlLayoutInstrumentPart* FindPart(const CString& descr) const { return GetPart(descr); }

protected:
    // Archive loading adds every part through AddPart: a repeated Descr is dropped.
    int AppendLoadedChild(CXmlElement* child) override;
};

// "LANSettings": the instrument's LAN chip and address settings (booleans FALSE, texts empty).
class CXmlLayoutLANSettings : public CXmlLayoutStruct {
public:
    CXmlLayoutLANSettings();
    ~CXmlLayoutLANSettings() override;

    // Copies all sixteen values from other.
    void AssignValues(const CXmlLayoutLANSettings& other);

    CXmlElementBool m_EnableChip;
    CXmlElementString m_ProductionMAC;
    CXmlElementString m_CustomMAC;
    CXmlElementBool m_UseCustomMAC;
    CXmlElementBool m_EnableActivityLED;
    CXmlElementBool m_EnableStatusLED;
    CXmlElementBool m_EnableDMA;
    CXmlElementBool m_AutoConfig;
    CXmlElementBool m_EnableDHCP;
    CXmlElementString m_IPAddress;
    CXmlElementString m_SubnetMask;
    CXmlElementString m_DefaultGateway;
    CXmlElementString m_PrimaryDNS;
    CXmlElementString m_SecondaryDNS;
    CXmlElementBool m_UseZeroBroadcast;
    CXmlElementString m_DefaultIPAddress;
};

// "Instrument": identity, parts and LAN settings; a container.
class CXmlLayoutInstrument : public CXmlLayoutStruct {
public:
    CXmlLayoutInstrument();
    ~CXmlLayoutInstrument() override;

    CXmlElementString m_ProductNumber;
    CXmlElementString m_SerialNumber;
    CXmlElementString m_ProductName;
    CXmlLayoutInstrumentParts m_Parts;
    CXmlLayoutLANSettings m_LANSettings;
};

// "HardwareLayout": always written with all seven parts.
class CXmlLayoutHardware : public CXmlLayoutStruct {
public:
    CXmlLayoutHardware();
    ~CXmlLayoutHardware() override;

    CXmlLayoutInstrument m_Instrument;
    CXmlLayoutComPorts m_ComPorts;
    CXmlLayoutSerial m_Serial;
    CXmlLayoutSensorGroupDef m_Digital;
    CXmlLayoutSensorGroupDef m_Analog;
    CXmlLayoutSensorGroupDef m_QD40KM73;
    CXmlLayoutCommunication m_Communication;
};

// ---------------------------------------------------------------------------------------------
// "Layout": the document root.
//
// Attributes written: ID (also when empty), Time (ISO 8601 UTC with milliseconds), xmlns, Version,
// in that order. Read: ID, and Time when it is the form with milliseconds (otherwise Time stays and
// the attribute is reported as not taken). Version is never taken from a document: it is always
// "3". Archive: version word 1, ID, Time (16 bytes), then the member block; Version is not
// archived.
class CXmlLayout : public CXmlLayoutStruct {
public:
    // The complete empty document: ID empty, Time now (UTC), Version "3".
    CXmlLayout();
    ~CXmlLayout() override;

    // The namespace of the document.
    static CString GetNamespaceURI();

    const CString& GetID() const { return m_strID; }
    const CSystemTime& GetTime() const { return m_Time; }
    const CString& GetVersion() const { return m_strVersion; }
    void SetIDAndTime(const CString& id, const CSystemTime& time);

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;
    // Time now, ID empty, the HardwareLayout emptied; Version stays.
    void Clear() override;

    CXmlLayoutHardware m_HardwareLayout;

private:
    CString m_strID;
    CSystemTime m_Time;
    CString m_strVersion;
};
