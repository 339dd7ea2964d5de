// The channel-defaults document: default unit, range and conversion coefficients per sensor
// product number and channel name, read by the installed-sensors service from
// "\Windows\QD40KM73ChannelDefaults.xml" before it builds the pulse-format sensors' nodes.
//
//   <DefaultChannelSettings>
//     <Sensor>
//       <ProductNumber>...</ProductNumber>
//       <Channels>
//         <Channel>
//           <Name>..</Name><Unit>..</Unit><RangeMin>..</RangeMin><RangeMax>..</RangeMax>
//           <Coeff3>..</Coeff3><Coeff2>..</Coeff2><Coeff1>..</Coeff1><Coeff0>..</Coeff0>
//         </Channel>
//       </Channels>
//     </Sensor>
//   </DefaultChannelSettings>
//
// Every leaf is a text; elements of other names are skipped. Lists keep file order and archive as
// version 1, a 32-bit count and their entries; sensors and channels archive as version 1 and their
// members.
#pragma once

#include "platform/types/cstring.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlLayoutCommon.h"

// "Channel": the defaults of one channel; the coefficients are those of
// value = Coeff3 x^3 + Coeff2 x^2 + Coeff1 x + Coeff0.
class CXmlDefaultChannel : public CXmlStructElement {
public:
    CXmlDefaultChannel();
    ~CXmlDefaultChannel() override;

    // "Coeff3;Coeff2;Coeff1;Coeff0", an empty coefficient written as "0".
    CString GetCoefficients() const;

    CXmlElementString m_Name;
    CXmlElementString m_Unit;
    CXmlElementString m_RangeMin;
    CXmlElementString m_RangeMax;
    CXmlElementString m_Coeff3;
    CXmlElementString m_Coeff2;
    CXmlElementString m_Coeff1;
    CXmlElementString m_Coeff0;
};

// "Channels": the channels of one sensor entry.
class CXmlDefaultChannels : public CXmlLayoutListOf<CXmlDefaultChannel> {
public:
    CXmlDefaultChannels();
    ~CXmlDefaultChannels() override;
};

// "Sensor": the channel defaults of one sensor product number.
class CXmlDefaultChannelSensor : public CXmlStructElement {
public:
    CXmlDefaultChannelSensor();
    ~CXmlDefaultChannelSensor() override;

    // The first channel whose Name equals the text (whole text, case-sensitive); NULL when none.
    const CXmlDefaultChannel* FindChannel(const CString& name) const;

    CXmlElementString m_ProductNumber;
    CXmlDefaultChannels m_Channels;
};

// "DefaultChannelSettings": the document.
class CXmlDefaultChannelSettings : public CXmlLayoutListOf<CXmlDefaultChannelSensor> {
public:
    CXmlDefaultChannelSettings();
    ~CXmlDefaultChannelSettings() override;

    // The first sensor whose ProductNumber equals the text (whole text, case-sensitive); NULL when
    // none.
    const CXmlDefaultChannelSensor* FindSensor(const CString& productNumber) const;
};
