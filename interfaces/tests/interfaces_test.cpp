// The descriptions of ILayoutManager, IConfigManager, ISensorService, ISensorManager,
// IGroupRecorder, IStorageManager and ICommunicationServer: every method in its slot with the
// parameter types and directions of the type library, the IIDs, CLSIDs and ProgIDs, and one call
// per interface through the generated stub with the arguments encoded as a proxy encodes them.
// (That each header compiles on its own is checked by the build: interfaces/CMakeLists.txt.)
#include "interfaces/ILayoutManager.h"
#include "interfaces/ICommunicationServer.h"
#include "interfaces/IConfigManager.h"
#include "interfaces/IGroupRecorder.h"
#include "interfaces/ISensorManager.h"
#include "interfaces/ISensorService.h"
#include "interfaces/IStorageManager.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "interfaces/tests/InterfaceTestSupport.h"
#include "platform/runtime/comserver.h"

namespace {

// The directions of each interface described here.
#define KELP_TEST_IFACE ILayoutManager
// The method list below turns every slot_ constant of this namespace into a MethodDirs key.
// MethodDirs sits in an unnamed namespace, so each test source fills its own set, and an interface
// without a block here can be neither checked nor called in this one.
#define KELP_TEST_SLOTS kelp_interface_ILayoutManager
// Must come before the EXPECT_METHOD lines and the tests, because both use the specialisations
// this expansion creates.
KELP_METHODS_ILayoutManager(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE IConfigManager
#define KELP_TEST_SLOTS kelp_interface_IConfigManager
KELP_METHODS_IConfigManager(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE ISensorService
#define KELP_TEST_SLOTS kelp_interface_ISensorService
KELP_METHODS_ISensorService(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE ISensorManager
#define KELP_TEST_SLOTS kelp_interface_ISensorManager
KELP_METHODS_ISensorManager(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE IGroupRecorder
#define KELP_TEST_SLOTS kelp_interface_IGroupRecorder
KELP_METHODS_IGroupRecorder(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE IStorageManager
#define KELP_TEST_SLOTS kelp_interface_IStorageManager
KELP_METHODS_IStorageManager(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE ICommunicationServer
#define KELP_TEST_SLOTS kelp_interface_ICommunicationServer
KELP_METHODS_ICommunicationServer(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

EXPECT_METHOD_COUNT(ILayoutManager, 21);
// With 21 methods the slots run from 7 to 27 and slot_end_ must be 28. Naming the slot on each
// line shows which method moved when the order in the description changes.
EXPECT_METHOD(ILayoutManager, 7, Init, (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 8, GetLayoutObject, (out, VARIANT*), (retval, LONG*));
// The parameter types equal those of GetLayoutObject above: a VARIANT* and a LONG*. Only the
// direction tells the two apart, which is why directions are compared separately from types.
// Marked [out], the caller's layout would not be sent as an input.
EXPECT_METHOD(ILayoutManager, 9, SetLayoutObject, (in, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 10, GetHardwareLayout, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 11, GetInstrumentLayout, (out, VARIANT*), (retval, LONG*));
// Three equal (out, BSTR*) entries: the checks cannot tell which string is which. The call with
// three different strings further down settles the order.
EXPECT_METHOD(ILayoutManager, 12, GetInstrumentIdentification, (out, BSTR*), (out, BSTR*), (out, BSTR*),
              (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 13, GetInstrumentPartLayout, (in, BSTR), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 14, GetLanSettings, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 15, GetComPortsLayout, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 16, GetAvailableComPorts, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 17, GetSerialLayout, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 18, GetQD40KM73Layout, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 19, GetAnalogLayout, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 20, GetDigitalLayout, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 21, GetVirtualSensors, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 22, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 23, RecoverFromSleep, (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 24, GetCommunicationLayout, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 25, ExportLayout, (in, BSTR), (retval, LONG*));
EXPECT_METHOD(ILayoutManager, 26, IsGPSInstalled, (out, VARIANT_BOOL*), (retval, LONG*));
// An index goes in and two strings come back, so this method mixes both directions before its
// result code.
EXPECT_METHOD(ILayoutManager, 27, GetSelGpsSensor, (in, LONG), (out, BSTR*), (out, BSTR*), (retval, LONG*));

// Slots 7 to 20, so slot_end_ must be 21.
EXPECT_METHOD_COUNT(IConfigManager, 14);
EXPECT_METHOD(IConfigManager, 7, Init, (retval, LONG*));
// The configuration is passed as a VARIANT by value, unlike SetLayoutObject's VARIANT*. There is
// no NULL case for it; a missing configuration would have to be an empty VARIANT.
EXPECT_METHOD(IConfigManager, 8, SetConfigObject, (in, VARIANT), (out, BSTR*), (out, BSTR*), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 9, GetConfigObject, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 10, ExportConfig, (in, BSTR), (in, LONG), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 11, GetNodeConfigObject, (in, BSTR), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 12, FlashConfig, (retval, LONG*));
EXPECT_METHOD(IConfigManager, 13, FlashNodeConfig, (in, BSTR), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 14, GetConfigID, (out, BSTR*), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 15, GetPlatformDescription, (out, BSTR*), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 16, IsSensor, (in, BSTR), (out, VARIANT_BOOL*), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 17, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 18, RecoverFromSleep, (retval, LONG*));
EXPECT_METHOD(IConfigManager, 19, RegisterConfigChangedListener, (in, BSTR), (retval, LONG*));
EXPECT_METHOD(IConfigManager, 20, RegisterNodeChangedListener, (in, BSTR), (in, BSTR), (retval, LONG*));

// Slots 7 to 24, so slot_end_ must be 25.
EXPECT_METHOD_COUNT(ISensorService, 18);
EXPECT_METHOD(ISensorService, 7, Init, (retval, LONG*));
EXPECT_METHOD(ISensorService, 8, GetNumberOfSensors, (out, LONG*), (retval, LONG*));
EXPECT_METHOD(ISensorService, 9, RefreshSensor, (in, LONG), (retval, LONG*));
EXPECT_METHOD(ISensorService, 10, GetSensorInfoObject, (in, LONG), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorService, 11, RequestMeasurements, (in, LONG), (in, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorService, 12, GetMeasuredParameters, (in, LONG), (out, VARIANT*), (retval, LONG*));
// An [in] VARIANT* although the name begins with Get; WaitForMeasuredParameters on the next line
// has the same types with the VARIANT* as [out]. The direction check keeps these two from being
// confused.
EXPECT_METHOD(ISensorService, 13, GetMeasuredParametersAsync, (in, LONG), (in, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorService, 14, WaitForMeasuredParameters, (in, LONG), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorService, 15, IsMeasurementReady, (in, LONG), (out, VARIANT_BOOL*), (retval, LONG*));
EXPECT_METHOD(ISensorService, 16, CancelPendingData, (in, LONG), (retval, LONG*));
EXPECT_METHOD(ISensorService, 17, CancelMeasurements, (in, LONG), (retval, LONG*));
EXPECT_METHOD(ISensorService, 18, GetDependencyID, (in, LONG), (out, BSTR*), (out, BSTR*), (retval, LONG*));
EXPECT_METHOD(ISensorService, 19, ResetSensorPower, (in, LONG), (retval, LONG*));
EXPECT_METHOD(ISensorService, 20, InitTestMode, (in, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorService, 21, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorService, 22, RecoverFromSleep, (retval, LONG*));
EXPECT_METHOD(ISensorService, 23, DelivereInputParameter, (in, LONG), (in, LONG), (in, VARIANT*), (retval, LONG*));
// Three LONG* in a row, of which two are [out] and the last is the result code. The types alone
// would not show where the outputs end.
EXPECT_METHOD(ISensorService, 24, GetSensorErrorStatus, (in, LONG), (out, LONG*), (out, LONG*), (retval, LONG*));

// Slots 7 to 21, so slot_end_ must be 22.
EXPECT_METHOD_COUNT(ISensorManager, 15);
EXPECT_METHOD(ISensorManager, 7, Init, (retval, LONG*));
EXPECT_METHOD(ISensorManager, 8, RefreshConfig, (retval, LONG*));
EXPECT_METHOD(ISensorManager, 9, RefreshSensor, (in, BSTR), (retval, LONG*));
EXPECT_METHOD(ISensorManager, 10, GetSensorInformationObject, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorManager, 11, GetGroupsSetupObject, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorManager, 12, RequestSensorMeasurements, (in, BSTR), (in, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorManager, 13, GetMeasuredSensorAsync, (in, BSTR), (in, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorManager, 14, WaitForMeasuredSensor, (in, BSTR), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorManager, 15, CancelSensorMeasurement, (in, BSTR), (retval, LONG*));
// The only method of this interface with a FLOAT or a VARIANT_BOOL; the test of the recording
// session sends both and compares them exactly.
EXPECT_METHOD(ISensorManager, 16, StartRecordingSession, (in, LONG), (in, FLOAT), (in, VARIANT*), (in, VARIANT_BOOL),
              (retval, LONG*));
EXPECT_METHOD(ISensorManager, 17, CollectMeasuredData, (in, LONG), (in, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorManager, 18, EndRecordingSession, (in, LONG), (retval, LONG*));
EXPECT_METHOD(ISensorManager, 19, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISensorManager, 20, RecoverFromSleep, (retval, LONG*));
EXPECT_METHOD(ISensorManager, 21, DeliverGPSData, (in, VARIANT*), (retval, LONG*));

// Slots 7 to 21 here as well, so slot_end_ must be 22.
EXPECT_METHOD_COUNT(IGroupRecorder, 15);
EXPECT_METHOD(IGroupRecorder, 7, Init, (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 8, StartGroup, (in, LONG), (in, FLOAT), (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 9, StopGroup, (in, LONG), (retval, LONG*));
// Three FLOATs by value, alike in type and direction; the test below sends three different numbers
// to check their order.
EXPECT_METHOD(IGroupRecorder, 10, StartAll, (in, FLOAT), (in, FLOAT), (in, FLOAT), (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 11, StopAll, (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 12, GetStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 13, ReloadConfig, (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 14, RecoverFromPowerUp, (in, LONG), (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 15, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 16, RecoverFromSleep, (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 17, RegisterRecorderChangedListener, (in, BSTR), (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 18, PrepareForTimeAdjustment, (in, LONGLONG), (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 19, TimeAdjustmentCommmitted, (in, LONGLONG), (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 20, StartGroupEx, (in, LONG), (in, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IGroupRecorder, 21, StartAllEx, (in, VARIANT*), (retval, LONG*));

// Slots 7 to 24, so slot_end_ must be 25.
EXPECT_METHOD_COUNT(IStorageManager, 18);
EXPECT_METHOD(IStorageManager, 7, Init, (retval, LONG*));
EXPECT_METHOD(IStorageManager, 8, SetRootFolder, (in, BSTR), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 9, InitiateStorageSession, (in, LONG), (in, VARIANT*), (in, VARIANT_BOOL), (in, LONG),
              (retval, LONG*));
EXPECT_METHOD(IStorageManager, 10, DeliverRecord, (in, LONG), (in, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 11, EndStorageSession, (in, LONG), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 12, GetLastRecord, (in, LONG), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 13, GetNoOfHistoryRecords, (in, LONG), (out, LONG*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 14, GetHistoryRecord, (in, LONG), (in, LONG), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 15, GetNoOfSessions, (out, LONG*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 16, IsSessionsActive, (in, LONG), (out, VARIANT_BOOL*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 17, GetSessionStatus, (in, LONG), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 18, GetSessionFileInfo, (in, LONG), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 19, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 20, RecoverFromSleep, (retval, LONG*));
// Two [out] values of different types, a string and a flag, which have to be read from the reply
// in the order of the parameters.
EXPECT_METHOD(IStorageManager, 21, GetRootFolder, (out, BSTR*), (out, VARIANT_BOOL*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 22, GetLastRecordValues, (in, LONG), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 23, RegisterRecordListener, (in, LONG), (in, BSTR), (retval, LONG*));
EXPECT_METHOD(IStorageManager, 24, FormatDisk, (in, LONG), (retval, LONG*));

// Slots 7 to 17, so slot_end_ must be 18.
EXPECT_METHOD_COUNT(ICommunicationServer, 11);
EXPECT_METHOD(ICommunicationServer, 7, Init, (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 8, GetStatus, (out, LONG*), (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 9, GetConnectionStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 10, GetFTPStatistics, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 11, GetChannelStatistics, (in, LONG), (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 12, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 13, RecoverFromSleep, (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 14, PostNotificationMessage, (in, VARIANT), (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 15, PrepareForSleep, (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 16, PrepareForTimeAdjustment, (in, LONGLONG), (retval, LONG*));
EXPECT_METHOD(ICommunicationServer, 17, TimeAdjustmentCommmitted, (in, LONGLONG), (retval, LONG*));

// Every interface is dual: IUnknown's and IDispatch's methods come first.
static_assert(std::is_base_of_v<IDispatch, ILayoutManager> && std::is_base_of_v<IDispatch, IConfigManager> &&
              std::is_base_of_v<IDispatch, ISensorService> && std::is_base_of_v<IDispatch, ISensorManager> &&
              std::is_base_of_v<IDispatch, IGroupRecorder> && std::is_base_of_v<IDispatch, IStorageManager> &&
              std::is_base_of_v<IDispatch, ICommunicationServer>);

// ---------------------------------------------------------------------------------------------
// Identities.

TEST(ComponentInterfaces, IdsAreTheTypeLibrariesAndTheirMarshallingIsRegistered) {
    // The braces hold a GUID's fields: one 32-bit number, two 16-bit numbers and eight single
    // bytes. The text groups the eight bytes as two and six, so A7 48 35 4A 28 39 D7 89 ends the
    // first entry as A748-354A2839D789. Writing both forms lets one expose a slip in the other.
    const Identity identities[] = {
        {"ILayoutManager", IID_ILayoutManager,
         {0x315F25F8, 0x7CB0, 0x4D7E, {0xA7, 0x48, 0x35, 0x4A, 0x28, 0x39, 0xD7, 0x89}},
         "{315F25F8-7CB0-4D7E-A748-354A2839D789}", kelp_interface_ILayoutManager::slot_end_},
        {"IConfigManager", IID_IConfigManager,
         {0x31C65D84, 0xDACA, 0x47BB, {0xA8, 0x57, 0xB3, 0x3D, 0xEF, 0x44, 0x7B, 0x02}},
         "{31C65D84-DACA-47BB-A857-B33DEF447B02}", kelp_interface_IConfigManager::slot_end_},
        {"ISensorService", IID_ISensorService,
         {0x822CA4B6, 0x8F22, 0x4406, {0xA9, 0xAA, 0x83, 0x4D, 0xC2, 0x38, 0x6D, 0x44}},
         "{822CA4B6-8F22-4406-A9AA-834DC2386D44}", kelp_interface_ISensorService::slot_end_},
        {"ISensorManager", IID_ISensorManager,
         {0x2DCD683B, 0xA638, 0x4A99, {0xA4, 0xB4, 0x2A, 0x59, 0x23, 0x72, 0x81, 0x59}},
         "{2DCD683B-A638-4A99-A4B4-2A5923728159}", kelp_interface_ISensorManager::slot_end_},
        {"IGroupRecorder", IID_IGroupRecorder,
         {0xDF50217C, 0xAB24, 0x4C77, {0x97, 0x7D, 0x5C, 0x55, 0x38, 0x76, 0x53, 0xCA}},
         "{DF50217C-AB24-4C77-977D-5C55387653CA}", kelp_interface_IGroupRecorder::slot_end_},
        {"IStorageManager", IID_IStorageManager,
         {0x7AF20501, 0x093F, 0x458E, {0x8C, 0xE3, 0x4C, 0xEC, 0xE6, 0xDF, 0x5C, 0xD5}},
         "{7AF20501-093F-458E-8CE3-4CECE6DF5CD5}", kelp_interface_IStorageManager::slot_end_},
        {"ICommunicationServer", IID_ICommunicationServer,
         {0xF344B0F6, 0xE993, 0x48CC, {0xAE, 0x20, 0x92, 0xB4, 0xE9, 0xFB, 0x5E, 0xE8}},
         "{F344B0F6-E993-48CC-AE20-92B4E9FB5EE8}", kelp_interface_ICommunicationServer::slot_end_},
    };
    // Each entry is also looked up by its IID in the marshalling registry, so an interface that is
    // described but not registered fails here, before a call through its stub is tried.
    for (const Identity& id : identities) ExpectIdentity(id);
    // STUB_CALL takes its IID from IidOf, so IidOf must name the same interface as the constant
    // the table has just checked.
    EXPECT_TRUE(IsEqualGUID(platform::IidOf<ILayoutManager>(), IID_ILayoutManager));
    EXPECT_TRUE(IsEqualGUID(platform::IidOf<ICommunicationServer>(), IID_ICommunicationServer));
}

TEST(ComponentInterfaces, InProcessClassesAndProgIds) {
    // Each entry pairs the header's CLSID and ProgID with values written out here, so the header
    // is never compared with itself.
    const ClassId classes[] = {
        {CLSID_LayoutManager, {0x22B5C93E, 0x1C32, 0x4A43, {0xAA, 0xEA, 0x8F, 0xF4, 0xB5, 0x0A, 0xDC, 0xFD}},
         kProgIdLayoutManager, "rigmap.LayoutManager"},
        {CLSID_ConfigManager, {0x17623B00, 0xDCEB, 0x41EF, {0x8E, 0xB5, 0x29, 0xB9, 0x7F, 0x96, 0x4C, 0x27}},
         kProgIdConfigManager, "setupkeeper.ConfigManager"},
        {CLSID_LineprobeSensorService, {0x757D6719, 0xC9BB, 0x4B59, {0x87, 0x2D, 0x0E, 0x31, 0xAA, 0x0B, 0x00, 0xB4}},
         kProgIdLineprobeSensorService, "lineprobe.SensorService"},
        {CLSID_SensorManager, {0x05CC6091, 0x0E12, 0x4D4F, {0xA3, 0x2A, 0xB1, 0x16, 0x8D, 0xA2, 0xFA, 0x6F}},
         kProgIdSensorManager, "probehub.SensorManager"},
        {CLSID_GroupRecorder, {0x08D37FD4, 0x624B, 0x4BD5, {0x99, 0xA9, 0x40, 0xDE, 0x53, 0x6B, 0xF4, 0xBB}},
         kProgIdGroupRecorder, "cyclerun.GroupRecorder"},
        {CLSID_StorageManager, {0xBED60F7A, 0x106A, 0x44EC, {0xA1, 0x4F, 0xB0, 0x5F, 0x67, 0x4D, 0xD3, 0xE0}},
         kProgIdStorageManager, "recvault.StorageManager"},
    };
    for (const ClassId& c : classes) ExpectClassId(c);
    // Checked by itself because the table needs a CLSID for each entry and this component is
    // checked by ProgID alone.
    EXPECT_STREQ(kProgIdCommunicationServer, "linkhub.CommunicationServer");
}

KELP_TEST_STAND_IN_BASE(ILayoutManager)
KELP_TEST_STAND_IN_BASE(IConfigManager)
KELP_TEST_STAND_IN_BASE(ISensorService)
KELP_TEST_STAND_IN_BASE(ISensorManager)
KELP_TEST_STAND_IN_BASE(IGroupRecorder)
KELP_TEST_STAND_IN_BASE(IStorageManager)
KELP_TEST_STAND_IN_BASE(ICommunicationServer)

void SetCode(LONG* plReturCode, LONG code) {
    if (plReturCode != nullptr) *plReturCode = code;
}

// A VARIANT holding bytes as the VARClass transport sends objects (VT_ARRAY | VT_UI1), and back.
void SetBytes(VARIANT* v, const std::vector<BYTE>& bytes) {
    // VariantInit sets the type without freeing anything, so a VARIANT that still owns something
    // has to be cleared by the caller first. Afterwards the caller owns the new array and releases
    // it with VariantClear.
    VariantInit(v);
    SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    BYTE* data = nullptr;
    SafeArrayAccessData(psa, reinterpret_cast<void**>(&data));
    // An empty vector may have a null data pointer, and memcpy must not be given one even for zero
    // bytes.
    if (!bytes.empty()) std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(psa);
    // The type and the array pointer are set once the bytes are in place and the access has ended;
    // together they make the VARIANT the owner of the array.
    v->vt = VT_ARRAY | VT_UI1;
    v->parray = psa;
}
// Returns an independent copy and leaves the VARIANT untouched. A NULL pointer, another type and a
// missing array all give an empty vector, the same as an array without elements, so a caller that
// must tell these apart has to check for it separately.
std::vector<BYTE> GetBytes(const VARIANT* v) {
    if (v == nullptr || v->vt != (VT_ARRAY | VT_UI1) || v->parray == nullptr) return {};
    // The vector gets its full size first, because memcpy below writes into existing elements.
    std::vector<BYTE> bytes(SafeArrayGetElementCount(v->parray));
    BYTE* data = nullptr;
    SafeArrayAccessData(v->parray, reinterpret_cast<void**>(&data));
    if (!bytes.empty()) std::memcpy(bytes.data(), data, bytes.size());
    SafeArrayUnaccessData(v->parray);
    return bytes;
}
// A byte pattern with every value, so that nothing in the transport can treat it as text.
std::vector<BYTE> Pattern(size_t n) {
    // Counts down from 255: Pattern(24) is 255 to 232. At i = 255 the value is 0 and at i = 256
    // the cast wraps it to 255 again, so all 256 values occur from n = 256 on, and Pattern(300)
    // ends with 255 to 212 a second time.
    std::vector<BYTE> bytes(n);
    for (size_t i = 0; i < n; ++i) bytes[i] = static_cast<BYTE>(255 - i);
    return bytes;
}
// Copies the text and does not free the BSTR; the tests do that themselves with SysFreeString.
std::string Text(BSTR b) { return std::string(BSTRToCString(b).GetString()); }

// ---------------------------------------------------------------------------------------------
// ILayoutManager: the identification with and without the optional serial-number pointer.

class LayoutManagerStandIn : public ILayoutManagerBase {
public:
    // STUB_CALL casts the object straight to the interface, so these calls do not query for the
    // entry named here.
    KELP_BEGIN_INTERFACE_MAP(LayoutManagerStandIn)
    KELP_INTERFACE_ENTRY(ILayoutManager)
    KELP_END_INTERFACE_MAP()
    HRESULT GetInstrumentIdentification(BSTR* pbstrProductNumber, BSTR* pbstrSerialNumber, BSTR* pbstrProductName,
                                        LONG* plReturCode) override {
        // The required pointers are checked before any string is allocated, so a refused call
        // leaves no output half filled and nothing to free.
        if (pbstrProductNumber == nullptr || pbstrProductName == nullptr) {
            SetCode(plReturCode, -2);
            return S_OK;
        }
        *pbstrProductNumber = CStringToBSTR(CString("KS-1000"));
        // A missing serial-number pointer is no error: the other two strings are still delivered
        // and the code is 0.
        if (pbstrSerialNumber != nullptr) *pbstrSerialNumber = CStringToBSTR(CString("0421"));
        *pbstrProductName = CStringToBSTR(CString("Kelp Stream \xC3\x85"));
        // The code is set to 0 after the outputs are filled. HRESULT and result code are separate:
        // the refusal above returns S_OK too and differs in the code alone.
        SetCode(plReturCode, 0);
        return S_OK;
    }
};

TEST(ComponentInterfaces, LayoutIdentificationTravelsAndMayLeaveOutTheSerialNumber) {
    Made<LayoutManagerStandIn> layout;
    BSTR number = nullptr;
    BSTR serial = nullptr;
    BSTR name = nullptr;
    LONG code = -1;
    // The three strings differ, so an exchange of two outputs in the reply would show, although
    // their types and directions are the same.
    ASSERT_EQ(STUB_CALL(ILayoutManager, layout.object, GetInstrumentIdentification, &number, &serial, &name, &code),
              S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Text(number), "KS-1000");
    EXPECT_EQ(Text(serial), "0421");
    EXPECT_EQ(Text(name), "Kelp Stream \xC3\x85");
    // The strings that come back belong to the caller, as usual for [out] BSTRs, so each is freed
    // before its variable is used again.
    SysFreeString(number);
    SysFreeString(serial);
    SysFreeString(name);

    // The serial number is optional: a NULL pointer reaches the object as NULL.
    number = name = nullptr;
    code = -1;
    // The gap is in the middle on purpose: the name after it must still land in its own variable
    // and not move up into the place of the missing serial number.
    ASSERT_EQ(STUB_CALL(ILayoutManager, layout.object, GetInstrumentIdentification, &number, nullptr, &name, &code),
              S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(Text(number), "KS-1000");
    EXPECT_EQ(Text(name), "Kelp Stream \xC3\x85");
    // Two strings are freed here, because this call returned two; serial was released after the
    // first call and not passed again.
    SysFreeString(number);
    SysFreeString(name);

    // A required pointer left out: the object's own answer comes back.
    code = -1;
    // The marshalling must not refuse the NULL pointers itself. S_OK with -2 shows that the call
    // reached the object and that the object gave the answer.
    ASSERT_EQ(STUB_CALL(ILayoutManager, layout.object, GetInstrumentIdentification, nullptr, nullptr, nullptr, &code),
              S_OK);
    EXPECT_EQ(code, -2);
}

// ---------------------------------------------------------------------------------------------
// IConfigManager: a whole configuration by value, the new ID and time back.

class ConfigManagerStandIn : public IConfigManagerBase {
public:
    KELP_BEGIN_INTERFACE_MAP(ConfigManagerStandIn)
    KELP_INTERFACE_ENTRY(IConfigManager)
    KELP_END_INTERFACE_MAP()
    HRESULT SetConfigObject(VARIANT vConfigObject, BSTR* pbstrNewConfigID, BSTR* pbstrNewConfigTime,
                            LONG* plReturCode) override {
        // Both outputs are required, and a refusal leaves the received bytes unchanged.
        if (pbstrNewConfigID == nullptr || pbstrNewConfigTime == nullptr) {
            SetCode(plReturCode, -2);
            return S_OK;
        }
        // The bytes are copied out because the VARIANT is an argument of this call and its array
        // cannot be relied on after the return.
        received = GetBytes(&vConfigObject);
        *pbstrNewConfigID = CStringToBSTR(CString("KS-1000-0421-2024-03-01T12:00:00Z"));
        *pbstrNewConfigTime = CStringToBSTR(CString("2024-03-01T12:00:00.000Z"));
        SetCode(plReturCode, 0);
        return S_OK;
    }
    // Empty until a call is accepted, so a comparison with a non-empty pattern also proves that
    // the object was reached.
    std::vector<BYTE> received;
};

TEST(ComponentInterfaces, ConfigurationTravelsByValueAndItsNewIdComesBack) {
    Made<ConfigManagerStandIn> config;
    VARIANT document;
    // 300 bytes is long enough for every byte value to occur, zero included, so a transport that
    // stops at zero or converts characters would change the data.
    SetBytes(&document, Pattern(300));
    BSTR id = nullptr;
    BSTR time = nullptr;
    LONG code = -1;
    // The document goes in by value while two strings and the code come back, so the request and
    // the reply carry different parameters of the same call.
    ASSERT_EQ(STUB_CALL(IConfigManager, config.object, SetConfigObject, document, &id, &time, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(config->received, Pattern(300));
    EXPECT_EQ(Text(id), "KS-1000-0421-2024-03-01T12:00:00Z");
    EXPECT_EQ(Text(time), "2024-03-01T12:00:00.000Z");
    // The caller keeps its VARIANT.
    EXPECT_EQ(GetBytes(&document), Pattern(300));
    // The test releases its own array here. The object worked on a VARIANT decoded from the
    // request bytes, not on this one.
    VariantClear(&document);
    SysFreeString(id);
    SysFreeString(time);
}

// ---------------------------------------------------------------------------------------------
// ISensorService: an input parameter handed to a dependent sensor.

class SensorServiceStandIn : public ISensorServiceBase {
public:
    KELP_BEGIN_INTERFACE_MAP(SensorServiceStandIn)
    KELP_INTERFACE_ENTRY(ISensorService)
    KELP_END_INTERFACE_MAP()
    HRESULT DelivereInputParameter(LONG lSensorIndex, LONG lInputID, VARIANT* pvParameterValue,
                                   LONG* plReturCode) override {
        sensor = lSensorIndex;
        input = lInputID;
        // GetBytes returns an empty vector for a NULL pointer as well as for an empty array, so
        // the presence of the pointer is recorded by itself.
        valuePresent = pvParameterValue != nullptr;
        value = GetBytes(pvParameterValue);
        // The arguments are recorded before the index is judged, so a refused call can still be
        // inspected. Index 3 gives 0 and index -1 gives -113.
        SetCode(plReturCode, lSensorIndex < 0 ? -113 : 0);
        return S_OK;
    }
    LONG sensor = 0;
    LONG input = 0;
    bool valuePresent = false;
    std::vector<BYTE> value;
};

TEST(ComponentInterfaces, InputParameterReachesTheSensorService) {
    Made<SensorServiceStandIn> service;
    VARIANT value;
    SetBytes(&value, Pattern(40));
    // 1 is neither 0 nor -113, the two codes this object can answer with.
    LONG code = 1;
    // The index and the input ID are both LONG, so they get different values to make an exchange
    // visible.
    ASSERT_EQ(STUB_CALL(ISensorService, service.object, DelivereInputParameter, 3, 1007, &value, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(service->sensor, 3);
    EXPECT_EQ(service->input, 1007);
    EXPECT_TRUE(service->valuePresent);
    EXPECT_EQ(service->value, Pattern(40));
    EXPECT_EQ(GetBytes(&value), Pattern(40));  // [in]: the caller's value stays
    VariantClear(&value);

    // No value: the service sees NULL; the result code is the service's.
    ASSERT_EQ(STUB_CALL(ISensorService, service.object, DelivereInputParameter, -1, 0, nullptr, &code), S_OK);
    EXPECT_EQ(code, -113);
    EXPECT_FALSE(service->valuePresent);
}

// ---------------------------------------------------------------------------------------------
// ISensorManager: the start of a recording session with all four kinds of argument.

class SensorManagerStandIn : public ISensorManagerBase {
public:
    KELP_BEGIN_INTERFACE_MAP(SensorManagerStandIn)
    KELP_INTERFACE_ENTRY(ISensorManager)
    KELP_END_INTERFACE_MAP()
    HRESULT StartRecordingSession(LONG lGroupIndex, FLOAT fSpecifiedInterval, VARIANT* pvAtTime,
                                  VARIANT_BOOL vbAbortOnSDError, LONG* plReturCode) override {
        // Without a time nothing is recorded: the fields keep the values of the last accepted
        // call.
        if (pvAtTime == nullptr) {
            SetCode(plReturCode, -2);
            return S_OK;
        }
        group = lGroupIndex;
        interval = fSpecifiedInterval;
        atTime = GetBytes(pvAtTime);
        abortOnSDError = vbAbortOnSDError;
        SetCode(plReturCode, 0);
        return S_OK;
    }
    // The starting values differ from what the test sends, so a field that was not written is
    // noticed.
    LONG group = -1;
    FLOAT interval = 0;
    std::vector<BYTE> atTime;
    // 1 is neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so the check against VARIANT_TRUE also
    // fails if a plain 1 comes through.
    VARIANT_BOOL abortOnSDError = 1;
};

TEST(ComponentInterfaces, RecordingSessionStartTravelsExactly) {
    Made<SensorManagerStandIn> manager;
    VARIANT atTime;
    SetBytes(&atTime, Pattern(24));
    const FLOAT interval = 0.1f;  // not exact in binary: must keep every bit
    LONG code = -1;
    // An integer, a float, a pointer to a byte array and a flag in one request: an encoder and a
    // decoder that disagree on the size of one of them would misread those that follow.
    ASSERT_EQ(STUB_CALL(ISensorManager, manager.object, StartRecordingSession, 2, interval, &atTime, VARIANT_TRUE,
                        &code),
              S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(manager->group, 2);
    // Compares the bits and not the numbers, since an equality of floats would also accept, for
    // example, 0.0 for -0.0.
    EXPECT_EQ(std::bit_cast<uint32_t>(manager->interval), std::bit_cast<uint32_t>(interval));
    EXPECT_EQ(manager->atTime, Pattern(24));
    EXPECT_EQ(manager->abortOnSDError, VARIANT_TRUE);
    VariantClear(&atTime);

    code = -1;
    // The NULL stands between the interval and the flag, so the decoder has to step over a missing
    // value in the middle of the request.
    ASSERT_EQ(STUB_CALL(ISensorManager, manager.object, StartRecordingSession, 0, 60.0f, nullptr, VARIANT_FALSE,
                        &code),
              S_OK);
    EXPECT_EQ(code, -2);
}

// ---------------------------------------------------------------------------------------------
// IGroupRecorder: the three intervals reach the recorder bit for bit.

class GroupRecorderStandIn : public IGroupRecorderBase {
public:
    KELP_BEGIN_INTERFACE_MAP(GroupRecorderStandIn)
    KELP_INTERFACE_ENTRY(IGroupRecorder)
    KELP_END_INTERFACE_MAP()
    HRESULT StartAll(FLOAT fInterval0, FLOAT fInterval1, FLOAT fInterval2, LONG* plReturCode) override {
        // Replaces the list instead of adding to it, so it always holds the three intervals of the
        // latest call in parameter order.
        intervals = {fInterval0, fInterval1, fInterval2};
        SetCode(plReturCode, 0);
        return S_OK;
    }
    std::vector<FLOAT> intervals;
};

TEST(ComponentInterfaces, StartAllIntervalsReachTheRecorderBitForBit) {
    Made<GroupRecorderStandIn> recorder;
    // A negative number, an ordinary one and one below the smallest normal float, about 1.18e-38.
    // Flushing small values to zero or a detour through text with too few digits would change the
    // last one.
    const FLOAT sent[] = {-1.0f, 60.0f, 1e-40f /* subnormal */};
    LONG code = -1;
    ASSERT_EQ(STUB_CALL(IGroupRecorder, recorder.object, StartAll, sent[0], sent[1], sent[2], &code), S_OK);
    EXPECT_EQ(code, 0);
    // Stops the test if the call left the list empty, because the loop below indexes three
    // elements.
    ASSERT_EQ(recorder->intervals.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::bit_cast<uint32_t>(recorder->intervals[i]), std::bit_cast<uint32_t>(sent[i]));

    // Without a result pointer the call still runs.
    ASSERT_EQ(STUB_CALL(IGroupRecorder, recorder.object, StartAll, 1.0f, 2.0f, 3.0f, nullptr), S_OK);
    // The new list proves that the call ran, as there is no result code to look at. These three
    // values are exact in binary, so comparing them as numbers is enough.
    EXPECT_EQ(recorder->intervals, (std::vector<FLOAT>{1.0f, 2.0f, 3.0f}));
}

// ---------------------------------------------------------------------------------------------
// IStorageManager: two [out] values of different kinds.

class StorageManagerStandIn : public IStorageManagerBase {
public:
    KELP_BEGIN_INTERFACE_MAP(StorageManagerStandIn)
    KELP_INTERFACE_ENTRY(IStorageManager)
    KELP_END_INTERFACE_MAP()
    HRESULT GetRootFolder(BSTR* pbstrFolderName, VARIANT_BOOL* pvbIsLocked, LONG* plReturCode) override {
        // Both outputs are required; if either is missing, neither is written.
        if (pbstrFolderName == nullptr || pvbIsLocked == nullptr) {
            SetCode(plReturCode, -2);
            return S_OK;
        }
        *pbstrFolderName = CStringToBSTR(CString("SD Card\\Data"));
        *pvbIsLocked = locked;
        SetCode(plReturCode, 0);
        return S_OK;
    }
    // Set by the test before the call, so the flag that comes back is known in advance.
    VARIANT_BOOL locked = VARIANT_FALSE;
};

TEST(ComponentInterfaces, RootFolderAndLockFlagComeBack) {
    Made<StorageManagerStandIn> storage;
    // Both values are tried because one alone could be matched by a constant answer.
    for (VARIANT_BOOL locked : {VARIANT_TRUE, VARIANT_FALSE}) {
        storage->locked = locked;
        BSTR folder = nullptr;
        // 5 is not a value the object sends, so the comparison below shows that the reply was
        // stored. It is reset in each round for the same reason.
        VARIANT_BOOL isLocked = 5;
        LONG code = -1;
        ASSERT_EQ(STUB_CALL(IStorageManager, storage.object, GetRootFolder, &folder, &isLocked, &code), S_OK);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(Text(folder), "SD Card\\Data");
        EXPECT_EQ(isLocked, locked);
        // Each round receives a newly allocated string, so it is freed inside the loop.
        SysFreeString(folder);
    }
    // A NULL folder pointer reaches the object as NULL: its own answer comes back.
    LONG code = -1;
    VARIANT_BOOL isLocked = 5;
    // The flag pointer is valid here, yet the object refuses the call as a whole because the
    // folder pointer is missing.
    ASSERT_EQ(STUB_CALL(IStorageManager, storage.object, GetRootFolder, nullptr, &isLocked, &code), S_OK);
    EXPECT_EQ(code, -2);
}

// ---------------------------------------------------------------------------------------------
// ICommunicationServer: one channel's counters, and the answer for a channel that does not exist.

class CommunicationServerStandIn : public ICommunicationServerBase {
public:
    KELP_BEGIN_INTERFACE_MAP(CommunicationServerStandIn)
    KELP_INTERFACE_ENTRY(ICommunicationServer)
    KELP_END_INTERFACE_MAP()
    HRESULT GetChannelStatistics(LONG lChannelIndex, VARIANT* pvChannelStatisticsObject, LONG* plReturCode) override {
        // The pointer is checked before the index, so a call with both a NULL pointer and a bad
        // index is answered with -2.
        if (pvChannelStatisticsObject == nullptr) {
            SetCode(plReturCode, -2);
            return S_OK;
        }
        // Channels 0 to 3 exist. For others the VARIANT is not touched, which the test relies on.
        if (lChannelIndex < 0 || lChannelIndex > 3) {
            SetCode(plReturCode, -13);
            return S_OK;
        }
        // The length depends on the channel: channel 2 gives 16 + 2 = 18 bytes, 255 down to 238.
        // The size of the answer thus shows that the index arrived correctly.
        SetBytes(pvChannelStatisticsObject, Pattern(16 + static_cast<size_t>(lChannelIndex)));
        SetCode(plReturCode, 0);
        return S_OK;
    }
};

TEST(ComponentInterfaces, ChannelStatisticsComeBackForExistingChannelsOnly) {
    Made<CommunicationServerStandIn> server;
    VARIANT statistics;
    VariantInit(&statistics);
    LONG code = -1;
    ASSERT_EQ(STUB_CALL(ICommunicationServer, server.object, GetChannelStatistics, 2, &statistics, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(GetBytes(&statistics), Pattern(18));
    // Besides freeing the array this resets the type to VT_EMPTY, the state the last check of this
    // test expects to find unchanged.
    VariantClear(&statistics);

    code = -1;
    // 9 lies outside 0 to 3. The code is -13 and the HRESULT still S_OK, so a caller has to look
    // at both.
    ASSERT_EQ(STUB_CALL(ICommunicationServer, server.object, GetChannelStatistics, 9, &statistics, &code), S_OK);
    EXPECT_EQ(code, -13);
    EXPECT_EQ(statistics.vt, VT_EMPTY);  // nothing was stored
}

// A method the object does not implement answers its own HRESULT through the stub.
TEST(ComponentInterfaces, UnimplementedMethodAnswersItsHresult) {
    Made<CommunicationServerStandIn> server;
    LONG status = 77;
    LONG code = -1;
    EXPECT_EQ(STUB_CALL(ICommunicationServer, server.object, GetStatus, &status, &code), E_NOTIMPL);
}

}  // namespace
