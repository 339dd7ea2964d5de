/*
 * Brings up the sensors on a CAN bus, mirrors their configuration in memory and passes changed
 * values back to them. Start-up runs in a fixed order: power and enumeration, unlocking,
 * descriptions, then values, since each step works on the node list left by the one before. The
 * node objects and the base's node configurations are parallel lists joined only by index, so a
 * node enters both or neither. Requests go out over a channel opened for the operation, while the
 * slow description replies are gathered by a worker that holds plain pointers to the nodes.
 */
#include "sensors/bussetup/OxbelConfigImplement.h"

#include <algorithm>

#include "platform/device/device.h"
#include "platform/board/drivers.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

// These numbers are wrapped by COxbelAddress::Function, which makes the target of an Invoke or a
// posted request; property values are addressed through ValueAddress instead.
constexpr BYTE kFunctionDescription = 0;
constexpr BYTE kFunctionAllValues = 1;
constexpr BYTE kFunctionStore = 16;
constexpr BYTE kFunctionLockWord = 18;
constexpr BYTE kFunctionUnlock = 19;
constexpr WORD kUnsupportedConfigVersion = 666;
constexpr DWORD kStartupSettingsCode = 0x420C5;
constexpr DWORD kStartupSettingsSize = 160;
constexpr DWORD kPowerUpDelayOffset = 40;

// The answer the nodes expect for their lock word (the nodes compute the same).
WORD OxbelUnlockAnswer(WORD lockWord) {
    // XOR first, then a rotation left by 3 within 16 bits; the cast drops the bits shifted out at
    // the top, and the right shift by 13 brings them back at the bottom. For lock word 1, mixed is
    // 0x5A3D and the answer is 0xD1EA.
    const WORD mixed = static_cast<WORD>(lockWord ^ 0x5A3C);
    return static_cast<WORD>((mixed << 3) | (mixed >> 13));
}

// Closes the node's channel when the operation ends.
class ConfigChannelUse {
public:
    // The channel is opened while the object is constructed, and the result is remembered so that
    // a failed open is not followed by a close. Callers must test IsOpen before sending anything.
    explicit ConfigChannelUse(COxbelServiceBase* layer) : m_layer(layer), m_open(layer->OpenChannel()) {}
    ~ConfigChannelUse() {
        if (m_open) m_layer->CloseChannel();
    }
    // A copy would close the same channel a second time.
    ConfigChannelUse(const ConfigChannelUse&) = delete;
    ConfigChannelUse& operator=(const ConfigChannelUse&) = delete;
    bool IsOpen() const { return m_open; }

private:
    COxbelServiceBase* m_layer;
    bool m_open;
};

// Only the low 8 bits of each ID go into the address, so IDs and instances have to lie in 0 to 255
// to stay distinct.
COxbelAddress ValueAddress(LONG configCategoryID, LONG propertyCategoryID, LONG propertyID, LONG instance) {
    return COxbelAddress(static_cast<BYTE>(configCategoryID), static_cast<BYTE>(propertyCategoryID),
                         static_cast<BYTE>(propertyID), static_cast<BYTE>(instance));
}

}  // namespace

// ---- COxbelConfigNode ----

int COxbelConfigNode::GetValue(const COxbelAddress& address, VARIANT* pValue) {
    if (GetCacheValues()) return GetCachedValue(address, pValue);
    return SendToOxbel(address, nullptr, cmdGetValue, kValueTimeoutMs, pValue);
}

BOOL COxbelConfigNode::SetValue(const COxbelAddress& address, const VARIANT* pValue) {
    // The node is written before the cached copy is touched, so a refused value never reaches the
    // cache.
    const int code = SendToOxbel(address, pValue, cmdSetValue, kValueTimeoutMs, nullptr);
    if (code != 0) {
        CString line;
        line.Format("Error, SendToOxbel(%s) returned %d\r\n", address.Format().GetString(), code);
        DiagnosticLog(line);
        return FALSE;
    }
    if (GetCacheValues()) {
        if (!HasCachedValue(address)) return FALSE;
        CacheValue(address, pValue);
    }
    return TRUE;
}

