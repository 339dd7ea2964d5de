// ICommunicationServer: the interface of the communication server (linkhub), whose engine runs
// the real-time channels to the PC program (modem ports, LAN server, USB link) and the routed COM
// ports. Status objects and notifications travel packed into a VARIANT (the VARClass byte-array
// form). Every method answers S_OK and its result code in the last, [out, retval] parameter
// (0 success, -2 NULL argument, -5 busy, -6 VARClass error, -7 creation, -8 layout, -13 no such
// channel).
#pragma once

#include "platform/runtime/interface_desc.h"

#define KELP_METHODS_ICommunicationServer(METHOD)                                                       \
    /* Creates the clients and channels and starts the engine's worker. */                             \
    METHOD(Init, (retval, LONG*, plReturCode))                                                          \
    /* The engine's activity: 0 none, 1 receiving, 2 transmitting, 3 both. */                          \
    METHOD(GetStatus, (out, LONG*, plStatus), (retval, LONG*, plReturCode))                             \
    /* One entry per channel (CConnectionStatus). */                                                   \
    METHOD(GetConnectionStatus, (out, VARIANT*, pvConnectionStatus), (retval, LONG*, plReturCode))      \
    /* The file-transfer counters (CFTPStatistics). */                                                 \
    METHOD(GetFTPStatistics, (out, VARIANT*, pvFTPStatisticsObject), (retval, LONG*, plReturCode))      \
    /* One channel's counters (CChannelStatistics). */                                                 \
    METHOD(GetChannelStatistics, (in, LONG, lChannelIndex), (out, VARIANT*, pvChannelStatisticsObject), \
           (retval, LONG*, plReturCode))                                                                \
    /* The component status object (CComComponentStatus). */                                           \
    METHOD(GetComponentStatus, (out, VARIANT*, pvComponentStatus), (retval, LONG*, plReturCode))        \
    METHOD(RecoverFromSleep, (retval, LONG*, plReturCode))                                              \
    /* Queues a notification (CXmlNotification, passed by value) for the channels. */                  \
    METHOD(PostNotificationMessage, (in, VARIANT, vNotificationMessage), (retval, LONG*, plReturCode))  \
    METHOD(PrepareForSleep, (retval, LONG*, plReturCode))                                               \
    /* The system clock is about to move by i64AdjustMs milliseconds (signed). */                      \
    METHOD(PrepareForTimeAdjustment, (in, LONGLONG, i64AdjustMs), (retval, LONG*, plReturCode))         \
    /* The clock moved by i64AdjustMs milliseconds (0 when it did not move). */                        \
    METHOD(TimeAdjustmentCommmitted, (in, LONGLONG, i64AdjustMs), (retval, LONG*, plReturCode))

KELP_DESCRIBE_INTERFACE(ICommunicationServer, "{F344B0F6-E993-48CC-AE20-92B4E9FB5EE8}",
                        KELP_METHODS_ICommunicationServer);

// The in-process component (coclass CommunicationServer; the versioned ProgID is the ProgID
// followed by ".1").
inline constexpr CLSID CLSID_CommunicationServer = platform::GuidLiteral("{1446C163-2C54-4B86-8CBF-C788BA2B5CFD}");
inline constexpr char kProgIdCommunicationServer[] = "linkhub.CommunicationServer";
