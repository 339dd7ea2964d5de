// The two readable text formats: one-line ASCII (data protocol 20), one line of TAB-separated
// fields for the PC collector program, and the SMS text (data protocol 60), a date line and one
// line per parameter, which also supplies the site description lines.
#pragma once

#include "components/modem/formats/ModemFormatBase.h"

class CModemFormatOneLine : public CModemFormatBase {
public:
    explicit CModemFormatOneLine(CStorageManagerClient* pStorageClient);
    ~CModemFormatOneLine() override;

    // The enabled device and record fields, then per parameter its status, name, value and unit
    // fields. A delimiter goes before every field but the first, whatever the fields hold, so that
    // the columns always match the exported collector description. No line end.
    BOOL GetDataString(int nGroup, CString& strText) override;
    BOOL SetConfig(CNodeConfigReader* pConfig) override;

    // The line of the values currently held (what GetDataString appends after fetching them).
    CString BuildLine() const;

protected:
    CString m_strDelimiter;
};

class CModemFormatSiteText : public CModemFormatBase {
public:
    explicit CModemFormatSiteText(CStorageManagerClient* pStorageClient);
    ~CModemFormatSiteText() override;

    BOOL GetDataString(int nGroup, CString& strText) override;
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    // "Owner: ", "Location: ", "Geographic Position: ", "Vertical Position: ", "Reference: " lines
    // for the texts that are not empty.
    CString GetSiteInfoText() override;

    CString BuildText() const;
    // A value text reformatted with decimals 0 to 7 (read as a 32-bit float); other counts keep it.
    static CString FormatDecimals(const CString& valueText, LONG decimals);

protected:
    CString m_strDelimiter;
};