// A record is four address bytes, one status byte and an encoded value. With a record at position
// 0, decoding starts at 5, and DecodeValue moves pos on to the next record. An empty payload
// succeeds and caches nothing.
BOOL COxbelConfigNode::CacheRecords(const BYTE* payload, size_t size) {
    size_t pos = 0;
    while (pos < size) {
        // A remainder shorter than five bytes cannot hold an address and status; this check keeps
        // the reads below inside the payload.
        if (size - pos < 5) return FALSE;
        const COxbelAddress address(payload[pos], payload[pos + 1], payload[pos + 2], payload[pos + 3]);
        pos += 5;  // the address and the status byte
        CComVariant value;
        if (!DecodeValue(payload, size, &pos, &value)) return FALSE;
        CacheValue(address, &value);
    }
    return TRUE;
}

// Expects the node's channel to be open already. The cache is emptied even when the request then
// fails, so values from an earlier read cannot pass for current ones.
BOOL COxbelConfigNode::BulkRead(DWORD timeoutMs) {
    ClearCache();
    if (m_pDriver == nullptr) return FALSE;
    const COxbelAddress expected = COxbelAddress::Function(kFunctionAllValues);
    if (!PostToOxbel(expected, nullptr, cmdInvoke, timeoutMs)) return FALSE;
    // The timeout applies to each wait, not to the whole read: every unrelated message that is
    // skipped starts a new one.
    while (m_pDriver->WaitForData(m_nNode, timeoutMs)) {
        const DWORD size = m_pDriver->GetReadSize(m_nNode);
        if (size == 0 || size > kMaxReplySize) return FALSE;
        std::vector<BYTE> reply(size);
        // Read may deliver fewer bytes than announced; shrinking the buffer to the count returned
        // keeps the decoder off the unused tail.
        reply.resize(m_pDriver->Read(m_nNode, reply.data(), size));
        BYTE command = 0;
        COxbelAddress address;
        const BYTE* payload = nullptr;
        size_t payloadSize = 0;
        const BYTE result = DecodeReplyHeader(reply.data(), reply.size(), &command, &address, &payload, &payloadSize);
        // The length and identity of the reply are checked before its result code, so a short
        // message or the answer to another request is passed over instead of failing the read.
        if (reply.size() < kReplyHeaderSize || command != cmdInvoke || address != expected) continue;
        if (result != 0) return FALSE;
        return CacheRecords(payload, payloadSize);
    }
    return FALSE;
}

// ---- COxbelConfigImplement ----

COxbelConfigImplement::COxbelConfigImplement() : CConfigServiceBase("bussetup"), m_worker(kWorkerRoundMs) {
    m_driver.SetChannel(0);
}

COxbelConfigImplement::~COxbelConfigImplement() {
    // The worker polls the nodes: it ends before they are freed.
    m_worker.Stop();
    m_nodes.clear();
}

LONG COxbelConfigImplement::Init() {
    static const char kMethod[] = "Init()";
    // A second Init is refused once the first got past the node list. When GetNodeList fails the
    // flag is still FALSE, so Init may be tried again.
    if (m_bInitialised) return CONFIGSERVICE_REINIT_NOT_ALLOWED;
    if (!LoadSettings()) m_ErrorLog.LogError(kMethod, "Error", "Load settings failed, using default");
    if (!GetNodeList()) {
        m_ErrorLog.LogError(kMethod, "Error", "GetNodeList() Failed");
        return OXBEL_CONFIG_NODE_LIST_FAILED;
    }
    // Failures of unlocking or of the descriptions are logged but do not stop the start-up; the
    // remaining nodes stay usable.
    if (!UnlockNodes()) m_ErrorLog.LogDeepError(kMethod, "Error", "UnlockNodes() Failed");
    if (!GetConfigXml()) m_ErrorLog.LogDeepError(kMethod, "Error", "GetConfigXml() Failed");
    const BOOL values = GetConfigValues();
    // Set before the result of the values is examined: a failed value read is reported, yet the
    // service counts as initialised and works with the values from the descriptions.
    m_bInitialised = TRUE;
    if (!values) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "GetConfigValues() Failed");
        return OXBEL_CONFIG_VALUES_FAILED;
    }
    return CONFIGSERVICE_OK;
}

