/*
 * Builds the element tree of the channel defaults and looks entries up in it. Each constructor
 * gives its element the XML name and registers its members with the base class, which is how the
 * tree's parts become known to it. A lookup goes from the document to a sensor by product number,
 * then to a channel by name, whose coefficients are joined into one text. Both searches can return
 * NULL, so a caller must test each result before the next step.
 */
#include "configservices/probesetup/ChannelDefaults.h"

CXmlDefaultChannel::CXmlDefaultChannel()
    : CXmlStructElement("Channel"),
      m_Name("Name"),
      m_Unit("Unit"),
      m_RangeMin("RangeMin"),
      m_RangeMax("RangeMax"),
      m_Coeff3("Coeff3"),
      m_Coeff2("Coeff2"),
      m_Coeff1("Coeff1"),
      m_Coeff0("Coeff0") {
    // A new field needs an entry here as well as its name above; without AddMember the base class
    // is not told of it.
    for (CXmlElement* member : {static_cast<CXmlElement*>(&m_Name), static_cast<CXmlElement*>(&m_Unit),
                                static_cast<CXmlElement*>(&m_RangeMin), static_cast<CXmlElement*>(&m_RangeMax),
                                static_cast<CXmlElement*>(&m_Coeff3), static_cast<CXmlElement*>(&m_Coeff2),
                                static_cast<CXmlElement*>(&m_Coeff1), static_cast<CXmlElement*>(&m_Coeff0)})
        AddMember(member);
}

CXmlDefaultChannel::~CXmlDefaultChannel() = default;

CString CXmlDefaultChannel::GetCoefficients() const {
    CString text;
    for (const CXmlElementString* coefficient : {&m_Coeff3, &m_Coeff2, &m_Coeff1, &m_Coeff0}) {
        // The text is empty only before the first coefficient, as an empty one adds "0". This
        // keeps four positions: with only Coeff1 set to "2" the result is "0;2;0;0".
        if (!text.IsEmpty()) text += ";";
        const CString value = coefficient->GetValue();
        text += value.IsEmpty() ? CString("0") : value;
    }
    return text;
}

CXmlDefaultChannels::CXmlDefaultChannels() : CXmlLayoutListOf<CXmlDefaultChannel>("Channels", "Channel") {}

CXmlDefaultChannels::~CXmlDefaultChannels() = default;

CXmlDefaultChannelSensor::CXmlDefaultChannelSensor() : CXmlStructElement("Sensor"), m_ProductNumber("ProductNumber") {
    AddMember(&m_ProductNumber);
    // The list brings its own element name "Channels" from its constructor, so none is passed
    // above.
    AddMember(&m_Channels);
}

CXmlDefaultChannelSensor::~CXmlDefaultChannelSensor() = default;

const CXmlDefaultChannel* CXmlDefaultChannelSensor::FindChannel(const CString& name) const {
    for (int i = 0; i < m_Channels.GetCount(); ++i) {
        const CXmlDefaultChannel* channel = m_Channels.GetAt(i);
        // The pointer refers to the entry inside m_Channels, so it must not be used after this
        // sensor is gone.
        if (channel != nullptr && channel->m_Name.GetValue() == name) return channel;
    }
    return nullptr;
}

CXmlDefaultChannelSettings::CXmlDefaultChannelSettings()
    : CXmlLayoutListOf<CXmlDefaultChannelSensor>("DefaultChannelSettings", "Sensor") {}

CXmlDefaultChannelSettings::~CXmlDefaultChannelSettings() = default;

const CXmlDefaultChannelSensor* CXmlDefaultChannelSettings::FindSensor(const CString& productNumber) const {
    for (int i = 0; i < GetCount(); ++i) {
        const CXmlDefaultChannelSensor* sensor = GetAt(i);
        // With two entries for one product number the earlier wins, and channels found only in the
        // later one are not reached.
        if (sensor != nullptr && sensor->m_ProductNumber.GetValue() == productNumber) return sensor;
    }
    return nullptr;
}
