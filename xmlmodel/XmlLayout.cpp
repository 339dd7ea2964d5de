/*
 * Assembles the layout document as a tree of nested value members. The struct constructors pass
 * the addresses of their own fields to AddMember, and the inherited struct code works from that
 * list, so registration order decides the order of the written elements. Data kept outside the
 * list, such as the root's ID and Time or a part's Descr, travels as attributes and needs its own
 * lines in the attribute, archive and clear methods. Parts are the exception to the fixed tree:
 * they are separate objects in a list, and AddPart checks their Descr for direct calls and archive
 * loading alike.
 */
#include "xmlmodel/XmlLayout.h"

// ---------------------------------------------------------------------------------------------
// CXmlLayoutInstrumentPart

CXmlLayoutInstrumentPart::CXmlLayoutInstrumentPart(const CString& descr, BOOL installed)
    : CXmlLayoutTextIDStruct("Part", descr, "Descr"),
      m_Installed("Installed", installed),
      m_ProductNumber("ProductNumber"),
      m_SerialNumber("SerialNumber"),
      m_Version("Version"),
      m_Reference("Reference") {
    // Elements are written in this order, because CXmlLayoutStruct::WriteChildren walks the member
    // list from front to back. Descr is not registered, since the base class holds it as an
    // attribute. A new field needs a line here and another in AssignValues.
    AddMember(&m_Installed);
    AddMember(&m_ProductNumber);
    AddMember(&m_SerialNumber);
    AddMember(&m_Version);
    AddMember(&m_Reference);
}

CXmlLayoutInstrumentPart::~CXmlLayoutInstrumentPart() = default;

// Copies values rather than the object, so this part's member list keeps pointing at its own
// fields.
void CXmlLayoutInstrumentPart::AssignValues(const CXmlLayoutInstrumentPart& other) {
    if (&other == this) return;
    m_strID = other.m_strID;
    m_Installed.SetBool(other.m_Installed.GetBool());
    m_ProductNumber.SetValue(other.m_ProductNumber.GetValue());
    m_SerialNumber.SetValue(other.m_SerialNumber.GetValue());
    m_Version.SetValue(other.m_Version.GetValue());
    m_Reference.SetValue(other.m_Reference.GetValue());
}

// ---------------------------------------------------------------------------------------------
// CXmlLayoutInstrumentParts
//
// The Descr lookup walks the children: the list is short (three parts on every instrument), and
// the lookup stays right whatever changed the list (reading, archive loading, the generic child
// operations) or a part's Descr.

CXmlLayoutInstrumentParts::CXmlLayoutInstrumentParts() : CXmlLayoutListOf("Parts", "Part") {}

CXmlLayoutInstrumentParts::~CXmlLayoutInstrumentParts() = default;

int CXmlLayoutInstrumentParts::AddPart(CXmlLayoutInstrumentPart* part) {
    // The null test must come first, as the lookup reads the part's Descr. An empty Descr is a key
    // like any other, so a second part without one is refused too.
    if (part == nullptr || GetPart(part->GetDescr()) != nullptr) return -1;
    return AddChild(part);
}

CXmlLayoutInstrumentPart* CXmlLayoutInstrumentParts::GetPart(const CString& descr) const {
    for (int i = 0; i < GetCount(); ++i) {
        CXmlLayoutInstrumentPart* part = GetAt(i);
        if (part != nullptr && part->GetDescr() == descr) return part;
    }
    return nullptr;
}

// Called once the child has been read, so its Descr is known and its bytes are consumed whether or
// not it is kept. Archived parts A, B, A load as A, B, and the -1 for the last one makes
// CXmlLayoutList::Serialize delete it. A child of another type casts to null and ends the same
// way.
int CXmlLayoutInstrumentParts::AppendLoadedChild(CXmlElement* child) {
    return AddPart(dynamic_cast<CXmlLayoutInstrumentPart*>(child));
}

// ---------------------------------------------------------------------------------------------
// CXmlLayoutLANSettings

CXmlLayoutLANSettings::CXmlLayoutLANSettings()
    : CXmlLayoutStruct("LANSettings"),
      m_EnableChip("EnableChip"),
      m_ProductionMAC("ProductionMAC"),
      m_CustomMAC("CustomMAC"),
      m_UseCustomMAC("UseCustomMAC"),
      m_EnableActivityLED("EnableActivityLED"),
      m_EnableStatusLED("EnableStatusLED"),
      m_EnableDMA("EnableDMA"),
      m_AutoConfig("AutoConfig"),
      m_EnableDHCP("EnableDHCP"),
      m_IPAddress("IPAddress"),
      m_SubnetMask("SubnetMask"),
      m_DefaultGateway("DefaultGateway"),
      m_PrimaryDNS("PrimaryDNS"),
      m_SecondaryDNS("SecondaryDNS"),
      m_UseZeroBroadcast("UseZeroBroadcast"),
      m_DefaultIPAddress("DefaultIPAddress") {
    // Moving one of these lines moves the element in the written XML.
    AddMember(&m_EnableChip);
    AddMember(&m_ProductionMAC);
    AddMember(&m_CustomMAC);
    AddMember(&m_UseCustomMAC);
    AddMember(&m_EnableActivityLED);
    AddMember(&m_EnableStatusLED);
    AddMember(&m_EnableDMA);
    AddMember(&m_AutoConfig);
    AddMember(&m_EnableDHCP);
    AddMember(&m_IPAddress);
    AddMember(&m_SubnetMask);
    AddMember(&m_DefaultGateway);
    AddMember(&m_PrimaryDNS);
    AddMember(&m_SecondaryDNS);
    AddMember(&m_UseZeroBroadcast);
    AddMember(&m_DefaultIPAddress);
}

