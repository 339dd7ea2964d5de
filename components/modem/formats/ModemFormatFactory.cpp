/*
 * Picks the concrete modem format for a protocol number and hands it back as a CModemFormatBase
 * pointer, so callers depend on the base class alone.
 */
#include "components/modem/formats/ModemFormatFactory.h"

#include <new>

#include "components/modem/formats/ModemFormatAis.h"
#include "components/modem/formats/ModemFormatNmea.h"
#include "components/modem/formats/ModemFormatPseudoBinary.h"
#include "components/modem/formats/ModemFormatText.h"
#include "components/modem/formats/ModemFormatXml.h"

// Allocation uses nothrow, so running out of memory gives NULL just like an unknown number. One
// null test by the caller covers both, but it cannot tell them apart.
CModemFormatBase* CreateModemFormat(LONG lDataProtocol, CStorageManagerClient* pStorageClient) {
    switch (lDataProtocol) {
        case DATA_PROTOCOL_REALTIME_XML: return new (std::nothrow) CModemFormatXml(pStorageClient);
        case DATA_PROTOCOL_PSEUDO_BINARY: return new (std::nothrow) CModemFormatPseudoBinary(pStorageClient);
        case DATA_PROTOCOL_ONE_LINE: return new (std::nothrow) CModemFormatOneLine(pStorageClient);
        case DATA_PROTOCOL_NMEA: return new (std::nothrow) CModemFormatNmea(pStorageClient);
        case DATA_PROTOCOL_AIS_MET_HYDRO: return new (std::nothrow) CModemFormatAisMetHydro(pStorageClient);
        case DATA_PROTOCOL_AIS_MET_HYDRO_EXT: return new (std::nothrow) CModemFormatAisMetHydroExt(pStorageClient);
        case DATA_PROTOCOL_SMS_TEXT: return new (std::nothrow) CModemFormatSiteText(pStorageClient);
        default: return nullptr;
    }
}
