// The modem's format factory: the format object of a data protocol number.
#pragma once

#include "components/modem/formats/ModemFormatBase.h"

// A new format for the data protocol (0, 10, 20, 30, 40, 41, 60), owned by the caller; NULL for
// any other number. The object is configured by its owner
// before any thread formats with it; a reconfiguration builds a new object.
CModemFormatBase* CreateModemFormat(LONG lDataProtocol, CStorageManagerClient* pStorageClient);
