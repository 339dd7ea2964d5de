// The factory of the modem types: one table keyed by ModemTypeID. The AT-command types and the GTX
// transmitters are built in; the manager adds its own types (and a test its scripted ones) with
// RegisterModemType.
#include <map>
#include <mutex>

#include "components/modem/modems/ModemAisHax.h"
#include "components/modem/modems/ModemAisTransponder.h"
#include "components/modem/modems/ModemComPort.h"
#include "components/modem/modems/ModemGpsAis.h"
#include "components/modem/modems/ModemGpsReceiver.h"
#include "components/modem/modems/ModemGsmSms.h"
#include "components/modem/modems/ModemGtx.h"
#include "components/modem/modems/ModemH2221.h"
#include "components/modem/modems/ModemIridiumSbd.h"

namespace {

std::mutex& FactoryLock() {
    static std::mutex lock;
    return lock;
}

// The types built in; a registration replaces one until it is removed again.
const std::map<LONG, ModemMaker>& BuiltInTypes() {
    static const std::map<LONG, ModemMaker> table = {
        {MODEM_TYPE_GTX, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemGtx("1.0", hErrorLog); }},
        {MODEM_TYPE_GTX_2, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemGtx("2.0", hErrorLog); }},
        {MODEM_TYPE_GSM_SMS, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemGsmSms(hErrorLog); }},
        {MODEM_TYPE_H2221_1, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemH2221("1", hErrorLog); }},
        {MODEM_TYPE_H2221_2, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemH2221("2", hErrorLog); }},
        {MODEM_TYPE_H2221_2_2, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemH2221("2.2", hErrorLog); }},
        {MODEM_TYPE_IRIDIUM_SBD, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemIridiumSbd(hErrorLog); }},
        {MODEM_TYPE_GPS, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemGpsReceiver(hErrorLog); }},
        {MODEM_TYPE_GPS_AIS, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemGpsAis(hErrorLog); }},
        {MODEM_TYPE_AIS_HAX, [](HANDLE hErrorLog) -> CModemComPort* { return new CModemAisHax(hErrorLog); }},
        {MODEM_TYPE_AIS_TRANSPONDER,
         [](HANDLE hErrorLog) -> CModemComPort* { return new CModemAisTransponder(hErrorLog); }},
    };
    return table;
}

std::map<LONG, ModemMaker>& FactoryTable() {
    static std::map<LONG, ModemMaker> table = BuiltInTypes();
    return table;
}

}  // namespace

void RegisterModemType(LONG lModemTypeID, ModemMaker maker) {
    std::lock_guard<std::mutex> guard(FactoryLock());
    if (maker) {
        FactoryTable()[lModemTypeID] = std::move(maker);
    } else {
        // Removing a registration brings back the built-in type of that ID, if there is one.
        auto builtIn = BuiltInTypes().find(lModemTypeID);
        if (builtIn != BuiltInTypes().end()) {
            FactoryTable()[lModemTypeID] = builtIn->second;
        } else {
            FactoryTable().erase(lModemTypeID);
        }
    }
}

CModemComPort* CreateModemOfType(LONG lModemTypeID, HANDLE hErrorLog) {
    ModemMaker maker;
    {
        std::lock_guard<std::mutex> guard(FactoryLock());
        auto it = FactoryTable().find(lModemTypeID);
        if (it != FactoryTable().end()) maker = it->second;
    }
    return maker ? maker(hErrorLog) : nullptr;
}
