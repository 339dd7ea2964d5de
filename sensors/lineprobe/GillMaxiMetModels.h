// The three Gill MaxiMet models of the serial sensor service, each with its table of fields
// (GillMaxiMetSensor.h has their shared behaviour):
// - CGillMaxiMet200Sensor ("GILL_MAXIMET_200_GPS"): wind, compass and tilt, optional GPS; polled
//   with "0", no receive window;
// - CGillMaxiMet500Sensor ("GILL_MAXIMET_500_GPS"): also temperature, humidity and pressure; polled
//   with "A", 10 s receive window;
// - CGillMaxiMet551Sensor ("GILL_MAXIMET_551"): as the 500 without GPS, with precipitation and
//   solar radiation; stays powered between measurements.
#pragma once

#include "sensors/lineprobe/GillMaxiMetSensor.h"

extern const SMaxiMetModel kGillMaxiMet200Model;
extern const SMaxiMetModel kGillMaxiMet500Model;
extern const SMaxiMetModel kGillMaxiMet551Model;

class CGillMaxiMet200Config : public CGillMaxiMetConfig {
public:
    CGillMaxiMet200Config() : CGillMaxiMetConfig(kGillMaxiMet200Model) {}
};
class CGillMaxiMet500Config : public CGillMaxiMetConfig {
public:
    CGillMaxiMet500Config() : CGillMaxiMetConfig(kGillMaxiMet500Model) {}
};
class CGillMaxiMet551Config : public CGillMaxiMetConfig {
public:
    CGillMaxiMet551Config() : CGillMaxiMetConfig(kGillMaxiMet551Model) {}
};

class CGillMaxiMet200Sensor : public CGillMaxiMetSensor {
public:
    CGillMaxiMet200Sensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                          CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
        : CGillMaxiMetSensor(kGillMaxiMet200Model, new CGillMaxiMet200Config(), pSerialLayout, pLayoutSensor,
                             pConfigManager, hErrorLog) {}
};

class CGillMaxiMet500Sensor : public CGillMaxiMetSensor {
public:
    CGillMaxiMet500Sensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                          CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
        : CGillMaxiMetSensor(kGillMaxiMet500Model, new CGillMaxiMet500Config(), pSerialLayout, pLayoutSensor,
                             pConfigManager, hErrorLog) {}
};

class CGillMaxiMet551Sensor : public CGillMaxiMetSensor {
public:
    CGillMaxiMet551Sensor(CXmlLayoutSerial* pSerialLayout, CXmlLayoutSerialSensor* pLayoutSensor,
                          CConfigManagerClient* pConfigManager, HANDLE hErrorLog)
        : CGillMaxiMetSensor(kGillMaxiMet551Model, new CGillMaxiMet551Config(), pSerialLayout, pLayoutSensor,
                             pConfigManager, hErrorLog) {}
};
