// CSensorsConfigImplement: the installed-sensors configuration service ("probesetup"), one
// configuration node per sensor of the instrument's hardware layout. Init fetches the hardware
// layout from the layout manager's host program, reads the channel-defaults document and builds,
// in this order (the node index): the serial sensors, the sensors of the QD40/KM73 pulse-format
// group, the analog sensors, the digital sensors, each in layout order; then it loads every
// node's stored values. A second Init is refused with -9 (the first one's nodes stay).
#pragma once

#include "clients/LayoutManagerClient.h"
#include "configservices/base/ConfigServiceBase.h"
#include "configservices/probesetup/ChannelDefaults.h"
#include "xmlmodel/XmlLayout.h"

// Where the system image keeps the channel defaults of the pulse-format sensors.
inline constexpr const char* kChannelDefaultsPath = "\\Windows\\QD40KM73ChannelDefaults.xml";

class CSensorsConfigImplement : public CConfigServiceBase {
public:
    CSensorsConfigImplement();
    ~CSensorsConfigImplement() override;

    // 0, or -12 when a storage folder could not be made (the nodes are built all the same); -7
    // when the layout manager cannot be reached, the layout manager's code (-8 for a failed call)
    // when it gives no layout: no node is built then; -9 for a second call.
    LONG Init() override;

    // Runs the node builders on a layout and the channel defaults (Init's steps after fetching).
    void BuildNodes(const CXmlLayoutHardware& layout, const CXmlDefaultChannelSettings& channelDefaults);

    // Reads and parses the channel-defaults file into the document. FALSE (logged, "Parser
    // error") when it cannot be read or is no well-formed channel-defaults document; the document
    // is then empty, so every channel keeps the fixed defaults.
    BOOL GetChannelDefaults(CXmlDefaultChannelSettings* pDocument, const CString& path);
    // Reads the whole file (UTF-8 text, at most kMaxChannelDefaultsBytes); FALSE when it cannot
    // be read or is larger.
    static BOOL ReadTextFile(const CString& path, CString& text);

    static constexpr size_t kMaxChannelDefaultsBytes = 4u * 1024u * 1024u;

private:
    BOOL m_bInitialised = FALSE;
    CLayoutManagerClient m_LayoutClient;
};
