// The control commands that act on the recorder, the configuration and the storage.
#include "components/communication/handlers/ControlMessageHandler.h"

void CControlMessageHandler::GetSystemStatus(const CControlCommandContext& /*ctx*/) {}
void CControlMessageHandler::FormatDrive(const CControlCommandContext& /*ctx*/) {}
void CControlMessageHandler::SetSystemConfig(const CControlCommandContext& /*ctx*/) {}
void CControlMessageHandler::SetLayout(const CControlCommandContext& /*ctx*/) {}
void CControlMessageHandler::GetRecorderStatus(const CControlCommandContext& /*ctx*/) {}
void CControlMessageHandler::StartGroups(const CControlCommandContext& /*ctx*/) {}
void CControlMessageHandler::StopGroups(const CControlCommandContext& /*ctx*/) {}
void CControlMessageHandler::GetRecorderStatusEx(const CControlCommandContext& /*ctx*/) {}
void CControlMessageHandler::StartGroupsEx(const CControlCommandContext& /*ctx*/) {}

LONG CControlMessageHandler::BuildRecorderStatus(CXmlReturn* /*pReturn*/, BOOL /*bIsMaster*/, BOOL /*bShortForm*/,
                                                 BOOL /*bExtended*/) {
    return RESULT_NOT_IMPLEMENTED;
}

void CControlMessageHandler::FlashThread() {}
