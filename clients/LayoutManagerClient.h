// The client of the layout manager (ILayoutManager): reads or replaces the whole layout document,
// reads one part of it (hardware, instrument, one instrument part, serial ports, the sensor groups
// "QD40KM73", "Analog" and "Digital", communication), exports the layout into a file, reads the
// instrument's identification and ID text, and asks about the GPS source.
//
// The getters of a layout part answer -6 (with a "VARClass" line) when the manager answered 0 but
// its document could not be unpacked, and SetLayoutObject answers -6 without calling the manager
// when the document cannot be packed: a caller never works on a document it did not get.
#pragma once

#include "clients/ComponentClient.h"
#include "interfaces/ILayoutManager.h"

class CXmlLayout;
class CXmlLayoutHardware;
class CXmlLayoutInstrument;
class CXmlLayoutInstrumentPart;
class CXmlLayoutSerial;
class CXmlLayoutSensorGroupDef;
class CXmlLayoutCommunication;

class CLayoutManagerClient : public CComInterfacePtr<ILayoutManager>, public CComponentClient {
public:
    explicit CLayoutManagerClient(CString strComponentName);
    ~CLayoutManagerClient() override;

    BOOL Create(BOOL bLocalServer, HANDLE hErrorLog) override;
    LONG GetComponentStatus(CComComponentStatus* pComponentStatus) override;
    LONG RecoverFromSleep() override;

    LONG Init();
    LONG GetLayoutObject(CXmlLayout* pLayout);
    LONG SetLayoutObject(CXmlLayout* pLayout);
    LONG GetHardwareLayout(CXmlLayoutHardware* pHardwareLayout);
    LONG GetInstrumentLayout(CXmlLayoutInstrument* pInstrumentLayout);
    // The three texts change only on success.
    LONG GetInstrumentIdentification(CString& strProductNumber, CString& strSerialNumber, CString& strProductName);
    // "<product number>-<serial number>", emptied when the identification cannot be had.
    LONG GetInstrumentID(CString& strInstrumentID);
    LONG GetInstrumentPartLayout(CString strDescrID, CXmlLayoutInstrumentPart* pInstrumentPartLayout);
    LONG GetSerialLayout(CXmlLayoutSerial* pSerialLayout);
    LONG GetQD40KM73Layout(CXmlLayoutSensorGroupDef* pQD40KM73Layout);
    LONG GetAnalogLayout(CXmlLayoutSensorGroupDef* pAnalogLayout);
    LONG GetDigitalLayout(CXmlLayoutSensorGroupDef* pDigitalLayout);
    LONG GetCommunicationLayout(CXmlLayoutCommunication* pCommunicationLayout);
    // The second argument is not passed on: the manager takes the file name alone.
    LONG ExportLayout(CString strFileName, LONG lUnused);
    // *pbInstalled is written whatever the outcome (FALSE unless the manager said otherwise).
    LONG IsGPSInstalled(BOOL* pbInstalled);
    // Both texts are written whatever the outcome (empty when the manager set none).
    LONG GetSelGpsSensor(LONG lSelectedIdx, CString& strSensorID, CString& strSensorName);

protected:
    CErrorLog m_ErrorLog;
};
