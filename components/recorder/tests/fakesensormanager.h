// A stand-in for the sensor manager, for the tests of the group recorder.
//
// The library kelptest_fakesensormanager registers a SensorManager under "probehub.SensorManager",
// the in-process ProgID that the sensor manager's host program probehubd serves as
// "probehubd.SensorManager", so the recorder reaches it as it reaches the real one. Everything it
// does is driven by files in the device folder:
//
//   \S-Flash\FakeSensorManager\setup.bin   the archive form of the CRecorderSetup that
//                                           GetGroupsSetupObject hands out (missing: -407)
//   \S-Flash\FakeSensorManager\script.txt  rules, one per line, the first match wins:
//       <method> <code>            every call of the method answers code
//       <method> <group> <code>    calls for that group answer code
//     (methods: StartRecordingSession, CollectMeasuredData, EndRecordingSession, GetGroupsSetupObject)
//   \S-Flash\FakeSensorManager\calls.txt   every call appends one line:
//       "StartRecordingSession <group> <interval %g> <ISO time with ms> <abort 0|1>"
//       "CollectMeasuredData <group> <ISO time with ms>"   "EndRecordingSession <group>"
//       "GetGroupsSetupObject"
#pragma once

inline constexpr const char* kFakeSensorManagerLibrary = "\\Windows\\kelptest_fakesensormanager.dll";
inline constexpr const char* kFakeSensorManagerFolder = "\\S-Flash\\FakeSensorManager";
inline constexpr const char* kFakeSensorManagerSetup = "\\S-Flash\\FakeSensorManager\\setup.bin";
inline constexpr const char* kFakeSensorManagerScript = "\\S-Flash\\FakeSensorManager\\script.txt";
inline constexpr const char* kFakeSensorManagerCalls = "\\S-Flash\\FakeSensorManager\\calls.txt";