BOOL COxbelConfigImplement::LoadSettings() {
    static const char kMethod[] = "LoadSettings()";
    // Reset first, so that any failure below leaves no extra delay and GetNodeList waits just its
    // fixed time.
    m_dwPowerUpDelay = 0;
    HANDLE kip = CreateFile("KIP1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (kip == INVALID_HANDLE_VALUE) {
        m_ErrorLog.LogError(kMethod, "Error", "Failed to create MSP Driver");
        return FALSE;
    }
    BYTE block[kStartupSettingsSize] = {};
    DWORD returned = 0;
    const BOOL ok = DeviceIoControl(kip, kStartupSettingsCode, nullptr, 0, block, sizeof block, &returned, nullptr);
    CloseHandle(kip);
    // A partly filled block is rejected as a whole, since the delay could otherwise be taken from
    // the zeroed remainder.
    if (!ok || returned != kStartupSettingsSize) {
        m_ErrorLog.LogDeepError(kMethod, "Error", "GetOxbelSettings Failed");
        return FALSE;
    }
    const BYTE* at = block + kPowerUpDelayOffset;
    // The four bytes are put together lowest first, whatever the alignment of the block: 0x10,
    // 0x27, 0, 0 gives 0x2710, a delay of 10000 ms.
    m_dwPowerUpDelay = DWORD(at[0]) | (DWORD(at[1]) << 8) | (DWORD(at[2]) << 16) | (DWORD(at[3]) << 24);
    return TRUE;
}

BOOL COxbelConfigImplement::GetNodeList() {
    static const char kMethod[] = "GetNodeList()";
    // The worker holds raw pointers to the nodes, so it has to let go of them before the vector
    // frees them.
    m_worker.Clear();
    m_nodes.clear();
    m_driver.SetBusPower(TRUE);
    Sleep(kPowerUpWaitMs);
    // Added to the fixed wait: a configured delay of 500 makes 2500 ms in total before the bus is
    // listed.
    if (m_dwPowerUpDelay > 0) Sleep(m_dwPowerUpDelay);
    m_driver.RefreshNodeList();
    std::vector<CCanDriver::NodeEntry> nodes;
    m_driver.CopyNodeList(nodes);
    // Sorting by identifier gives the same sensors the same indices, independent of the order in
    // which the driver lists them.
    std::sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) { return a.node < b.node; });
    BOOL ok = TRUE;
    for (const CCanDriver::NodeEntry& entry : nodes) {
        CString text;
        const BYTE request = cmdGetVersion;
        // A node that cannot be opened or written to is only noted and left out. One that accepts
        // the request but sends no usable version makes the whole list fail, though the loop still
        // goes through the other nodes.
        if (!m_driver.OpenNodeChannel(entry.node, 1) || !m_driver.Write(entry.node, &request, 1, kVersionWriteTimeoutMs)) {
            text.Format("No service on node(0x%X)", entry.node);
            m_ErrorLog.LogInfo(kMethod, "Info", text);
        } else if (!m_driver.WaitForData(entry.node, kVersionReplyTimeoutMs)) {
            ok = FALSE;
        } else {
            int version = 0;
            if (ReadOxbelServiceVersion(m_driver, entry.node, &version)) {
                // An unsupported node is logged and skipped without making the list fail.
                if (version == kUnsupportedConfigVersion || version < 2) {
                    text.Format("Sensor(0x%X) is not supported (service version %d)", entry.node, version);
                    m_ErrorLog.LogDeepError(kMethod, "Error", text);
                } else {
                    auto node = std::make_unique<COxbelConfigNode>(version);
                    node->AttachNode(&m_driver, entry.node);
                    m_nodes.push_back(std::move(node));
                }
            } else {
                ok = FALSE;
            }
        }
        m_driver.CloseNodeChannel(entry.node);
    }
    // Tests what the driver listed, not what was accepted: with only unsupported sensors present
    // the bus stays powered.
    if (nodes.empty()) {
        m_ErrorLog.LogInfo("GetSensorList()", "Info", "No sensors found, buss is powered off");
        m_driver.SetBusPower(FALSE);
    }
    return ok;
}

