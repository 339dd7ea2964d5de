// The sensor information: "SensorInformation" with one "SensorInfo" per installed sensor and the
// "SensorDependencies" that say which sensors depend on which.
//
// CXmlSensorInfo is also the base of every sensor object of the sensor services (a sensor is its
// own SensorInfo element), and a data record writes the same objects in the shorter "SensorData"
// form (WriteSensorData).
#pragma once

#include <unordered_map>

#include "platform/types/archive.h"
#include "platform/types/cstring.h"
#include "platform/runtime/oleauto.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlElement.h"
#include "xmlmodel/XmlLayoutInputParameters.h"
#include "xmlmodel/XmlVersion.h"

// "ServiceInfo": four text members "ProductionDate", "LastService", "LastCalibration",
// "CalibrationInterval". Only the members with a text are written; with none it is
// "<ServiceInfo />". Archive: version word 1, each member's name and text.
class CXmlServiceInfo : public CXmlStructElement {
public:
    CXmlServiceInfo();
    ~CXmlServiceInfo() override;

    CString GetProductionDate() const { return m_ProductionDate.GetValue(); }
    void SetProductionDate(const CString& text) { m_ProductionDate.SetValue(text); }
    CString GetLastService() const { return m_LastService.GetValue(); }
    void SetLastService(const CString& text) { m_LastService.SetValue(text); }
    CString GetLastCalibration() const { return m_LastCalibration.GetValue(); }
    void SetLastCalibration(const CString& text) { m_LastCalibration.SetValue(text); }
    CString GetCalibrationInterval() const { return m_CalibrationInterval.GetValue(); }
    void SetCalibrationInterval(const CString& text) { m_CalibrationInterval.SetValue(text); }

    int GetContentType() const override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

protected:
    CXmlElement m_ProductionDate;
    CXmlElement m_LastService;
    CXmlElement m_LastCalibration;
    CXmlElement m_CalibrationInterval;
};

// "SensorInfo": one sensor.
//
// Members in order: "ProcessingTime" (integer, ms), "StatusCode" (integer), "TimeOffset" (double),
// "Parameters", "VersionInformation", "ServiceInfo", "InputParameters"; read from the child tags of
// the same names.
//
// Attributes: ID; unless short form: Descr, ProdNo, ProdName, SerialNo (each when not empty),
// ProtocolVer="6" (always 6, whatever text was read), GeoPosition and VerticalPosition (when not
// empty), NodeTypeID (when 0 or more), IsVirtual="true" (when TRUE). Read: ID, Descr, ProdName,
// ProdNo, SerialNo, ProtocolVer, GeoPosition, VerticalPosition, NodeTypeID (integer), IsVirtual
// (TRUE exactly for "true").
//
// Written three ways: Write (all seven members, as a struct element), WriteSensorInfo (the form of
// the sensor-information document: declarations only) and WriteSensorData (the form of a data
// record: status, time offset and parameter values).
//
// Archive: ID, Descr, ProdNo, ProdName, SerialNo, IsVirtual, GeoPosition, VerticalPosition,
// NodeTypeID, setting A, setting B, ProtocolVer, hasTimeOffset, setting C, setting D, then version
// word 1 and the seven members in order.
class CXmlSensorInfo : public CXmlStructElement {
public:
    // The smallest archive form: eight empty texts, seven 32-bit fields, the version word,
    // ProcessingTime, StatusCode, TimeOffset, an empty parameter list, empty version information
    // (version word and count), the service information (version word and four members of two
    // texts) and empty input parameters.
    static constexpr size_t kMinArchiveBytes = 8 + 7 * 4 + 4 + 4 + 4 + 8 + 4 + 8 + (4 + 8) + 4;

    // Empty texts, NodeTypeID -1, not virtual.
    CXmlSensorInfo();
    CXmlSensorInfo(const CString& id, const CString& descr, const CString& prodName, const CString& prodNo,
                   const CString& serialNo, const CString& geoPosition, const CString& verticalPosition,
                   LONG nodeTypeID, BOOL isVirtual);
    ~CXmlSensorInfo() override;

    CString GetAttributes(BOOL shortForm) const override;
    BOOL ParseAttribute(const CString& name, const CString& value) override;
    void Serialize(CArchive& ar) override;

    // The sensor-information form: "<SensorInfo attributes>", ProcessingTime, the parameter
    // declarations (when there are any; flags get XML_WRITE_STRUCTURE_ONLY,
    // XML_WRITE_OMIT_ZERO_STATUS and XML_WRITE_NO_CELLS), ServiceInfo, VersionInformation,
    // InputParameters, "</SensorInfo>". Returns the bytes appended.
    int WriteSensorInfo(CByteBuffer& out, int flags, int indent);
    // The data-record form: "<SensorData attributes>", StatusCode (unless it is 0 and
    // XML_WRITE_OMIT_ZERO_STATUS is set), TimeOffset (when the sensor delivers one), the
    // parameters with the caller's flags, "</SensorData>". Returns the bytes appended.
    int WriteSensorData(CByteBuffer& out, int flags, int indent);

