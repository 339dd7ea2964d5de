// The NMEA sentence output (data protocol 30): the last record of a recording group as NMEA 0183
// sentences of the talker WI (weather instrument): water current layers (CUR), depth (DPT), water
// temperature (MTW), wind direction and speed (MWD), wind speed and angle (MWV), transducer
// measurements (XDR) and one proprietary sentence. Each sentence is an object of its own with its
// own enabled switch, mappings and copy of the record's values; the format owns them and sends
// the sentences in that order.
#pragma once

#include <memory>
#include <vector>

#include "components/modem/formats/ModemFormatNmeaBase.h"

// The base of the sentence objects: no storage client (only the format fetches records) and no
// text of their own through GetDataString.
class CNmeaSentenceBase : public CModemFormatNmeaBase {
public:
    CNmeaSentenceBase() = default;
    ~CNmeaSentenceBase() override;
    // Sentences are reached only through the format: always FALSE.
    BOOL GetDataString(int nGroup, CString& strText) override;

protected:
    // Discards the mappings and clears the enabled switch (a configuration that fails part-way
    // never leaves the sentence switched on from before).
    void StartConfig();
    // Reads "<name> Sentence Enabled" of "Data Output" into the enabled switch.
    BOOL ReadEnabled(CNodeConfigReader* pConfig, const char* sentenceName);
};

// One layer of the CUR sentence: its index, depth, speed and direction.
class CNmeaCurLayer : public CNmeaSentenceBase {
public:
    explicit CNmeaCurLayer(LONG lLayerIndex);
    ~CNmeaCurLayer() override;
    // "Current Depth", "Current Speed" and "Current Direction" of the layer's instance of "Water
    // Current Layers (CUR)"; TRUE when the depth was read.
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    // Only the layer part of a CUR sentence (no framing); FALSE when the layer has no data.
    BOOL BuildSentence(CString& strText) override;

    LONG GetLayerIndex() const { return m_lLayerIndex; }

private:
    LONG m_lLayerIndex;
    float m_fCurrentDepth = 0.0f;
    CMappedParameter* m_pCurrentSpeed = nullptr;
    CMappedParameter* m_pCurrentDirection = nullptr;
};

class CNmeaSentenceCur : public CNmeaSentenceBase {
public:
    CNmeaSentenceCur();
    ~CNmeaSentenceCur() override;
    void ClearValues() override;
    BOOL SetDataValues(CGroupDataValues* pRecord) override;
    // Builds one layer per instance of "Water Current Layers (CUR)" anew.
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    BOOL SetMappedParametersMetaData(CXmlSensorInformation* pSensorInfo) override;
    // One WICUR sentence per layer with data; FALSE when none has or the speed reference is not
    // 0, 1 or 2.
    BOOL BuildSentence(CString& strText) override;

    int GetLayerCount() const { return static_cast<int>(m_Layers.size()); }

private:
    float m_fReferenceDepth = 0.0f;
    LONG m_lHeadingReference = 0;
    LONG m_lSpeedReference = 0;
    CMappedParameter* m_pHeading = nullptr;
    std::vector<std::unique_ptr<CNmeaCurLayer>> m_Layers;
};

class CNmeaSentenceDpt : public CNmeaSentenceBase {
public:
    CNmeaSentenceDpt();
    ~CNmeaSentenceDpt() override;
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    BOOL BuildSentence(CString& strText) override;

private:
    CMappedParameter* m_pDepth = nullptr;
    float m_fOffsetFromTransducer = 0.0f;
    float m_fMaximumRange = 1000.0f;
};

class CNmeaSentenceMtw : public CNmeaSentenceBase {
public:
    CNmeaSentenceMtw();
    ~CNmeaSentenceMtw() override;
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    BOOL BuildSentence(CString& strText) override;

private:
    CMappedParameter* m_pWaterTemperature = nullptr;
};

class CNmeaSentenceMwd : public CNmeaSentenceBase {
public:
    CNmeaSentenceMwd();
    ~CNmeaSentenceMwd() override;
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    BOOL BuildSentence(CString& strText) override;

private:
    CMappedParameter* m_pWindSpeed = nullptr;
    CMappedParameter* m_pWindDirection = nullptr;
    LONG m_lWindDirectionReference = 0;
    LONG m_lWindSpeedOutputUnit = 0;
};

class CNmeaSentenceMwv : public CNmeaSentenceBase {
public:
    CNmeaSentenceMwv();
    ~CNmeaSentenceMwv() override;
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    BOOL BuildSentence(CString& strText) override;

private:
    CMappedParameter* m_pWindSpeed = nullptr;
    CMappedParameter* m_pWindAngle = nullptr;
    LONG m_lWindSpeedOutputUnit = 0;
    LONG m_lWindReference = 0;
};

class CNmeaSentenceXdr : public CNmeaSentenceBase {
public:
    CNmeaSentenceXdr();
    ~CNmeaSentenceXdr() override;
    // The system voltage (system parameter 0) stays mapped across every configuration.
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    BOOL BuildSentence(CString& strText) override;

private:
    CMappedParameter* m_pTemperature = nullptr;
    CMappedParameter* m_pPressure = nullptr;
    CMappedParameter* m_pHumidity = nullptr;
    CMappedParameter* m_pSalinity = nullptr;
    CMappedParameter* m_pGeneric = nullptr;
    CMappedParameter* m_pSystemVoltage = nullptr;
    LONG m_lPressureOutputUnit = 0;
    BOOL m_bIncludeSystemVoltage = FALSE;
};

class CNmeaSentenceProprietary : public CNmeaSentenceBase {
public:
    CNmeaSentenceProprietary();
    ~CNmeaSentenceProprietary() override;
    // "Address Field", then the rows of "Proprietary Data Parameters" and "Proprietary System
    // Parameters"; a failure is logged and leaves nothing mapped.
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    // "P", the address, then per data parameter "," and per system parameter ",," with the value
    // text (empty for an unusable value). The text stays empty when no value had a text; TRUE
    // in any case.
    BOOL BuildSentence(CString& strText) override;

private:
    CString m_strAddressField = "XXX";
};

class CModemFormatNmea : public CModemFormatBase {
public:
    explicit CModemFormatNmea(CStorageManagerClient* pStorageClient);
    ~CModemFormatNmea() override;

    void ClearValues() override;
    // The record's time and number, then the values of every enabled sentence. FALSE for NULL or
    // when a sentence fails.
    BOOL SetDataValues(CGroupDataValues* pRecord) override;
    // The sentences of the group's last record, in order: TRUE when the record was fetched and
    // applied (the text may still be empty), FALSE with an empty text otherwise. No log line.
    BOOL GetDataString(int nGroup, CString& strText) override;
    // Configures every sentence; the format is enabled when one of them is. TRUE when every
    // sentence's configuration succeeded.
    BOOL SetConfig(CNodeConfigReader* pConfig) override;
    BOOL SetMappedParametersMetaData(CXmlSensorInformation* pSensorInfo) override;

    // The sentences of the values currently held (what GetDataString appends after fetching them).
    CString BuildSentences();

    // The sentence objects, in output order: CUR, DPT, MTW, MWD, MWV, XDR, proprietary.
    int GetSentenceCount() const { return static_cast<int>(m_Sentences.size()); }
    CNmeaSentenceBase* GetSentence(int index) const;

private:
    std::vector<std::unique_ptr<CNmeaSentenceBase>> m_Sentences;
};