BOOL COxbelConfigImplement::UnlockNodes() {
    BOOL ok = TRUE;
    for (LONG i = 0; i < static_cast<LONG>(m_nodes.size()); ++i) {
        if (UnlockNode(i) != 0) ok = FALSE;
    }
    return ok;
}

LONG COxbelConfigImplement::UnlockNode(LONG lNodeIndex) {
    COxbelConfigNode* node = GetNode(lNodeIndex);
    if (node == nullptr) return CONFIGSERVICE_NO_NODE;
    // The guard closes the channel on return, after the lock word has been read and, where needed,
    // answered.
    ConfigChannelUse channel(node);
    CComVariant lock;
    const BOOL read = channel.IsOpen() &&
                      node->Invoke(COxbelAddress::Function(kFunctionLockWord), nullptr, kLockTimeoutMs, &lock) &&
                      lock.vt == VT_I2;
    LONG result = CONFIGSERVICE_OK;
    if (!read) {
        // A lock word that cannot be read leaves the node's state unknown: never reported as unlocked.
        result = OXBEL_CONFIG_UNLOCK_FAILED;
    } else if (lock.iVal != 0) {
        // A lock word of zero needs no answer and counts as success. For others the bits are taken
        // as unsigned for the calculation and sent back in the same signed 16-bit type.
        CComVariant answer(static_cast<SHORT>(OxbelUnlockAnswer(static_cast<WORD>(lock.iVal))));
        if (!node->Invoke(COxbelAddress::Function(kFunctionUnlock), &answer, kLockTimeoutMs, nullptr)) {
            result = OXBEL_CONFIG_UNLOCK_FAILED;
        }
    }
    if (result != CONFIGSERVICE_OK) {
        CString text;
        text.Format("Failed to unlock node %d", static_cast<int>(lNodeIndex));
        m_ErrorLog.LogDeepError("UnlockNode(long)", "Error", text);
    }
    return result;
}

BOOL COxbelConfigImplement::GetConfigXml() {
    static const char kMethod[] = "GetConfigXml()";
    // The nodes are taken out of the member, which is refilled only with those whose description
    // parses. That keeps index i the same in m_nodes and in the base's configurations.
    std::vector<std::unique_ptr<COxbelConfigNode>> work = std::move(m_nodes);
    m_nodes.clear();
    BOOL ok = TRUE;
    // All requests are posted before any reply is awaited, so the nodes prepare their descriptions
    // at the same time and the long waits overlap instead of adding up.
    for (auto& node : work) {
        node->m_bGetXMLCmdFailed = FALSE;
        if (!node->OpenChannel()) {
            node->m_bGetXMLCmdFailed = TRUE;
        } else {
            node->BeginWait(kDescriptionReplyTimeoutMs);
            if (node->PostToOxbel(COxbelAddress::Function(kFunctionDescription), nullptr, cmdInvoke,
                                  kDescriptionWriteTimeoutMs)) {
                m_worker.Add(node.get());  // the channel stays open until the worker has the reply
                continue;
            }
            node->m_bGetXMLCmdFailed = TRUE;
            node->CloseChannel();
        }
        CString text;
        text.Format("GetXMLConfigDescription2(0x%X) Failed", node->GetNode());
        m_ErrorLog.LogDeepError(kMethod, "Error", text);
    }
    for (auto& node : work) {
        CString text;
        if (node->m_bGetXMLCmdFailed) {
            text.Format("Skipping Node(0x%X)", node->GetNode());
            m_ErrorLog.LogDeepError(kMethod, "Error", text);
            ok = FALSE;
            continue;
        }
        CComVariant description;
        BOOL fitting = FALSE;
        // Nodes are awaited one after another in sorted order; a reply that came in during an
        // earlier node's wait is picked up here.
        if (node->WaitForCommandReturned(kDescriptionReplyTimeoutMs)) {
            const std::vector<BYTE> reply = node->TakePostReply();
            BYTE command = 0;
            COxbelAddress address;
            const BYTE* payload = nullptr;
            size_t payloadSize = 0;
            const BYTE result =
                COxbelServiceBase::DecodeReplyHeader(reply.data(), reply.size(), &command, &address, &payload, &payloadSize);
            size_t pos = 0;
            // The order of the tests matters: the header must be complete before its fields count,
            // and the payload is decoded only for a successful reply to this very request. The
            // type test comes last and protects the use of bstrVal below.
            fitting = reply.size() >= COxbelServiceBase::kReplyHeaderSize && result == 0 && command == cmdInvoke &&
                      address == COxbelAddress::Function(kFunctionDescription) &&
                      COxbelServiceBase::DecodeValue(payload, payloadSize, &pos, &description) &&
                      description.vt == VT_BSTR;
        }
        if (!fitting) {
            text.Format("WaitForGetXMLConfigDescription(0x%X) Failed", node->GetNode());
            m_ErrorLog.LogDeepError(kMethod, "Error", text);
            ok = FALSE;
            continue;
        }
        auto config = std::make_unique<CXmlNodeConfig>();
        CXmlSaxHandler parser;
        if (!parser.Parse(config.get(), BSTRToCString(description.bstrVal))) {
            text.Format("ParseXML(0x%X) Failed", node->GetNode());
            m_ErrorLog.LogDeepError(kMethod, "Error", text);
            ok = FALSE;
            continue;
        }
        // Configuration and node are appended together, with no exit in between, so that both
        // lists grow in step.
        AddNodeConfig(config.release());
        m_nodes.push_back(std::move(node));
    }
    return ok;
}

