// The base of the formats that send NMEA 0183 / IEC 61162-1 sentences (the AIS binary broadcast
// messages and the NMEA output): one added operation that builds the finished sentences of the
// values held, the sentence framing, and the conversions of a mapped value into the unit a field
// expects, judged by the unit text of the parameter's description.
#pragma once

#include "components/modem/formats/ModemFormatBase.h"

class CModemFormatNmeaBase : public CModemFormatBase {
public:
    explicit CModemFormatNmeaBase(CStorageManagerClient* pStorageClient);
    CModemFormatNmeaBase();
    ~CModemFormatNmeaBase() override;

    // Writes the finished sentence text of the values currently held; FALSE when there is nothing
    // to send.
    virtual BOOL BuildSentence(CString& strText) = 0;

    // The start character ("$" when bNmea, else "!"), the body, "*", the XOR of the body's bytes
    // as two upper-case hex digits, CR LF.
    static CString WrapNmeaSentence(const CString& body, BOOL bNmea);
    // Status codes 0, 16, 17, 18, 81, 82 and 83.
    static BOOL IsUsableStatus(BYTE status);

    // Each conversion needs a mapped parameter with a usable status, a unit text and a numeric
    // value; the unit then decides (see the table in the .cpp). FALSE otherwise.
    static BOOL ConvertToSeconds(const CMappedParameter* p, double& out);
    static BOOL ConvertToPsu(const CMappedParameter* p, double& out);
    static BOOL ConvertToWattsPerSquareMetre(const CMappedParameter* p, double& out);
    static BOOL ConvertToMillimetres(const CMappedParameter* p, double& out);
    static BOOL ConvertToSiemensPerMetre(const CMappedParameter* p, double& out);
    static BOOL ConvertToDegrees(const CMappedParameter* p, double& out);
    static BOOL ConvertToCelsius(const CMappedParameter* p, double& out);
    static BOOL ConvertToKnots(const CMappedParameter* p, double& out);
    static BOOL ConvertToMetresPerSecond(const CMappedParameter* p, double& out);
    static BOOL ConvertToMetres(const CMappedParameter* p, double& out);
    static BOOL ConvertToNauticalMiles(const CMappedParameter* p, double& out);
    static BOOL ConvertToBar(const CMappedParameter* p, double& out);
    static BOOL ConvertToPascal(const CMappedParameter* p, double& out);
    static BOOL ConvertToPercent(const CMappedParameter* p, double& out);
};
