// The channels of the communication server and the routed COM ports: CChannelBase carries the
// frame protocol (ChannelFrame of common/), the serial, LAN and USB channels move its bytes, and
// CRoutedComPort passes an instrument's data through. The engine creates them and serves their events.
#pragma once

// The message types of a channel frame (the header's type digit).
enum class ChannelMessageType : int {
    System = 0,
    Xml = 1,
    Compressed = 2,
    FileTransfer = 3,
    Test = 4,
    Routing = 5,
    DataTransfer = 6,
};

// The channel indices of the communication server.
enum : int {
    kChannelNone = -1,
    kChannelModem1 = 0,
    kChannelLanServer = 1,
    kChannelUsbClient = 2,
    kChannelModem2 = 3,
};

// The events a channel sets; the engine hands each channel one per slot.
enum ChannelEventSlot : int {
    kChannelEventStateChanged = 0,
    kChannelEventPingResponse,
    kChannelEventFeatureRequest,
    kChannelEventClockAdjustment,
    kChannelEventXmlQueued,
    kChannelEventRetransmit,
    kChannelEventFileTransferQueued,
    kChannelEventDataTransferQueued,
    kChannelEventTestQueued,
    kChannelEventRoutingQueued,
    kChannelEventCount
};

// Framing errors that the routing side reports (the frame protocol's own codes are 0 to 20).
enum : int {
    kFrameErrorEscapedStartMark = 101,
    kFrameErrorEscapedEndMark = 102,
};

// Configuration categories of the settings the channels and the engine read.
enum : long {
    kCategoryFactoryMaintenance = 0,
    kCategoryUserMaintenance = 1,
    kCategorySystemConfiguration = 2,
};

// "ComPortModeID" values of the layout that change how a port opens.
enum : long {
    kPortModeFullFunction = 2,  // RS-232 with the DTR/DSR handshake
    kPortModeRs422 = 3,
};