BOOL COxbelConfigImplement::GetConfigValues() {
    BOOL ok = TRUE;
    for (LONG i = 0; i < static_cast<LONG>(m_nodes.size()); ++i) {
        COxbelConfigNode* node = m_nodes[i].get();
        CXmlNodeConfig* config = GetNodeConfig(i);
        // With the cache on, GetValue below answers from the bulk reply instead of asking the node
        // once per property.
        node->SetCacheValues(TRUE);
        {
            ConfigChannelUse channel(node);
            // A failed bulk read does not skip the loop: records cached before the failure are
            // still applied.
            if (!channel.IsOpen() || !node->BulkRead(kBulkReadTimeoutMs)) ok = FALSE;
        }
        for (int c = 0; config != nullptr && c < config->GetChildCount(); ++c) {
            CXmlConfigCategory* category = config->GetConfigCategory(c);
            for (int pc = 0; category != nullptr && pc < category->GetChildCount(); ++pc) {
                CXmlPropertyCategory* propertyCategory = category->GetPropertyCategory(pc);
                for (int p = 0; propertyCategory != nullptr && p < propertyCategory->GetChildCount(); ++p) {
                    CXmlProperty* property = propertyCategory->GetProperty(p);
                    if (property == nullptr) continue;
                    for (int k = 0; k < property->GetInstanceCount(); ++k) {
                        CComVariant value;
                        const COxbelAddress address =
                            ValueAddress(category->GetID(), propertyCategory->GetID(), property->GetID(), k);
                        // Each instance stands alone: one missing or unfitting value makes the
                        // result FALSE, but the others are still taken over.
                        if (node->GetValue(address, &value) != OXBEL_CACHE_OK ||
                            !property->SetInstanceVariant(k, &value, FALSE)) {
                            ok = FALSE;  // the description's value stays
                        }
                    }
                }
            }
        }
        // The cache serves only this pass. Once it is off, GetValue asks the node again and
        // SetValue no longer needs a cached entry.
        node->SetCacheValues(FALSE);
        node->ClearCache();
    }
    return ok;
}

