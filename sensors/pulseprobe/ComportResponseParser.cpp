/*
 * Cuts a stream of serial text into items and hands each one to a handler. OnReceiveText appends
 * the new text to the pending text and calls NextItem until nothing complete is left, so a
 * response split over several deliveries is recognised when its last part arrives. Outside a data
 * block the text is searched for the registered patterns; after arming, the start marker switches
 * to reading line by line until the end marker. The text lock guards the pending text and the
 * patterns, the mode lock the markers and the block state; where both are needed, the text lock is
 * taken first.
 */
#include "sensors/pulseprobe/ComportResponseParser.h"

#include "common/TextConversions.h"

namespace {
// Set while this thread runs the receive handler.
thread_local bool t_bInResponseParser = false;

// Clears the flag on each way out of the receive handler, including an exception thrown by a
// handler.
struct ReceiverScope {
    ReceiverScope() { t_bInResponseParser = true; }
    ~ReceiverScope() { t_bInResponseParser = false; }
};
}  // namespace

CComportResponseParser::CComportResponseParser() = default;

CComportResponseParser::~CComportResponseParser() {
    // The receiver calls this object's handlers: it ends before the object goes.
    CSerialPort::Close();
}

// The flag belongs to the thread, not to the object, so the answer is TRUE while any parser is
// handling text on the calling thread.
BOOL CComportResponseParser::IsReceiverThread() { return t_bInResponseParser ? TRUE : FALSE; }

// The returned index is what OnNewComportResponse later receives. The order of registration
// matters too, because it decides between matches that end at the same place.
int CComportResponseParser::AddResponsePattern(const CString& word, int argumentDigits) {
    Pattern p;
    p.word = word.str();
    p.digits = argumentDigits > 0 ? argumentDigits : 0;
    const int length = static_cast<int>(p.word.size());
    // With an argument the shortest form is the word, two parentheses and one digit. A word of 4
    // letters with up to 3 digits gives lengths from 7 to 9.
    p.minLength = p.digits ? length + 3 : length;
    p.maxLength = p.digits ? length + 2 + p.digits : length;
    CSingleLock lock(&m_textLock, TRUE);
    m_patterns.push_back(p);
    // The first pattern sets the minimum unconditionally, so the member's starting value cannot
    // hold it down.
    if (m_patterns.size() == 1 || p.minLength < m_nMinPatternLength) m_nMinPatternLength = p.minLength;
    if (p.maxLength > m_nMaxPatternLength) m_nMaxPatternLength = p.maxLength;
    return static_cast<int>(m_patterns.size()) - 1;
}

// An empty start marker keeps a block from ever starting; with an empty end marker only disarming
// ends one.
void CComportResponseParser::SetDataMarkers(const CString& start, const CString& end) {
    CSingleLock lock(&m_modeLock, TRUE);
    m_strDataStart = start.str();
    m_strDataEnd = end.str();
}

// Arming alone does not open a block: NextItem does so when it finds the start marker. Disarming
// also abandons a block in progress, while the pending text stays and is then searched for
// responses.
void CComportResponseParser::ArmData(BOOL arm) {
    CSingleLock lock(&m_modeLock, TRUE);
    m_bDataArmed = arm;
    if (!arm) {
        m_bInDataBlock = FALSE;
        m_nPointIndex = -1;
    }
}

// Only the text goes; an open data block stays open and continues with the next line received.
void CComportResponseParser::ClearPending() {
    CSingleLock lock(&m_textLock, TRUE);
    m_strPending.clear();
}

// The answer is a snapshot, as the mode can change once the lock is released.
BOOL CComportResponseParser::IsDataArmed() {
    CSingleLock lock(&m_modeLock, TRUE);
    return m_bDataArmed;
}

BOOL CComportResponseParser::IsInDataBlock() {
    CSingleLock lock(&m_modeLock, TRUE);
    return m_bInDataBlock;
}

void CComportResponseParser::OnReceiveText(const CString& text) {
    if (text.IsEmpty()) return;
    ReceiverScope scope;
    {
        CSingleLock lock(&m_textLock, TRUE);
        m_strPending += text.str();
    }
    // Each item is handed on outside the locks: a handler may change the mode (arm the data block)
    // or clear the text, and the next item is taken under the mode it left.
    for (;;) {
        Item item = NextItem();
        switch (item.kind) {
            // The only way out of the loop. An incomplete rest stays pending for the next
            // delivery.
            case Found::None: return;
            case Found::StartData: PostStartDataMode(); break;
            case Found::Point: OnNewPointData(item.index, CString(item.line.c_str())); break;
            case Found::ParseError: OnDataParseError(CString(item.line.c_str())); break;
            // NextItem has already left the block and disarmed it by now, so this handler may arm
            // the next one.
            case Found::EndData: PostEndDataMode(); break;
            case Found::Response: OnNewComportResponse(item.index, item.argument); break;
        }
    }
}

