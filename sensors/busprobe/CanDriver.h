// CCanDriver: the client of the CAN stream driver "CAN1:". The driver does the CAN framing and
// keeps, per node and channel byte, a queue of whole received messages; this class wraps its
// control codes: bus power, node enumeration, per-node channel open and close, and whole-message
// read and write. Every operation answers FALSE, 0 or nothing when the call fails; nothing is
// logged here.
//
// Records (little-endian): a node record is the node identifier (32 bits), the channel byte and 3
// bytes not set. A write is the node record, a 32-bit field that is not used, the length and the
// write time-out, followed by the message's bytes; a read passes its buffer's capacity and gets
// the real length back.
#pragma once

#include <vector>

#include "platform/types/wintypes.h"

enum : DWORD {
    IOCTL_CAN_OPEN_NODE_CHANNEL = 0x42019,
    IOCTL_CAN_CLOSE_NODE_CHANNEL = 0x4201D,
    IOCTL_CAN_GET_READ_SIZE = 0x42021,
    IOCTL_CAN_READ = 0x42025,
    IOCTL_CAN_WRITE = 0x42029,
    IOCTL_CAN_GET_NODE_COUNT = 0x4202D,
    IOCTL_CAN_GET_NODE_INFO = 0x42031,
    IOCTL_CAN_BUS_POWER_ON = 0x4203D,
    IOCTL_CAN_BUS_POWER_OFF = 0x42041,
};

class CCanDriver {
public:
    struct NodeEntry {
        DWORD node;
        BYTE info;
    };

    static constexpr DWORD kWritePrefixSize = 20;
    static constexpr DWORD kWaitStepMs = 100;

    // Opens "CAN1:" (read and write, no sharing, create-new, normal attributes).
    CCanDriver();
    ~CCanDriver();
    CCanDriver(const CCanDriver&) = delete;
    CCanDriver& operator=(const CCanDriver&) = delete;

    BOOL IsOpen() const { return m_hDriver != INVALID_HANDLE_VALUE; }
    // Stores the channel byte sent with every node request and reads the node list; TRUE.
    BOOL SetChannel(BYTE channel);
    BYTE GetChannel() const { return m_byChannel; }

    // The node list: GetNodeCount entries of GetNodeInfo, rebuilt.
    void RefreshNodeList();
    void CopyNodeList(std::vector<NodeEntry>& nodes) const { nodes = m_nodes; }

    BOOL OpenNodeChannel(DWORD node, DWORD mode = 1);
    void CloseNodeChannel(DWORD node);
    // Size of the next whole message of the node; 0 when none or when the call failed.
    DWORD GetReadSize(DWORD node);
    // Reads the next whole message into buffer (at most capacity bytes); its length, 0 when none
    // was read (also when the message is longer than the buffer: it stays queued).
    DWORD Read(DWORD node, BYTE* buffer, DWORD capacity);
    BOOL Write(DWORD node, const BYTE* data, DWORD length, DWORD timeoutMs);
    DWORD GetNodeCount();
    BOOL GetNodeInfo(DWORD index, DWORD* node, BYTE* info);
    BOOL SetBusPower(BOOL on);
    // TRUE as soon as a message of the node is waiting; otherwise sleeps 100 ms and asks again until
    // more than timeoutMs have passed since the start.
    BOOL WaitForData(DWORD node, DWORD timeoutMs);

private:
    BOOL Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned);
    void NodeRecord(DWORD node, BYTE (&record)[8]) const;

    HANDLE m_hDriver = INVALID_HANDLE_VALUE;
    BYTE m_byChannel = 0;
    std::vector<NodeEntry> m_nodes;
};
