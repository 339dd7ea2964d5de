// The descriptions of IModemManager, ISystemManager, ITimeManager, IConfigService and
// INetworkServiceManager: every method in its slot with the parameter types and directions of the
// type library, the IIDs and CLSIDs, and one call per interface through the generated stub with
// the arguments encoded as a proxy encodes them.
#include "interfaces/IConfigService.h"  // first: each header stands on its own
#include "interfaces/IModemManager.h"
#include "interfaces/INetworkServiceManager.h"
#include "interfaces/ISystemManager.h"
#include "interfaces/ITimeManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "interfaces/tests/InterfaceTestSupport.h"
#include "platform/runtime/comserver.h"

namespace {

// The directions of each interface described here.
#define KELP_TEST_IFACE IModemManager
// KELP_TEST_DIRS_ reads KELP_TEST_IFACE and KELP_TEST_SLOTS at the moment it is expanded, so both
// must be defined before the method list below and undefined after it. Otherwise the next
// interface would redefine them with a different body.
#define KELP_TEST_SLOTS kelp_interface_IModemManager
// Produces one MethodDirs specialisation per listed method, keyed by the interface and its slot
// constant. EXPECT_METHOD and STUB_CALL both look the directions up there. The primary template is
// declared without a definition, so an interface that lacks such a block fails to compile at its
// first check or call.
KELP_METHODS_IModemManager(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE ISystemManager
#define KELP_TEST_SLOTS kelp_interface_ISystemManager
KELP_METHODS_ISystemManager(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE ITimeManager
#define KELP_TEST_SLOTS kelp_interface_ITimeManager
KELP_METHODS_ITimeManager(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE IConfigService
#define KELP_TEST_SLOTS kelp_interface_IConfigService
KELP_METHODS_IConfigService(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

#define KELP_TEST_IFACE INetworkServiceManager
#define KELP_TEST_SLOTS kelp_interface_INetworkServiceManager
KELP_METHODS_INetworkServiceManager(KELP_TEST_DIRS_)
#undef KELP_TEST_IFACE
#undef KELP_TEST_SLOTS

EXPECT_METHOD_COUNT(IModemManager, 5);
// Slots 0 to 2 belong to IUnknown and 3 to 6 to IDispatch, so an interface's own methods start at
// 7. With 5 methods the last slot is 11 and slot_end_ must be 7 + 5 = 12. The lines below pin the
// methods they name; the count catches a method added to the description without a line here.
EXPECT_METHOD(IModemManager, 7, Init, (retval, LONG*));
EXPECT_METHOD(IModemManager, 8, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IModemManager, 9, RecoverFromSleep, (retval, LONG*));
EXPECT_METHOD(IModemManager, 10, GetModemStatuses, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(IModemManager, 11, PrepareForSleep, (retval, LONG*));

// Six methods take slots 7 to 12, so slot_end_ must be 13. A method inserted in the middle shifts
// the later slots and breaks their checks as well as this one.
EXPECT_METHOD_COUNT(ISystemManager, 6);
EXPECT_METHOD(ISystemManager, 7, Init, (retval, LONG*));
EXPECT_METHOD(ISystemManager, 8, GetStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISystemManager, 9, GetPowerMonitorData, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISystemManager, 10, SetDisplayPower, (in, VARIANT_BOOL), (retval, LONG*));
EXPECT_METHOD(ISystemManager, 11, GetSDStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ISystemManager, 12, GetRAMStatus, (out, VARIANT*), (retval, LONG*));

EXPECT_METHOD_COUNT(ITimeManager, 7);
EXPECT_METHOD(ITimeManager, 7, Init, (retval, LONG*));
EXPECT_METHOD(ITimeManager, 8, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(ITimeManager, 9, RecoverFromSleep, (retval, LONG*));
// The types are compared exactly, so a LONG in place of the LONGLONG fails to compile here instead
// of cutting the value off during a call.
EXPECT_METHOD(ITimeManager, 10, RequestTimeAdjustment, (in, LONGLONG), (out, VARIANT_BOOL*), (retval, LONG*));
EXPECT_METHOD(ITimeManager, 11, GetRequestedTimeAdjustment, (out, LONGLONG*), (retval, LONG*));
EXPECT_METHOD(ITimeManager, 12, CommitTimeAdjustment, (retval, LONG*));
EXPECT_METHOD(ITimeManager, 13, CancelTimeAdjustment, (retval, LONG*));

EXPECT_METHOD_COUNT(IConfigService, 12);
EXPECT_METHOD(IConfigService, 7, Init, (retval, LONG*));
EXPECT_METHOD(IConfigService, 8, GetNumberOfNodes, (out, LONG*), (retval, LONG*));
EXPECT_METHOD(IConfigService, 9, GetServiceVersion, (in, LONG), (out, LONG*), (retval, LONG*));
EXPECT_METHOD(IConfigService, 10, GetNodeConfigVersion, (in, LONG), (out, LONG*), (retval, LONG*));
EXPECT_METHOD(IConfigService, 11, GetNodeConfigCheckSum, (in, LONG), (out, LONG*), (retval, LONG*));
EXPECT_METHOD(IConfigService, 12, GetNodeConfigObject, (in, LONG), (out, VARIANT*), (retval, LONG*));
// The checks compare types and directions, not parameter names, so the order of the five LONG keys
// is not visible to them. For SetPropertyValue, the call with the keys 2, 1, 0, 3, 4 further down
// covers the order.
EXPECT_METHOD(IConfigService, 13, GetPropertyValue, (in, LONG), (in, LONG), (in, LONG), (in, LONG), (in, LONG),
              (out, VARIANT*), (retval, LONG*));
// The value is a VARIANT by value here and a VARIANT* in GetPropertyValue. Both the type check and
// the direction check would notice if the two were exchanged.
EXPECT_METHOD(IConfigService, 14, SetPropertyValue, (in, LONG), (in, LONG), (in, LONG), (in, LONG), (in, LONG),
              (in, VARIANT), (retval, LONG*));
EXPECT_METHOD(IConfigService, 15, SetInstanceCount, (in, LONG), (in, LONG), (in, LONG), (in, LONG), (retval, LONG*));
EXPECT_METHOD(IConfigService, 16, FlashConfiguration, (in, LONG), (retval, LONG*));
EXPECT_METHOD(IConfigService, 17, UpdateToFlashedConfig, (in, LONG), (retval, LONG*));
EXPECT_METHOD(IConfigService, 18, UnlockNode, (in, LONG), (retval, LONG*));

EXPECT_METHOD_COUNT(INetworkServiceManager, 5);
EXPECT_METHOD(INetworkServiceManager, 7, Init, (retval, LONG*));
EXPECT_METHOD(INetworkServiceManager, 8, GetComponentStatus, (out, VARIANT*), (retval, LONG*));
EXPECT_METHOD(INetworkServiceManager, 9, RecoverFromSleep, (retval, LONG*));
EXPECT_METHOD(INetworkServiceManager, 10, PrepareForTimeAdjustment, (in, LONGLONG), (retval, LONG*));
// The name is pasted into slot_##name and into &I::name, so it has to be spelled exactly as the
// description spells it.
EXPECT_METHOD(INetworkServiceManager, 11, TimeAdjustmentCommmitted, (in, LONGLONG), (retval, LONG*));

// Every interface is dual: IUnknown's and IDispatch's methods come first.
static_assert(std::is_base_of_v<IDispatch, IModemManager> && std::is_base_of_v<IDispatch, ISystemManager> &&
              std::is_base_of_v<IDispatch, ITimeManager> && std::is_base_of_v<IDispatch, IConfigService> &&
              std::is_base_of_v<IDispatch, INetworkServiceManager>);

// ---------------------------------------------------------------------------------------------
// Identities.



TEST(ComponentInterfaces2, IdsAreTheTypeLibrariesAndTheirMarshallingIsRegistered) {
    // Each GUID appears twice on purpose, as fields and as text, so that a wrong digit in one of
    // them is caught by the other. The text splits the eight trailing bytes into two and six: 9B
    // 31 3C 4B 89 65 5C 89 reads 9B31-3C4B89655C89.
    const Identity identities[] = {
        {"IModemManager", IID_IModemManager,
         {0x2CE2BBDA, 0xAAF9, 0x4210, {0x9B, 0x31, 0x3C, 0x4B, 0x89, 0x65, 0x5C, 0x89}},
         "{2CE2BBDA-AAF9-4210-9B31-3C4B89655C89}", kelp_interface_IModemManager::slot_end_},
        {"ISystemManager", IID_ISystemManager,
         {0xAC18B371, 0x861B, 0x4F79, {0x94, 0x88, 0xD5, 0x7A, 0x9C, 0xBC, 0xBB, 0x9B}},
         "{AC18B371-861B-4F79-9488-D57A9CBCBB9B}", kelp_interface_ISystemManager::slot_end_},
        {"ITimeManager", IID_ITimeManager,
         {0x86347CB4, 0xFE7D, 0x4B1E, {0x97, 0x63, 0x13, 0x26, 0xF1, 0x6A, 0xF5, 0xA6}},
         "{86347CB4-FE7D-4B1E-9763-1326F16AF5A6}", kelp_interface_ITimeManager::slot_end_},
        {"IConfigService", IID_IConfigService,
         {0x46DEC45E, 0x8D97, 0x470C, {0x94, 0x7D, 0x72, 0xE6, 0xF2, 0x58, 0x6A, 0x81}},
         "{46DEC45E-8D97-470C-947D-72E6F2586A81}", kelp_interface_IConfigService::slot_end_},
        {"INetworkServiceManager", IID_INetworkServiceManager,
         {0xCFFE8B66, 0xBBB4, 0x473F, {0xAF, 0xBA, 0x3A, 0xC3, 0x20, 0xD6, 0x3B, 0x5A}},
         "{CFFE8B66-BBB4-473F-AFBA-3AC320D63B5A}", kelp_interface_INetworkServiceManager::slot_end_},
    };
    // Together with the count checks this closes a chain: the count fixes slot_end_ at compile
    // time, for IModemManager at 12, and ExpectIdentity then requires the marshaller registered
    // for the IID to report the same slotEnd.
    for (const Identity& id : identities) ExpectIdentity(id);
    // CallMethodThroughStub finds the marshaller through IidOf and not through the IID_ constants,
    // so the two sources have to agree.
    EXPECT_TRUE(IsEqualGUID(platform::IidOf<ITimeManager>(), IID_ITimeManager));
    EXPECT_TRUE(IsEqualGUID(platform::IidOf<IConfigService>(), IID_IConfigService));
}

TEST(ComponentInterfaces2, ConfigServiceClassesAndProgIds) {
    // Three classes, each with a CLSID and a ProgID of its own. ExpectClassId compares both
    // against values written out here, so a changed identifier in the header shows up even if the
    // header agrees with itself.
    const ClassId classes[] = {
        {CLSID_UnitsetupConfigService,
         {0x246A648F, 0xFC3B, 0x4D8C, {0xBA, 0x1B, 0x2A, 0x05, 0x36, 0xDF, 0x39, 0x6C}},
         kProgIdUnitsetupConfigService, "unitsetup.ConfigService"},
        {CLSID_ProbesetupConfigService,
         {0x2D65C599, 0x2A6E, 0x4E88, {0xAF, 0x0C, 0x56, 0x67, 0xB9, 0x7F, 0x55, 0x08}},
         kProgIdProbesetupConfigService, "probesetup.ConfigService"},
        {CLSID_BussetupConfigService,
         {0x50709887, 0x873D, 0x4EAD, {0x83, 0xEB, 0xAF, 0x51, 0xA5, 0xAE, 0x70, 0x17}},
         kProgIdBussetupConfigService, "bussetup.ConfigService"},
    };
    for (const ClassId& c : classes) {
        ExpectClassId(c);
        // A class and an interface need different identifiers; this catches the interface's GUID
        // being used for a CLSID.
        EXPECT_FALSE(IsEqualGUID(c.clsid, IID_IConfigService));
    }
    // For this component the ProgID is compared, without a CLSID.
    EXPECT_STREQ(kProgIdNetworkServiceManager, "netcourier.NetworkServiceManager");
}

// The objects: each implements one representative method and records what it was given; every
// other method answers E_NOTIMPL.
KELP_TEST_STAND_IN_BASE(IModemManager)
KELP_TEST_STAND_IN_BASE(ISystemManager)
KELP_TEST_STAND_IN_BASE(ITimeManager)
KELP_TEST_STAND_IN_BASE(IConfigService)
KELP_TEST_STAND_IN_BASE(INetworkServiceManager)

class ModemManagerStandIn : public IModemManagerBase {
public:
    // The calls in these tests reach the object through the static_cast in STUB_CALL, not through
    // a QueryInterface for this entry.
    KELP_BEGIN_INTERFACE_MAP(ModemManagerStandIn)
    KELP_INTERFACE_ENTRY(IModemManager)
    KELP_END_INTERFACE_MAP()
    // A packed status collection: a byte array, as the VARClass transport sends objects.
    HRESULT GetModemStatuses(VARIANT* pvModemStatuses, LONG* plReturCode) override {
        // The answer for a NULL argument is the starting value and is replaced by 0 once the array
        // has been handed over. The HRESULT is S_OK in both cases: the outcome travels in the
        // result code.
        LONG code = -2;
        if (pvModemStatuses != nullptr) {
            // Lower bound 0 with 5 elements gives the upper bound 4 that the test asks for.
            SAFEARRAY* psa = SafeArrayCreateVector(VT_UI1, 0, 5);
            BYTE* data = nullptr;
            SafeArrayAccessData(psa, reinterpret_cast<void**>(&data));
            // The second byte is zero, so the length has to be given: treating the data as a C
            // string would stop after one byte. The bytes 0xFF and 0x80 would expose a sign or
            // character conversion on the way.
            std::memcpy(data, "\x01\x00\xFF\x7F\x80", 5);
            SafeArrayUnaccessData(psa);
            // The array is not destroyed here. From this point it belongs to the VARIANT, and
            // whoever holds the VARIANT releases it.
            pvModemStatuses->vt = VT_ARRAY | VT_UI1;
            pvModemStatuses->parray = psa;
            code = 0;
        }
        // The result pointer may be NULL too; the method has then done its work and just does not
        // report the code.
        if (plReturCode != nullptr) *plReturCode = code;
        return S_OK;
    }
};

// Records the last flag it was given, unconverted, so that the test can compare the exact 16-bit
// value and not just its truth.
class SystemManagerStandIn : public ISystemManagerBase {
public:
    KELP_BEGIN_INTERFACE_MAP(SystemManagerStandIn)
    KELP_INTERFACE_ENTRY(ISystemManager)
    KELP_END_INTERFACE_MAP()
    HRESULT SetDisplayPower(VARIANT_BOOL vbDisplayOn, LONG* plReturCode) override {
        displayOn = vbDisplayOn;
        if (plReturCode != nullptr) *plReturCode = 0;
        return S_OK;
    }
    // Neither VARIANT_TRUE (-1) nor VARIANT_FALSE (0), so a call that did not arrive cannot look
    // like a delivered flag.
    VARIANT_BOOL displayOn = 7;
};

// Holds state across calls: once a request has been accepted, pending stays true and adjustMs
// keeps the first value. The order of calls in a test therefore matters, and a fresh object is
// needed to see an acceptance again.
class TimeManagerStandIn : public ITimeManagerBase {
public:
    KELP_BEGIN_INTERFACE_MAP(TimeManagerStandIn)
    KELP_INTERFACE_ENTRY(ITimeManager)
    KELP_END_INTERFACE_MAP()
    // Accepts the first request, refuses the next; -2 for a NULL answer pointer.
    HRESULT RequestTimeAdjustment(LONGLONG i64MilliSeconds, VARIANT_BOOL* pvbRequestAccepted,
                                  LONG* plReturCode) override {
        LONG code = -2;
        if (pvbRequestAccepted != nullptr) {
            *pvbRequestAccepted = pending ? VARIANT_FALSE : VARIANT_TRUE;
            // The answer and the stored value both depend on the old state, so pending is set
            // after them. Set earlier, it would make the first request look refused and leave
            // adjustMs at 0.
            if (!pending) adjustMs = i64MilliSeconds;
            pending = true;
            code = 0;
        }
        if (plReturCode != nullptr) *plReturCode = code;
        return S_OK;
    }
    bool pending = false;
    LONGLONG adjustMs = 0;
};

class ConfigServiceStandIn : public IConfigServiceBase {
public:
    KELP_BEGIN_INTERFACE_MAP(ConfigServiceStandIn)
    KELP_INTERFACE_ENTRY(IConfigService)
    KELP_END_INTERFACE_MAP()
    // Keeps the keys and a copy of the value; a value of another type than VT_BSTR is refused.
    HRESULT SetPropertyValue(LONG lNodeIndex, LONG lConfigCategoryID, LONG lPropertyCategoryID, LONG lPropertyID,
                             LONG lInstance, VARIANT vPropertyValue, LONG* plReturCode) override {
        // The keys are recorded before the type is looked at, so a refused value still leaves its
        // keys here, while the stored value stays as it was.
        keys = {lNodeIndex, lConfigCategoryID, lPropertyCategoryID, lPropertyID, lInstance};
        LONG code = -214;
        if (vPropertyValue.vt == VT_BSTR) {
            // The text is taken over as a CString, because the BSTR belongs to the VARIANT
            // argument and must not be kept beyond the call.
            value = BSTRToCString(vPropertyValue.bstrVal);
            code = 0;
        }
        if (plReturCode != nullptr) *plReturCode = code;
        return S_OK;
    }
    std::vector<LONG> keys;
    CString value;
};

// Appends every adjustment instead of keeping the last one, so a test can see lost, repeated or
// reordered calls.
class NetworkServiceManagerStandIn : public INetworkServiceManagerBase {
public:
    KELP_BEGIN_INTERFACE_MAP(NetworkServiceManagerStandIn)
    KELP_INTERFACE_ENTRY(INetworkServiceManager)
    KELP_END_INTERFACE_MAP()
    HRESULT TimeAdjustmentCommmitted(LONGLONG i64AdjustMs, LONG* plReturCode) override {
        committed.push_back(i64AdjustMs);
        if (plReturCode != nullptr) *plReturCode = 0;
        return S_OK;
    }
    std::vector<LONGLONG> committed;
};

TEST(ComponentInterfaces2, ModemStatusesComeBackAsTheObjectPackedThem) {
    Made<ModemManagerStandIn> modems;
    VARIANT statuses;
    VariantInit(&statuses);
    // -1 is neither of the object's answers, 0 and -2, so the check below proves that the code was
    // written back.
    LONG code = -1;
    ASSERT_EQ(STUB_CALL(IModemManager, modems.object, GetModemStatuses, &statuses, &code), S_OK);
    EXPECT_EQ(code, 0);
    ASSERT_EQ(statuses.vt, VT_ARRAY | VT_UI1);
    LONG upper = -1;
    ASSERT_EQ(SafeArrayGetUBound(statuses.parray, 1, &upper), S_OK);
    ASSERT_EQ(upper, 4);
    BYTE* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(statuses.parray, reinterpret_cast<void**>(&data)), S_OK);
    EXPECT_EQ(std::memcmp(data, "\x01\x00\xFF\x7F\x80", 5), 0);
    // The access has to end before VariantClear, since an array that is still locked cannot be
    // destroyed.
    SafeArrayUnaccessData(statuses.parray);
    VariantClear(&statuses);

    // A NULL VARIANT pointer reaches the object as NULL, so it can answer its "NULL argument" code.
    code = -1;
    // CallMethodThroughStub casts each argument to the method's parameter type, which turns
    // nullptr into a VARIANT* before the marshalling sees it.
    EXPECT_EQ(STUB_CALL(IModemManager, modems.object, GetModemStatuses, nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
}

TEST(ComponentInterfaces2, DisplayPowerFlagTravelsAsVariantBool) {
    Made<SystemManagerStandIn> system;
    // VARIANT_TRUE is -1, all 16 bits set. If the flag were reduced to a C++ bool on the way it
    // would arrive as 1 and fail the comparison. The second round shows that FALSE replaces the
    // recorded TRUE.
    for (VARIANT_BOOL flag : {VARIANT_TRUE, VARIANT_FALSE}) {
        LONG code = -1;
        ASSERT_EQ(STUB_CALL(ISystemManager, system.object, SetDisplayPower, flag, &code), S_OK);
        EXPECT_EQ(code, 0);
        EXPECT_EQ(system->displayOn, flag);
    }
}

TEST(ComponentInterfaces2, TimeAdjustmentRequestKeepsAll64BitsAndAnswersAcceptance) {
    Made<TimeManagerStandIn> time;
    // The magnitude has ten hex digits, so a 32-bit transport would drop the leading 0x12, and the
    // minus sign checks that the upper half is carried along with its sign.
    const LONGLONG wide = -0x123456789ALL;  // wider than 32 bits, negative
    // 5 is no VARIANT_BOOL value the object answers with, so the check for VARIANT_TRUE shows that
    // the reply was stored.
    VARIANT_BOOL accepted = 5;
    LONG code = -1;
    ASSERT_EQ(STUB_CALL(ITimeManager, time.object, RequestTimeAdjustment, wide, &accepted, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(accepted, VARIANT_TRUE);
    EXPECT_EQ(time->adjustMs, wide);

    // The first request is still pending, so this one is refused and its 1000 must not replace the
    // stored value. The refusal is in accepted; the result code is 0 again.
    ASSERT_EQ(STUB_CALL(ITimeManager, time.object, RequestTimeAdjustment, 1000, &accepted, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(accepted, VARIANT_FALSE);
    EXPECT_EQ(time->adjustMs, wide);

    // No answer pointer: the object sees NULL; no result code pointer: the call still runs.
    code = -1;
    ASSERT_EQ(STUB_CALL(ITimeManager, time.object, RequestTimeAdjustment, 1, nullptr, &code), S_OK);
    EXPECT_EQ(code, -2);
    // The object skips its result code, so the HRESULT of the call is what can be checked.
    ASSERT_EQ(STUB_CALL(ITimeManager, time.object, RequestTimeAdjustment, 1, &accepted, nullptr), S_OK);
}

TEST(ComponentInterfaces2, PropertyValueTravelsByValueWithItsKeys) {
    Made<ConfigServiceStandIn> service;
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_BSTR;
    // \xC3\xA4 is a single character in UTF-8, so the text also tests the conversion to a BSTR and
    // back outside ASCII.
    value.bstrVal = CStringToBSTR(CString("Station 7 \xC3\xA4"));
    LONG code = -1;
    // Five different keys, one of them 0, so that two exchanged or dropped arguments change the
    // recorded list.
    ASSERT_EQ(STUB_CALL(IConfigService, service.object, SetPropertyValue, 2, 1, 0, 3, 4, value, &code), S_OK);
    EXPECT_EQ(code, 0);
    EXPECT_EQ(service->keys, (std::vector<LONG>{2, 1, 0, 3, 4}));
    EXPECT_STREQ(service->value.GetString(), "Station 7 \xC3\xA4");
    // The caller keeps its VARIANT.
    EXPECT_EQ(value.vt, VT_BSTR);
    EXPECT_STREQ(BSTRToCString(value.bstrVal).GetString(), "Station 7 \xC3\xA4");
    // Frees the string and resets the type to VT_EMPTY, after which the same VARIANT can be filled
    // again below.
    VariantClear(&value);

    value.vt = VT_I4;
    value.lVal = 1;
    // An integer is refused by the object with -214, while the call itself succeeds with S_OK. A
    // VT_I4 value owns no memory, so it needs no VariantClear afterwards.
    ASSERT_EQ(STUB_CALL(IConfigService, service.object, SetPropertyValue, 0, 1, 0, 0, 0, value, &code), S_OK);
    EXPECT_EQ(code, -214);
}

TEST(ComponentInterfaces2, CommittedAdjustmentReachesTheNetworkServiceManager) {
    Made<NetworkServiceManagerStandIn> manager;
    // Zero, a negative number with all 64 bits set, and a positive one wider than 32 bits.
    const LONGLONG adjustments[] = {0, -1, 0x7FFFFFFFFFFFLL};
    for (LONGLONG ms : adjustments) {
        LONG code = -1;
        ASSERT_EQ(STUB_CALL(INetworkServiceManager, manager.object, TimeAdjustmentCommmitted, ms, &code), S_OK);
        EXPECT_EQ(code, 0);
    }
    // Compares the whole list, so number, order and values of the calls must all match.
    EXPECT_EQ(manager->committed, std::vector<LONGLONG>(std::begin(adjustments), std::end(adjustments)));
}

TEST(ComponentInterfaces2, StubRefusesSlotsOutsideTheInterface) {
    Made<NetworkServiceManagerStandIn> manager;
    // The stub is called directly because STUB_CALL takes a method name and so cannot express a
    // slot that has no method.
    const platform::marshal::InterfaceMarshaller* m = platform::marshal::FindInterface(IID_INetworkServiceManager);
    ASSERT_NE(m, nullptr);
    // The two neighbours of the valid range 7 to 11: slot 6 is the last of IDispatch's, and
    // slot_end_ is 12, one past the last method.
    for (int slot : {6, int(kelp_interface_INetworkServiceManager::slot_end_)}) {
        SCOPED_TRACE(slot);
        CArchive request(16);
        std::vector<BYTE> bytes = request.Detach();
        CArchive requestIn(bytes.data(), bytes.size());
        CArchive reply(16);
        // The stub takes a void*, so the object must first be cast to the interface: the stub can
        // only turn the pointer back into exactly that type. False means that the slot was
        // refused, which CallThroughStub reports as an HRESULT.
        EXPECT_FALSE(m->stub(static_cast<INetworkServiceManager*>(manager.object), slot, requestIn, reply));
    }
    EXPECT_TRUE(manager->committed.empty());
}

}  // namespace
