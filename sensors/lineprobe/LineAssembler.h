// CLineAssembler: the text a serial sensor has sent that has not yet ended in a terminator, and
// the cutting of received pieces into lines. The line receiver (SerialLineReceiver.h) owns one and
// adds the locks and the callback.
//
// The pending text is bounded: a sensor that sends without ever sending the terminator must not
// grow it without end. When it would pass kMaxPendingBytes, the text beyond the bound is dropped
// (the first kMaxPendingBytes are kept, so a terminator that arrives later still ends that line)
// and Feed reports the start of the overflow once; the report is armed again when the pending
// text is next emptied (a line ends, or it is cleared).
#pragma once

#include <string>
#include <string_view>

#include "platform/types/cstring.h"

class CLineAssembler {
public:
    static constexpr size_t kMaxPendingBytes = 16 * 1024;

    // Appends a piece and calls onLine(std::string_view line) for each complete line, in order,
    // without the terminator. onLine returns false to stop delivering: the rest of this piece and
    // the pending text are then dropped (the owner cleared the received text meanwhile). An empty
    // terminator delivers nothing. Returns the number of bytes dropped at the bound (0 when none),
    // and sets *pOverflowStarted when this call started a new overflow.
    template <class OnLine>
    size_t Feed(std::string_view piece, const std::string& terminator, OnLine&& onLine, bool* pOverflowStarted) {
        if (pOverflowStarted != nullptr) *pOverflowStarted = false;
        const size_t oldSize = m_Pending.size();
        m_Pending.append(piece.data(), piece.size());
        if (!terminator.empty()) {
            // Search only where a terminator can end in the new text.
            size_t search = oldSize >= terminator.size() ? oldSize - (terminator.size() - 1) : 0;
            size_t lineStart = 0;
            for (;;) {
                const size_t hit = m_Pending.find(terminator, search);
                if (hit == std::string::npos) break;
                m_bOverflowReported = false;
                if (!onLine(std::string_view(m_Pending).substr(lineStart, hit - lineStart))) {
                    m_Pending.clear();
                    return 0;
                }
                lineStart = hit + terminator.size();
                search = lineStart;
            }
            if (lineStart > 0) m_Pending.erase(0, lineStart);
        }
        if (m_Pending.size() <= kMaxPendingBytes) return 0;
        const size_t dropped = m_Pending.size() - kMaxPendingBytes;
        m_Pending.resize(kMaxPendingBytes);
        if (!m_bOverflowReported) {
            m_bOverflowReported = true;
            if (pOverflowStarted != nullptr) *pOverflowStarted = true;
        }
        return dropped;
    }

    void Clear() {
        m_Pending.clear();
        m_bOverflowReported = false;
    }
    void Set(const std::string& text) {
        m_Pending = text.size() > kMaxPendingBytes ? text.substr(0, kMaxPendingBytes) : text;
        m_bOverflowReported = false;
    }
    const std::string& Pending() const { return m_Pending; }

private:
    std::string m_Pending;
    bool m_bOverflowReported = false;
};
