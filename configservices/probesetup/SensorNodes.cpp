// Sensor node creation and the channel calculation categories (see SensorNodes.h).
#include "configservices/probesetup/SensorNodes.h"

#include <iterator>

namespace {

// Analog form: two conversion polynomials with a switch-over threshold.
const CConfigPropertyRow kAnalogCalculations[] = {
    {"Unit", "VT_BSTR", 3, 3, ""},
    {"Range Min", "VT_BSTR", 3, 3, ""},
    {"Range Max", "VT_BSTR", 3, 3, ""},
    {"Use Inverse Polynomial", "VT_BOOL", 3, 3, "false"},
    {"Coefficients Set1", "VT_R4 | VT_ARRAY", 3, 3, "0;1;0;0"},
    {"Set2 Enabled", "VT_BOOL", 3, 3, "false"},
    {"Coefficients Set2", "VT_R4 | VT_ARRAY", 3, 3, "0;1;0;0"},
    {"Set2 Threshold", "VT_R4", 3, 3, "0"},
};

}  // namespace

// The checks and the creation are done before a node is handed out. A non-null result is already
// held by the service, so the caller fills it in place and must not delete it. Null means the
// sensor is left out, with nothing to clean up.
CXmlNodeConfig* CreateSensorNode(CConfigServiceBase& service, const CXmlLayoutSensor& sensor) {
    const CString& nodeID = sensor.GetID();
    // The lookup covers the nodes of the groups built so far, so build order decides who keeps an
    // ID: of a serial and an analog sensor with the same ID, the serial one, built first, gets the
    // node.
    if (service.GetNodeConfig(nodeID) != nullptr) {
        service.GetErrorLog().LogWarning("CreateSensorNode(CXmlLayoutSensor*)", "Configuration",
                                         "Sensor " + nodeID + " has the node ID of an earlier node; skipped");
        return nullptr;
    }
    const CString serialNumber = sensor.m_SerialNumber.GetValue();
    const CString productName = sensor.m_ProductName.GetValue();
    const CString productNumber = sensor.m_ProductNumber.GetValue();
    CString description;
    description.Format("%s #%s", productName.GetString(), serialNumber.GetString());
    // The layout's NodeTypeID is -1 when the sensor has none; the node then carries none either.
    const LONG nodeType = sensor.m_NodeTypeID.GetInt() < 0 ? -1 : sensor.m_NodeTypeID.GetInt();
    CXmlNodeConfig* node =
        service.CreateNodeConfig(nodeID, productName, productNumber, serialNumber, description, TRUE, nodeType);
    // A negative result means the service did not take the node, so it still belongs to this
    // function and is deleted here.
    if (service.AddNodeConfig(node) < 0) {
        delete node;
        return nullptr;
    }
    return node;
}

CXmlPropertyCategory* AddChannelCalculations(CConfigServiceBase& service, CXmlNodeConfig* pNode,
                                             const CString& paramName, BOOL bAnalog,
                                             const CXmlDefaultChannel* pChannelDefaults) {
    if (pNode == nullptr) return nullptr;
    CXmlPropertyCategory* category =
        CConfigServiceBase::AddPropertyCategory(pNode->GetConfigCategory(CONFIG_CATEGORY_USER), paramName + " Calculations");
    if (category == nullptr) return nullptr;
    if (bAnalog) {
        service.AddPropertyRows(category, kAnalogCalculations);
        return category;
    }
    // The values are taken from the entry as they are: an entry with an empty unit gives an empty
    // unit. The fixed texts apply when there is no entry at all.
    const CString unit = pChannelDefaults ? pChannelDefaults->m_Unit.GetValue() : CString();
    const CString rangeMin = pChannelDefaults ? pChannelDefaults->m_RangeMin.GetValue() : CString();
    const CString rangeMax = pChannelDefaults ? pChannelDefaults->m_RangeMax.GetValue() : CString();
    const CString coefficients = pChannelDefaults ? pChannelDefaults->GetCoefficients() : CString("0;1;0;0");
    // The IDs 0 to 3 are written out because the category is new and empty; a property added later
    // by child count would get 4.
    service.AddProperty(category, new CXmlProperty(0, "Unit", "VT_BSTR", 3, 3), unit);
    service.AddProperty(category, new CXmlProperty(1, "Range Min", "VT_BSTR", 3, 3), rangeMin);
    service.AddProperty(category, new CXmlProperty(2, "Range Max", "VT_BSTR", 3, 3), rangeMax);
    service.AddProperty(category, new CXmlProperty(3, "Coefficients", "VT_R4 | VT_ARRAY", 3, 3), coefficients);
    return category;
}

CXmlProperty* AddOutputSwitch(CConfigServiceBase& service, CXmlPropertyCategory* pCategory, const CString& descr,
                              BOOL bDefault, LONG level) {
    if (pCategory == nullptr) return nullptr;
    // The child count serves as the new ID: three switches added to an empty category get 0, 1 and
    // 2. This works while the IDs run from 0 without gaps; in a category holding IDs 5 and 6 the
    // next switch would get 2.
    return service.AddProperty(pCategory, new CXmlProperty(pCategory->GetChildCount(), descr, "VT_BOOL", level, level),
                               bDefault ? "true" : "false");
}
