// Stand-ins for the three configuration services, for the tests of the configuration manager.
//
// The library kelptest_fakeconfigservices registers one coclass per service under the services'
// real CLSIDs and ProgIDs ("unitsetup.ConfigService", "probesetup.ConfigService",
// "bussetup.ConfigService"). Everything a fake does is driven by files in the device folder, so it
// behaves the same in the test process as inside the manager's host program:
//
//   \S-Flash\FakeConfigServices\<service>.xml   a "Config" document whose NodeConfig elements are
//                                               the service's nodes, read by Init (none when the
//                                               file is missing); FlashConfiguration writes the
//                                               nodes back to it
//   \S-Flash\FakeConfigServices\script.txt      what to do differently, one rule per line:
//       <service> create fail                                 creation of the service fails
//       <service> Init <code>                                 Init answers code
//       <service> GetNumberOfNodes <code>
//       <service> UnlockNode <node> <code>
//       <service> SetPropertyValue <node> <cc> <pc> <p> <code>   that property refuses every value
//       <service> SetInstanceCount <node> <cc> <pc> <code>
//       <service> FlashConfiguration <node> <code>
//       <service> GetNodeConfigObject <node> <code> [noobject]  answered with the code (and with
//                                                             the node unless noobject)
//       <service> block <method> <entered event> <release event>
//           the method sets the named event <entered> and then waits (at most 10 s) for <release>
//   \S-Flash\FakeConfigServices\calls.txt       every call appends one line:
//       "<service> <method> [<node>] [arguments...]"; a value is written as its text.
//
// <service> is the short name: unitsetup, probesetup or bussetup. Without rules a fake behaves as
// the services do: SetPropertyValue checks node, property, instance and VARIANT type (-210, -211,
// -212, -214) and changes its node, SetInstanceCount resizes the category (-210, -215, -216, -217),
// UnlockNode and FlashConfiguration answer 0.
#pragma once

inline constexpr const char* kFakeConfigServicesLibrary = "\\Windows\\kelptest_fakeconfigservices.dll";
inline constexpr const char* kFakeConfigServicesFolder = "\\S-Flash\\FakeConfigServices";
inline constexpr const char* kFakeConfigServicesScript = "\\S-Flash\\FakeConfigServices\\script.txt";
inline constexpr const char* kFakeConfigServicesCalls = "\\S-Flash\\FakeConfigServices\\calls.txt";
