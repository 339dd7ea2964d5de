// What the engine's tests share: the engine with its protected members in reach, the Real-Time
// Server node as the device configuration service builds it (served by the configuration manager
// stand-in of the settings tests), a time manager stand-in, and layouts.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "components/communication/engine/CommunicationEngine.h"
#include "components/communication/settings/tests/ConfigManagerStandIn.h"
#include "configservices/unitsetup/ConfigServiceImplement.h"
#include "interfaces/IConfigManager.h"
#include "interfaces/ITimeManager.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlLayout.h"

namespace enginetest {

// The engine, with the members the tests arrange or read.
class TestEngine : public CCommunicationEngine {
public:
    using CCommunicationEngine::AttachSettingsReaders;
    using CCommunicationEngine::StartWorker;
    using CCommunicationEngine::StopWorker;
    using CCommunicationEngine::OnNewFTPMessage;
    using CCommunicationEngine::OnNewTestRequestMessage;
    CXmlLayout& Layout() { return m_Layout; }
    CRecorderSetup& RecorderSetup() { return m_RecorderSetup; }
    CConfigManagerClient& ConfigManager() { return m_ConfigManager; }
    CTimeManagerClient& TimeManager() { return m_TimeManager; }
    CXmlDevice& Reply() { return m_ReplyDevice; }
    void SetUsbVirtual(BOOL virtualComPort) { m_bUsbVirtualComPort = virtualComPort; }
    CString Level4Password() { return m_strLevel4Password; }
};

using config_standin::CConfigManagerStandIn;

// Accepts (or refuses) every adjustment request; the rest answers 0.
class CTimeStandIn : public platform::IDispatchImpl<ITimeManager>, public platform::ComObjectRootBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CTimeStandIn)
    KELP_INTERFACE_ENTRY(ITimeManager)
    KELP_INTERFACE_ENTRY2(IDispatch, ITimeManager)
    KELP_END_INTERFACE_MAP()

    bool accept = true;
    LONGLONG lastRequest = 0;

    HRESULT Init(LONG* code) override { return Done(code); }
    HRESULT GetComponentStatus(VARIANT*, LONG*) override { return E_NOTIMPL; }
    HRESULT RecoverFromSleep(LONG* code) override { return Done(code); }
    HRESULT RequestTimeAdjustment(LONGLONG ms, VARIANT_BOOL* accepted, LONG* code) override {
        lastRequest = ms;
        *accepted = accept ? VARIANT_TRUE : VARIANT_FALSE;
        return Done(code);
    }
    HRESULT GetRequestedTimeAdjustment(LONGLONG* ms, LONG* code) override {
        *ms = lastRequest;
        return Done(code);
    }
    HRESULT CommitTimeAdjustment(LONG* code) override { return Done(code); }
    HRESULT CancelTimeAdjustment(LONG* code) override { return Done(code); }

private:
    static HRESULT Done(LONG* code) {
        *code = 0;
        return S_OK;
    }
};

// Makes a COM object of a stand-in class and hands it to a client wrapper; the wrapper holds one
// reference and the caller the other (Release it when done).
template <class StandIn, class Client>
StandIn* Attach(Client& client) {
    platform::ComObject<StandIn>* object = nullptr;
    if (platform::ComObject<StandIn>::CreateInstance(&object) != S_OK) return nullptr;
    object->AddRef();
    object->AddRef();
    client.m_pInterface = object;
    return object;
}

// The instrument part of a layout: product, serial number, LAN chip, and real-time ports.
inline void SetInstrument(CXmlLayout& layout, BOOL lan, int realTimePorts) {
    CXmlLayoutInstrument& instrument = layout.m_HardwareLayout.m_Instrument;
    instrument.m_ProductName.SetValue("Kelp Logger");
    instrument.m_ProductNumber.SetValue("KLP4100");
    instrument.m_SerialNumber.SetValue("1001");
    instrument.m_LANSettings.m_EnableChip.SetBool(lan);
    CXmlLayoutCommunication& communication = layout.m_HardwareLayout.m_Communication;
    communication.m_RealTimeComPorts.RemoveAll();
    for (int i = 0; i < realTimePorts; ++i)
        communication.m_RealTimeComPorts.Add(new CXmlLayoutRealTimeComPort("RT", "Real-time", 21 + i, 0));
    communication.m_RoutingPorts.RemoveAll();
}

// The Real-Time Server node the device configuration service builds for the layout, packed;
// `change` edits it first.
inline std::vector<BYTE> PackedCommunicationNode(CXmlLayout& layout,
                                                 const std::function<void(CXmlNodeConfig&)>& change = nullptr) {
    CConfigServiceImplement service;
    service.AdoptLayouts(layout.m_HardwareLayout.m_Instrument, layout.m_HardwareLayout.m_Communication);
    EXPECT_TRUE(service.GenerateCommunicationConfig());
    CXmlNodeConfig* node = service.GetNodeConfig(CCommunicationConfig::kNodeID);
    EXPECT_NE(node, nullptr);
    if (node == nullptr) return {};
    if (change) change(*node);
    return config_standin::PackNode(node);
}

inline CXmlProperty* FindProperty(CXmlNodeConfig& node, LONG cc, const char* category, const char* property) {
    auto* c = dynamic_cast<CXmlConfigCategory*>(node.GetChildByID(cc));
    if (c == nullptr) return nullptr;
    auto* pc = dynamic_cast<CXmlPropertyCategory*>(c->GetChildByDescr(category));
    if (pc == nullptr) return nullptr;
    return dynamic_cast<CXmlProperty*>(pc->GetChildByDescr(property));
}

}  // namespace enginetest
