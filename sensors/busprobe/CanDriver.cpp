/*
 * Turns each CAN operation into one device control call on a record built byte by byte. All calls
 * go through Control, which refuses when the driver is not open, so the other methods need no
 * check of their own. SetChannel belongs before the node calls, because its byte goes into their
 * records. To receive, a caller can wait with WaitForData, size a buffer with GetReadSize and then
 * call Read. The class has no lock of its own.
 */
#include "sensors/busprobe/CanDriver.h"

#include <cstring>

#include "platform/device/device.h"
#include "platform/board/drivers.h"
#include "platform/files/files.h"
#include "platform/types/handle.h"

namespace {

// Lowest byte first, whatever the alignment of the target: 0x12345678 is stored as 78 56 34 12.
void PutCanWord(BYTE* at, DWORD value) {
    for (int i = 0; i < 4; ++i) at[i] = static_cast<BYTE>(value >> (8 * i));
}

// Each byte is widened to DWORD before the shift; as an int, a top byte of 0x80 or more would run
// into the sign bit.
DWORD CanWordAt(const BYTE* at) {
    return DWORD(at[0]) | (DWORD(at[1]) << 8) | (DWORD(at[2]) << 16) | (DWORD(at[3]) << 24);
}

}  // namespace

CCanDriver::CCanDriver() {
    m_hDriver = CreateFile("CAN1:", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                           nullptr);
}

CCanDriver::~CCanDriver() {
    if (IsOpen()) CloseHandle(m_hDriver);
}

BOOL CCanDriver::Control(DWORD code, const void* in, DWORD inSize, void* out, DWORD outSize, DWORD* returned) {
    DWORD got = 0;
    // Cleared before the first exit, so a caller reads 0 after a failure too.
    if (returned != nullptr) *returned = 0;
    if (!IsOpen()) return FALSE;
    BOOL ok = DeviceIoControl(m_hDriver, code, const_cast<void*>(in), inSize, out, outSize, &got, nullptr);
    if (ok && returned != nullptr) *returned = got;
    return ok;
}

void CCanDriver::NodeRecord(DWORD node, BYTE (&record)[8]) const {
    std::memset(record, 0, sizeof record);
    PutCanWord(record, node);
    record[4] = m_byChannel;
}

BOOL CCanDriver::SetChannel(BYTE channel) {
    m_byChannel = channel;
    RefreshNodeList();
    return TRUE;
}

void CCanDriver::RefreshNodeList() {
    const DWORD count = GetNodeCount();
    m_nodes.clear();
    for (DWORD i = 0; i < count; ++i) {
        NodeEntry entry{0, 0};
        // An index that fails is skipped, so the list can be shorter than the count and a position
        // in it need not be the driver's index.
        if (GetNodeInfo(i, &entry.node, &entry.info)) m_nodes.push_back(entry);
    }
}

BOOL CCanDriver::OpenNodeChannel(DWORD node, DWORD mode) {
    BYTE in[12] = {};
    // Layout: node in bytes 0 to 3, channel in byte 4, mode in bytes 8 to 11; the rest stays zero.
    PutCanWord(in, node);
    in[4] = m_byChannel;
    PutCanWord(in + 8, mode);
    return Control(IOCTL_CAN_OPEN_NODE_CHANNEL, in, sizeof in, nullptr, 0, nullptr);
}

void CCanDriver::CloseNodeChannel(DWORD node) {
    BYTE in[8];
    NodeRecord(node, in);
    Control(IOCTL_CAN_CLOSE_NODE_CHANNEL, in, sizeof in, nullptr, 0, nullptr);
}

DWORD CCanDriver::GetReadSize(DWORD node) {
    BYTE in[8];
    NodeRecord(node, in);
    BYTE out[4] = {};
    DWORD returned = 0;
    if (!Control(IOCTL_CAN_GET_READ_SIZE, in, sizeof in, out, sizeof out, &returned) || returned != sizeof out) return 0;
    return CanWordAt(out);
}

DWORD CCanDriver::Read(DWORD node, BYTE* buffer, DWORD capacity) {
    if (buffer == nullptr || capacity == 0) return 0;
    BYTE in[8];
    NodeRecord(node, in);
    DWORD returned = 0;
    if (!Control(IOCTL_CAN_READ, in, sizeof in, buffer, capacity, &returned)) return 0;
    // A length above the capacity counts as nothing read, so callers can use the result as a bound
    // on the buffer.
    return returned <= capacity ? returned : 0;
}

BOOL CCanDriver::Write(DWORD node, const BYTE* data, DWORD length, DWORD timeoutMs) {
    if (length > 0 && data == nullptr) return FALSE;
    // An 8-byte message makes a 28-byte record: length at offset 12, time-out at 16, data from 20.
    std::vector<BYTE> in(kWritePrefixSize + length, 0);
    PutCanWord(in.data(), node);
    in[4] = m_byChannel;
    PutCanWord(in.data() + 12, length);
    PutCanWord(in.data() + 16, timeoutMs);
    if (length > 0) std::memcpy(in.data() + kWritePrefixSize, data, length);
    // A failed write would go to the client's internal trace, which keeps nothing.
    return Control(IOCTL_CAN_WRITE, in.data(), static_cast<DWORD>(in.size()), nullptr, 0, nullptr);
}

DWORD CCanDriver::GetNodeCount() {
    BYTE out[4] = {};
    DWORD returned = 0;
    if (!Control(IOCTL_CAN_GET_NODE_COUNT, nullptr, 0, out, sizeof out, &returned) || returned != sizeof out) return 0;
    return CanWordAt(out);
}

BOOL CCanDriver::GetNodeInfo(DWORD index, DWORD* node, BYTE* info) {
    BYTE in[4];
    PutCanWord(in, index);
    BYTE out[8] = {};
    DWORD returned = 0;
    if (!Control(IOCTL_CAN_GET_NODE_INFO, in, sizeof in, out, sizeof out, &returned) || returned != sizeof out) {
        return FALSE;
    }
    if (node != nullptr) *node = CanWordAt(out);
    if (info != nullptr) *info = out[4];
    return TRUE;
}

BOOL CCanDriver::SetBusPower(BOOL on) {
    return Control(on ? IOCTL_CAN_BUS_POWER_ON : IOCTL_CAN_BUS_POWER_OFF, nullptr, 0, nullptr, 0, nullptr);
}

BOOL CCanDriver::WaitForData(DWORD node, DWORD timeoutMs) {
    const DWORD start = GetTickCount();
    for (;;) {
        if (GetReadSize(node) != 0) return TRUE;
        Sleep(kWaitStepMs);
        // Unsigned subtraction stays right when the tick count wraps: from 0xFFFFFFF0 to 0x10 is
        // 32 ms. A time-out of 250 gives queries at about 0, 100 and 200 ms, then FALSE at about
        // 300.
        if (GetTickCount() - start > timeoutMs) return FALSE;
    }
}