LONG COxbelConfigImplement::SetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID,
                                             LONG lPropertyID, LONG lInstance, const VARIANT* pvPropertyValue) {
    CXmlNodeConfig* config = GetNodeConfig(lNodeIndex);
    CXmlProperty* property = config ? config->GetPropertyByIDs(lConfigCategoryID, lPropertyCategoryID, lPropertyID) : nullptr;
    CComVariant previous;
    // The old value has to be fetched before the base call, which overwrites it; it is the only
    // copy available if the node refuses the new one.
    const BOOL hadPrevious = property != nullptr && property->GetInstanceValue(lInstance, &previous);
    // The base checks the value against what the node declares and stores it.
    const LONG code = CConfigServiceBase::SetPropertyValue(lNodeIndex, lConfigCategoryID, lPropertyCategoryID,
                                                           lPropertyID, lInstance, pvPropertyValue);
    // A value the base rejects is never sent to the node.
    if (code != CONFIGSERVICE_OK) return code;
    COxbelConfigNode* node = GetNode(lNodeIndex);
    if (node == nullptr) return CONFIGSERVICE_NO_NODE;
    BOOL written = FALSE;
    {
        ConfigChannelUse channel(node);
        written = channel.IsOpen() &&
                  node->SetValue(ValueAddress(lConfigCategoryID, lPropertyCategoryID, lPropertyID, lInstance),
                                 pvPropertyValue);
    }
    if (!written) {
        // The node keeps its value: so does the service.
        if (hadPrevious && property->SetInstanceVariant(lInstance, &previous, FALSE)) {
            // Restoring the value alone is not enough: the product name, number or serial number
            // derived from it would still show the refused one.
            RefreshDynamicAttributes(config, lConfigCategoryID, lPropertyCategoryID, lPropertyID, lInstance, &previous);
        }
        CString text;
        text.Format("Node %d refused the value of %s", static_cast<int>(lNodeIndex), property->GetDescr().GetString());
        m_ErrorLog.LogDeepError("SetPropertyValue(long, long, long, long, long, VARIANT*)", "Error", text);
        return OXBEL_CONFIG_WRITE_FAILED;
    }
    return CONFIGSERVICE_OK;
}

BOOL COxbelConfigImplement::RefreshDynamicAttributes(CXmlNodeConfig* pNode, LONG lConfigCategoryID,
                                                     LONG lPropertyCategoryID, LONG lPropertyID, LONG lInstance,
                                                     const VARIANT* pvValue) {
    // Only instance 0 in category 0 and property category 0 feeds the identity of the node:
    // property 0 its name, 1 its product number, 2 its serial number. Every other address goes
    // straight to the base.
    if (pNode != nullptr && pvValue != nullptr && lConfigCategoryID == 0 && lPropertyCategoryID == 0 && lInstance == 0) {
        switch (lPropertyID) {
        case 0:
            // A value of another type leaves the name as it was and returns TRUE without calling
            // the base; the two cases below do the same.
            if (pvValue->vt != VT_BSTR) return TRUE;
            pNode->SetProdName(BSTRToCString(pvValue->bstrVal));
            break;
        case 1:
            if (pvValue->vt != VT_BSTR) return TRUE;
            pNode->SetProdNo(BSTRToCString(pvValue->bstrVal));
            break;
        case 2: {
            if (pvValue->vt != VT_I2) return TRUE;
            CString serial;
            // The serial number is kept as decimal text, so a value of 1234 becomes "1234".
            serial.Format("%d", static_cast<int>(pvValue->iVal));
            pNode->SetSerialNo(serial);
            break;
        }
        default: break;
        }
    }
    return CConfigServiceBase::RefreshDynamicAttributes(pNode, lConfigCategoryID, lPropertyCategoryID, lPropertyID,
                                                        lInstance, pvValue);
}

// Sends no values, only the request to store, so changes must have reached the node through
// SetPropertyValue beforehand. The call may block for up to kStoreTimeoutMs, 25 seconds, while the
// node answers.
LONG COxbelConfigImplement::FlashConfiguration(LONG lNodeIndex) {
    COxbelConfigNode* node = GetNode(lNodeIndex);
    if (node == nullptr) return CONFIGSERVICE_NO_NODE;
    ConfigChannelUse channel(node);
    if (!channel.IsOpen() ||
        !node->Invoke(COxbelAddress::Function(kFunctionStore), nullptr, kStoreTimeoutMs, nullptr)) {
        return OXBEL_CONFIG_FLASH_FAILED;
    }
    return CONFIGSERVICE_OK;
}