CXmlLayoutLANSettings::~CXmlLayoutLANSettings() = default;

// Nothing here walks the member list, so a setting added to the constructor is not copied until it
// also gets a line below.
void CXmlLayoutLANSettings::AssignValues(const CXmlLayoutLANSettings& other) {
    if (&other == this) return;
    m_EnableChip.SetBool(other.m_EnableChip.GetBool());
    m_ProductionMAC.SetValue(other.m_ProductionMAC.GetValue());
    m_CustomMAC.SetValue(other.m_CustomMAC.GetValue());
    m_UseCustomMAC.SetBool(other.m_UseCustomMAC.GetBool());
    m_EnableActivityLED.SetBool(other.m_EnableActivityLED.GetBool());
    m_EnableStatusLED.SetBool(other.m_EnableStatusLED.GetBool());
    m_EnableDMA.SetBool(other.m_EnableDMA.GetBool());
    m_AutoConfig.SetBool(other.m_AutoConfig.GetBool());
    m_EnableDHCP.SetBool(other.m_EnableDHCP.GetBool());
    m_IPAddress.SetValue(other.m_IPAddress.GetValue());
    m_SubnetMask.SetValue(other.m_SubnetMask.GetValue());
    m_DefaultGateway.SetValue(other.m_DefaultGateway.GetValue());
    m_PrimaryDNS.SetValue(other.m_PrimaryDNS.GetValue());
    m_SecondaryDNS.SetValue(other.m_SecondaryDNS.GetValue());
    m_UseZeroBroadcast.SetBool(other.m_UseZeroBroadcast.GetBool());
    m_DefaultIPAddress.SetValue(other.m_DefaultIPAddress.GetValue());
}

// ---------------------------------------------------------------------------------------------
// CXmlLayoutInstrument, CXmlLayoutHardware

CXmlLayoutInstrument::CXmlLayoutInstrument()
    : CXmlLayoutStruct("Instrument"),
      m_ProductNumber("ProductNumber"),
      m_SerialNumber("SerialNumber"),
      m_ProductName("ProductName") {
    AddMember(&m_ProductNumber);
    AddMember(&m_SerialNumber);
    AddMember(&m_ProductName);
    // Parts and LANSettings name themselves in their own default constructors, which is why the
    // initializer list leaves them out.
    AddMember(&m_Parts);
    AddMember(&m_LANSettings);
}

CXmlLayoutInstrument::~CXmlLayoutInstrument() = default;

CXmlLayoutHardware::CXmlLayoutHardware()
    : CXmlLayoutStruct("HardwareLayout"), m_Digital("Digital"), m_Analog("Analog"), m_QD40KM73("QD40KM73") {
    AddMember(&m_Instrument);
    AddMember(&m_ComPorts);
    AddMember(&m_Serial);
    // The three sensor groups share one class and are told apart by the element name given in the
    // initializer list.
    AddMember(&m_Digital);
    AddMember(&m_Analog);
    AddMember(&m_QD40KM73);
    AddMember(&m_Communication);
}

CXmlLayoutHardware::~CXmlLayoutHardware() = default;

// ---------------------------------------------------------------------------------------------
// CXmlLayout

CXmlLayout::CXmlLayout()
    : CXmlLayoutStruct("Layout"), m_Time(CSystemTime::GetCurrentTime()), m_strVersion("3") {
    // The only registered member of the root. ID, Time and Version are plain fields, out of reach
    // of the inherited member handling.
    AddMember(&m_HardwareLayout);
}

CXmlLayout::~CXmlLayout() = default;

CString CXmlLayout::GetNamespaceURI() { return XmlNamespaceURI("RTDeviceLayoutSchema"); }

void CXmlLayout::SetIDAndTime(const CString& id, const CSystemTime& time) {
    m_strID = id;
    m_Time.SetTime(time);
}

// The result does not depend on shortForm. Values are escaped so that a quote in the ID cannot end
// the attribute early. GetString is needed because Format takes variable arguments and %s expects
// a character pointer; the temporaries live until the call returns.
CString CXmlLayout::GetAttributes(BOOL shortForm) const {
    CString text;
    text.Format("ID=\"%s\" Time=\"%s\" xmlns=\"%s\" Version=\"%s\"", XmlEscapeAttribute(m_strID).GetString(),
                XmlEscapeAttribute(m_Time.FormatISO8601(TRUE)).GetString(),
                XmlEscapeAttribute(GetNamespaceURI()).GetString(), XmlEscapeAttribute(m_strVersion).GetString());
    return text;
}

BOOL CXmlLayout::ParseAttribute(const CString& name, const CString& value) {
    if (name == "ID") {
        m_strID = value;
        return TRUE;
    }
    // The parser's result is passed on, so a Time it rejects is reported as not taken, just like
    // an unknown attribute.
    if (name == "Time") return m_Time.ParseISO8601(value);
    return FALSE;  // Version included: the document's format is always this one
}

void CXmlLayout::Serialize(CArchive& ar) {
    // Loading must read in the order of storing: version, ID, Time, member block. The archive
    // carries no field names, so a changed order would misread everything after it.
    SerializeVersion(ar);
    if (ar.IsStoring())
        ar << m_strID;
    else
        ar >> m_strID;
    m_Time.Serialize(ar);
    CXmlLayoutStruct::Serialize(ar);
}

// The base call covers the registered members; ID and Time have to be reset by hand.
void CXmlLayout::Clear() {
    CXmlLayoutStruct::Clear();
    m_strID.Empty();
    m_Time.SetTime(CSystemTime::GetCurrentTime());
}
