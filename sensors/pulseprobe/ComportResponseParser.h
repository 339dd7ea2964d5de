// CComportResponseParser: the receiving side of the LM7140 logger module's serial protocol, over
// the serial port. Received text is cut into response words ("OK", "KelpStreamMode(2)", ...) and,
// while a data block is expected, into the block's lines between its start and end markers. Each
// recognised item is handed to the owner's virtual operations, outside the parser's own locks, in
// the order the text brought them.
//
// A response pattern is a word, optionally followed by a decimal argument in parentheses of up to
// the given number of digits ("InitDone(12)"). Among the patterns found in the text the one that
// ends first wins (of equal ends the one registered later); text before it is dropped. Text that
// holds no complete response is kept only as far as it could still begin one.
//
// Data block: after the start marker each line ended by CR LF is a point value of 1 to 4
// characters (index 0, 1, ...); a longer or shorter line is a parse error; the line that contains
// the end marker ends the block.
#pragma once

#include <atomic>
#include <string>
#include <vector>

#include "common/SerialPort.h"
#include "platform/threads/critsec.h"

class CComportResponseParser : public CSerialPort {
public:
    CComportResponseParser();
    ~CComportResponseParser() override;

    // The receive handler (called by the receiver thread with each received piece of text).
    void OnReceiveText(const CString& text) override;

    // Registers a response word; argumentDigits 0: no argument. Its index is the registration order.
    int AddResponsePattern(const CString& word, int argumentDigits);
    void SetDataMarkers(const CString& start, const CString& end);
    // Arms (a block is expected) or disarms data mode; disarming also leaves a block.
    void ArmData(BOOL arm);
    // Forgets the received text not yet consumed.
    void ClearPending();
    BOOL IsDataArmed();
    BOOL IsInDataBlock();
    int GetPatternCount() const { return static_cast<int>(m_patterns.size()); }

    // TRUE while the calling thread runs the receive handler.
    static BOOL IsReceiverThread();

    // ---- what the parser found ----
    virtual void PostEndDataMode() = 0;
    virtual void PostStartDataMode() = 0;
    virtual void OnNewPointData(int nIndex, const CString& strValue) = 0;
    virtual void OnNewComportResponse(int nResponseIndex, int nArgument) = 0;
    virtual void OnDataParseError(const CString& strLine) = 0;

private:
    struct Pattern {
        std::string word;
        int digits;      // 0: no argument
        int minLength;
        int maxLength;
    };
    enum class Found { None, StartData, Point, ParseError, EndData, Response };
    struct Item {
        Found kind = Found::None;
        int index = -1;
        int argument = -1;
        std::string line;
    };

    // Takes the next item out of the pending text (under the locks); Found::None when the text
    // holds no complete item.
    Item NextItem();
    // The earliest complete response in text; FALSE when none. *pCut is where the text continues.
    BOOL MatchResponse(const std::string& text, int* pIndex, int* pArgument, size_t* pCut) const;

    std::string m_strPending;
    std::vector<Pattern> m_patterns;
    int m_nMinPatternLength = 0;
    int m_nMaxPatternLength = 0;
    std::string m_strDataStart;
    std::string m_strDataEnd;
    BOOL m_bDataArmed = FALSE;
    BOOL m_bInDataBlock = FALSE;
    int m_nPointIndex = -1;
    CCriticalSection m_textLock;
    CCriticalSection m_modeLock;
};