    const CString& GetID() const { return m_strID; }
    void SetID(const CString& text) { m_strID = text; }
    const CString& GetDescr() const { return m_strDescr; }
    void SetDescr(const CString& text) { m_strDescr = text; }
    const CString& GetProdNo() const { return m_strProdNo; }
    void SetProdNo(const CString& text) { m_strProdNo = text; }
    const CString& GetProdName() const { return m_strProdName; }
    void SetProdName(const CString& text) { m_strProdName = text; }
    const CString& GetSerialNo() const { return m_strSerialNo; }
    void SetSerialNo(const CString& text) { m_strSerialNo = text; }
    BOOL IsVirtual() const { return m_bIsVirtual; }
    void SetVirtual(BOOL value) { m_bIsVirtual = value ? TRUE : FALSE; }
    const CString& GetGeoPosition() const { return m_strGeoPosition; }
    void SetGeoPosition(const CString& text) { m_strGeoPosition = text; }
    const CString& GetVerticalPosition() const { return m_strVerticalPosition; }
    void SetVerticalPosition(const CString& text) { m_strVerticalPosition = text; }
    LONG GetNodeTypeID() const { return m_lNodeTypeID; }
    void SetNodeTypeID(LONG value) { m_lNodeTypeID = value; }
    // The text read from a document or an archive (the writer always writes 6).
    const CString& GetProtocolVer() const { return m_strProtocolVer; }
    // TRUE when the sensor delivers a time offset with its values.
    BOOL HasTimeOffset() const { return m_bHasTimeOffset; }
    void SetHasTimeOffset(BOOL value) { m_bHasTimeOffset = value ? TRUE : FALSE; }
    // Settings that travel with the archive for the sensor services (initially 0, 50000, 0, 0).
    LONG GetSettingA() const { return m_lSettingA; }
    void SetSettingA(LONG value) { m_lSettingA = value; }
    LONG GetSettingB() const { return m_lSettingB; }
    void SetSettingB(LONG value) { m_lSettingB = value; }
    LONG GetSettingC() const { return m_lSettingC; }
    void SetSettingC(LONG value) { m_lSettingC = value; }
    LONG GetSettingD() const { return m_lSettingD; }
    void SetSettingD(LONG value) { m_lSettingD = value; }

    LONG GetProcessingTime() const { return m_ProcessingTime.GetInt(); }
    void SetProcessingTime(LONG ms) { m_ProcessingTime.SetInt(ms); }
    LONG GetStatusCode() const { return m_StatusCode.GetInt(); }
    void SetStatusCode(LONG status) { m_StatusCode.SetInt(status); }
    double GetTimeOffset() const { return m_TimeOffset.GetDouble(); }
    void SetTimeOffset(double seconds) { m_TimeOffset.SetDouble(seconds); }

    CXmlParameters& GetParameters() { return m_Parameters; }
    const CXmlParameters& GetParameters() const { return m_Parameters; }
    CXmlVersionInformation& GetVersionInformation() { return m_VersionInformation; }
    const CXmlVersionInformation& GetVersionInformation() const { return m_VersionInformation; }
    CXmlServiceInfo& GetServiceInfo() { return m_ServiceInfo; }
    const CXmlServiceInfo& GetServiceInfo() const { return m_ServiceInfo; }
    CXmlInputParameters& GetInputParameters() { return m_InputParameters; }
    const CXmlInputParameters& GetInputParameters() const { return m_InputParameters; }

protected:
    CXmlElementInt m_ProcessingTime;
    CXmlElementInt m_StatusCode;
    CXmlElementDouble m_TimeOffset;
    CXmlParameters m_Parameters;
    CXmlVersionInformation m_VersionInformation;
    CXmlServiceInfo m_ServiceInfo;
    CXmlInputParameters m_InputParameters;

    CString m_strID;
    CString m_strDescr;
    CString m_strProdNo;
    CString m_strProdName;
    CString m_strSerialNo;
    BOOL m_bIsVirtual;
    CString m_strGeoPosition;
    CString m_strVerticalPosition;
    LONG m_lNodeTypeID;
    LONG m_lSettingA = 0;
    BOOL m_bHasTimeOffset = FALSE;
    LONG m_lSettingB = 50000;
    CString m_strProtocolVer;
    LONG m_lSettingC = 0;
    LONG m_lSettingD = 0;

private:
    void RegisterMembers();
};

