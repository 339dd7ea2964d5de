// A channel on no transport, for the fuzz target and the benchmark: open, ready, and every write
// taken whole (the ping answers leave from the receive side).
#pragma once

#include "components/communication/channels/ChannelBase.h"

namespace channel_sink {

class SinkChannel : public CChannelBase {
public:
    explicit SinkChannel(const CString& name = "Sink") : CChannelBase(name) { SetOpen(TRUE); }
    ~SinkChannel() override { StopIdleWatch(); }
    long Write(const BYTE*, long length) override { return length; }
    BOOL Open() override { return TRUE; }
    BOOL Close() override { return TRUE; }
    BOOL SettingsChanged() override { return FALSE; }
    BOOL IsReady() override { return TRUE; }
};

}  // namespace channel_sink
