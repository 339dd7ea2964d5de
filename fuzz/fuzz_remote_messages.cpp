// Arbitrary bytes as the documents a PC program sends or gets over a channel: the control request,
// the data-transfer request and answer, the control answer, the system information and the
// notification. Each is parsed as a message from outside (a document type refuses the document);
// whatever is built must write a well-formed document, and the handler's lookups must hold.
#include <cstddef>
#include <cstdint>

#include "components/communication/messages/ControlMessages.h"
#include "components/communication/messages/SdtMessages.h"
#include "components/communication/messages/SystemInfoMessages.h"
#include "fuzz/FuzzXmlChecks.h"
#include "xmlmodel/XmlNotification.h"

namespace {

template <class T>
T* ParseInto(const uint8_t* data, size_t size, T& root) {
    ParseRemoteMessage(&root, data, size);
    fuzzxml::WriteChecked(root);
    return &root;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CXmlControl control;
    ParseInto(data, size, control);
    // The handler's walk over a request: every command and every argument it may ask for.
    for (int i = 0; i < control.GetCommandCount(); ++i) {
        CXmlCommand* command = control.GetCommand(i);
        if (command == nullptr) __builtin_trap();
        for (LONG id = -1; id < 8; ++id) {
            CXmlArgument* argument = command->GetArgument(id);
            if (argument != nullptr && argument->GetID() != id) __builtin_trap();
        }
    }
    CXmlSdtCommand sdt;
    ParseInto(data, size, sdt);
    for (int n = 0; n <= 5; ++n) sdt.GetArg(n);

    CXmlSdtResponse sdtResponse;
    ParseInto(data, size, sdtResponse);
    CXmlResponse response;
    ParseInto(data, size, response);
    CXmlSystemInformation information;
    ParseInto(data, size, information);
    CXmlNotification notification;
    ParseInto(data, size, notification);
    return 0;
}