// "Sensors" of a dependency: "SensorID" children holding sensor IDs, owned by the list.
// Archive: version word 1, the count, each sensor ID text.
class CXmlDependencySensors : public CXmlElement {
public:
    CXmlDependencySensors();
    ~CXmlDependencySensors() override;

    // Appends a "SensorID" element with that text; its index.
    int AddSensorID(const CString& sensorID);
    // The text of the entry at index; empty out of range.
    CString GetSensorID(int index) const;
    int GetSensorIDCount() const { return GetChildCount(); }

    int GetContentType() const override;
    void Serialize(CArchive& ar) override;
};

// "SensorDependency": a group of sensors that depend on each other. Attribute ID (no short form,
// nothing is read); members "Descr" (text) and "Sensors".
// Archive: version word 1, ID, then version word 1, the Descr element's name and text, Sensors.
class CXmlSensorDependency : public CXmlStructElement {
public:
    CXmlSensorDependency(const CString& id = CString(), const CString& descr = CString());
    ~CXmlSensorDependency() override;

    const CString& GetID() const { return m_strID; }
    CString GetDescr() const { return m_Descr.GetValue(); }
    void SetDescr(const CString& text) { m_Descr.SetValue(text); }
    CXmlDependencySensors& GetSensors() { return m_Sensors; }
    const CXmlDependencySensors& GetSensors() const { return m_Sensors; }

    CString GetAttributes(BOOL shortForm) const override;
    void Serialize(CArchive& ar) override;

protected:
    CXmlElement m_Descr;
    CXmlDependencySensors m_Sensors;

private:
    CString m_strID;
};

// "SensorDependencies": the dependency groups, owned by the list, keyed by ID.
// Archive: version word 1, the count, each dependency.
class CXmlSensorDependencies : public CXmlElement {
public:
    CXmlSensorDependencies();
    ~CXmlSensorDependencies() override;

    // Takes the dependency (the list owns it from then on) and returns its index; -1 (and the caller
    // keeps it) for NULL or an ID already present.
    int AddSensorDependency(CXmlSensorDependency* dependency);
    CXmlSensorDependency* GetSensorDependency(int index) const;
    int GetSensorDependencyCount() const { return GetChildCount(); }
    // By ID; NULL when absent.
    CXmlSensorDependency* FindSensorDependency(const CString& id) const;

    BOOL RemoveChildren(int start, int count) override;
    void RemoveAllChildren() override;
    int GetContentType() const override;
    void Serialize(CArchive& ar) override;

private:
    std::unordered_map<CString, CXmlSensorDependency*> m_mapDependencies;
};

// "SensorInformation": every installed sensor (its SensorInfo children, owned and keyed by sensor
// ID) and the dependency groups.
//
// Attribute Time="YYYY-MM-DDTHH:MM:SSZ", the document's date and time, taken from the device's UTC
// clock at construction. Written: each sensor in the SensorInfo form (status codes of 0 left out,
// columns without cells), then the dependencies.
//
// Archive: the time as a 32-bit status (0 = valid) and the OLE automation date, the sensor count,
// each sensor, the dependencies. Loading replaces the sensors.
class CXmlSensorInformation : public CXmlElement {
public:
    // Status of the document's date and time.
    enum : LONG { TIME_VALID = 0, TIME_INVALID = 1 };

    CXmlSensorInformation();
    ~CXmlSensorInformation() override;

    // Takes the sensor (the document owns it from then on) and returns its index; -1 (and the
    // caller keeps it) for NULL or a sensor ID already present.
    int AddSensorInfo(CXmlSensorInfo* sensor);
    CXmlSensorInfo* GetSensorInfo(int index) const;
    int GetSensorInfoCount() const { return GetChildCount(); }
    // By sensor ID; NULL when absent.
    CXmlSensorInfo* FindSensorInfo(const CString& sensorID) const;

    CXmlSensorDependencies& GetSensorDependencies() { return m_Dependencies; }
    const CXmlSensorDependencies& GetSensorDependencies() const { return m_Dependencies; }

    // The document's date and time (OLE automation date) and its status.
    DATE GetTime() const { return m_dtTime; }
    LONG GetTimeStatus() const { return m_lTimeStatus; }
    void SetTime(const CSystemTime& time);

    CString GetAttributes(BOOL shortForm) const override;
    BOOL RemoveChildren(int start, int count) override;
    void RemoveAllChildren() override;
    // The sensors and dependencies; an empty-element tag when there are none.
    int GetContentType() const override;
    void Serialize(CArchive& ar) override;
    int WriteChildren(CByteBuffer& out, int flags, int indent) override;

protected:
    CXmlSensorDependencies m_Dependencies;

private:
    std::unordered_map<CString, CXmlSensorInfo*> m_mapSensors;
    DATE m_dtTime = 0.0;
    LONG m_lTimeStatus = TIME_INVALID;
};