CComportResponseParser::Item CComportResponseParser::NextItem() {
    Item item;
    CSingleLock textLock(&m_textLock, TRUE);
    CSingleLock modeLock(&m_modeLock, TRUE);
    std::string& text = m_strPending;
    if (text.empty()) return item;

    if (!m_bInDataBlock && m_bDataArmed && !m_strDataStart.empty()) {
        const size_t at = text.find(m_strDataStart);
        if (at != std::string::npos) {
            // Everything before the marker goes with it, including a response not yet taken, since
            // the marker is looked for before the patterns.
            text.erase(0, at + m_strDataStart.size());
            m_bInDataBlock = TRUE;
            m_nPointIndex = 0;
            item.kind = Found::StartData;
            return item;
        }
    }

    if (m_bInDataBlock) {
        const size_t end = text.find("\r\n");
        // A line counts only once its line break is complete; a trailing carriage return alone
        // waits for more text.
        if (end == std::string::npos) return item;
        std::string line = text.substr(0, end);
        text.erase(0, end + 2);
        // The marker may stand anywhere in the line, and the whole line is dropped. Another block
        // needs a new ArmData call.
        if (!m_strDataEnd.empty() && line.find(m_strDataEnd) != std::string::npos) {
            m_bInDataBlock = FALSE;
            m_bDataArmed = FALSE;
            m_nPointIndex = -1;
            item.kind = Found::EndData;
            return item;
        }
        // A point has 1 to 4 characters: "1023" is passed on, while "10234" or an empty line is an
        // error. Errors do not advance the index, so points stay numbered without gaps.
        if (!line.empty() && line.size() <= 4) {
            item.kind = Found::Point;
            item.index = m_nPointIndex++;
        } else {
            item.kind = Found::ParseError;
        }
        item.line = std::move(line);
        return item;
    }

    int index = -1, argument = -1;
    size_t cut = 0;
    if (static_cast<int>(text.size()) >= m_nMinPatternLength && MatchResponse(text, &index, &argument, &cut)) {
        // The cut is counted from the start of the text, so unrecognised characters before the
        // response are removed as well.
        text.erase(0, cut);
        item.kind = Found::Response;
        item.index = index;
        item.argument = argument;
        return item;
    }
    // Nothing complete: keep only what could still begin a response (or the start marker).
    size_t keep = static_cast<size_t>(m_nMaxPatternLength > 1 ? m_nMaxPatternLength - 1 : 0);
    // With a longest pattern of 9, up to 8 characters may be an unfinished response. An armed
    // start marker of 12 raises that to 11, so that a marker split between deliveries is not lost.
    if (m_bDataArmed && m_strDataStart.size() > keep) keep = m_strDataStart.size() - 1;
    if (text.size() > keep && static_cast<int>(text.size()) >= m_nMaxPatternLength) text.erase(0, text.size() - keep);
    return item;
}

// Picks the match whose word ends first in the text. With the words "OK" and "XOK", the text "XOK"
// matches both at the same end, so the longer must be registered later to win. The caller must
// hold the text lock, and the outputs stay untouched when nothing matches.
BOOL CComportResponseParser::MatchResponse(const std::string& text, int* pIndex, int* pArgument, size_t* pCut) const {
    BOOL found = FALSE;
    size_t bestEnd = 0;
    for (size_t i = 0; i < m_patterns.size(); ++i) {
        const Pattern& p = m_patterns[i];
        // The first occurrence of the word that forms a complete response.
        for (size_t at = text.find(p.word); at != std::string::npos; at = text.find(p.word, at + 1)) {
            const size_t end = at + p.word.size();
            // Further occurrences end even later, so this pattern can no longer win.
            if (found && end > bestEnd) break;
            int argument = -1;
            size_t cut = end;
            if (p.digits) {
                if (end >= text.size() || text[end] != '(') continue;
                const size_t close = text.find(')', end + 1);
                // For a word of 4 letters and 3 digits, maxLength is 9 and the closing parenthesis
                // may be at most 8 places after the word's start, as in "ABCD(123)". A missing one
                // may still arrive, so the text is not matched yet.
                if (close == std::string::npos || close >= at + static_cast<size_t>(p.maxLength)) continue;
                argument = 0;
                bool digits = true;
                for (size_t k = end + 1; k < close; ++k) {
                    if (text[k] < '0' || text[k] > '9') {
                        digits = false;
                        break;
                    }
                    argument = argument * 10 + (text[k] - '0');
                }
                if (!digits) continue;
                // The cut takes in the closing parenthesis, but matches are still ranked by the
                // end of the word, so a long argument does not put a response behind.
                cut = close + 1;
            }
            // Of equal ends the later pattern wins.
            if (!found || end <= bestEnd) {
                found = TRUE;
                bestEnd = end;
                *pIndex = static_cast<int>(i);
                *pArgument = argument;
                *pCut = cut;
            }
            break;
        }
    }
    return found;
}
