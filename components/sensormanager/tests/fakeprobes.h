// Stand-ins for the five sensor services and the storage manager, for the tests of the sensor
// manager.
//
// The library kelptest_fakeprobes registers one coclass per sensor service under the services'
// real ProgIDs ("busprobe.SensorService", "lineprobe.SensorService", "pulseprobe.SensorService",
// "voltprobe.SensorService", "switchprobe.SensorService") and a storage manager under
// "recvault.StorageManager", the in-process ProgID that the storage manager's host program recvaultd
// serves as "recvaultd.StorageManager". Everything a fake does is driven by files in the device
// folder, so a fake behaves the same in the test process, inside probehubd and inside recvaultd:
//
//   \S-Flash\FakeProbes\<service>.txt   the service's sensors, read by Init, one per line:
//       <sensor ID> [key=value ...]
//     keys: types=R8,R4,I4   the parameters' types (parameter k has ID k and Descr "P<k>"; default
//                            "R8,R8"); names=a|b  Descr texts instead of "P<k>" ("_" for a blank)
//           dep=<ID> depdescr=<text>   the dependency ID and its description
//           ptime=<ms>       the processing time
//           ready=<ms>|never   ready that long after GetMeasuredParametersAsync (default 0)
//           readycode=<code> IsMeasurementReady answers code
//           waitcode=<code>  WaitForMeasuredParameters answers code
//           status=<n>       the sensor status of the values
//           errorrecord=1    the values are an error record: status 6, every parameter 0 of its
//                            type with parameter status 68
//           asynccode=<code> GetMeasuredParametersAsync answers code
//           errors=<n> resets=<n>   GetSensorErrorStatus
//           infofail=1       GetSensorInfoObject fails with -120
//           input=<input ID>:<source sensor>:<source parameter>   an input parameter
//   \S-Flash\FakeProbes\script.txt      rules, one per line:
//       <service> create fail | <service> Init <code> | <service> GetNumberOfSensors <code>
//       <service> status <ok> <value> <ISO time with ms> | <service> RecoverFromSleep <code>
//       storage InitiateStorageSession <code> | storage DeliverRecord <code>
//       storage EndStorageSession <code>
//   \S-Flash\FakeProbes\calls.txt       every call appends one line:
//       "<service> <method> [<sensor ID>] [arguments]"; the storage manager writes
//       "storage InitiateStorageSession <group> <store> <hex of the document's archive>",
//       "storage DeliverRecord <group> <hex of the record's archive>", "storage EndStorageSession <group>".
//
// <service> is the short name: busprobe, lineprobe, pulseprobe, voltprobe or switchprobe. Parameter
// k of a measured record holds <number of values the sensor handed out> + k / 10.
#pragma once

inline constexpr const char* kFakeProbesLibrary = "\\Windows\\kelptest_fakeprobes.dll";
inline constexpr const char* kFakeProbesFolder = "\\S-Flash\\FakeProbes";
inline constexpr const char* kFakeProbesScript = "\\S-Flash\\FakeProbes\\script.txt";
inline constexpr const char* kFakeProbesCalls = "\\S-Flash\\FakeProbes\\calls.txt";
