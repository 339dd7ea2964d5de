# The component host program (ComponentHost.cpp), built once per hosted component. Each build
# offers one coclass as a local server under "<program>.<coclass>" and hands out the one instance of
# the in-process component registered under INPROC.
#
# kelp_add_component_host(<program> COCLASS <name> INPROC <progid> INTERFACE <I>
#                         CLSID <guid> APPID <guid> TYPELIB <guid> [OLDER_FORM])
function(kelp_add_component_host program)
  cmake_parse_arguments(H "OLDER_FORM" "COCLASS;INPROC;INTERFACE;CLSID;APPID;TYPELIB" "" ${ARGN})
  string(TOUPPER "${program}" _upper)
  add_executable(${program} ${CMAKE_CURRENT_SOURCE_DIR}/ComponentHost.cpp)
  target_link_libraries(${program} PRIVATE kcommon kinterfaces)
  target_compile_definitions(${program} PRIVATE
    "KELP_HOST_PROGRAM=\"${program}\""
    "KELP_HOST_CLASS_TEXT=\"${H_COCLASS} Class\""
    "KELP_HOST_PROGID=\"${program}.${H_COCLASS}\""
    "KELP_HOST_CLSID=\"${H_CLSID}\""
    "KELP_HOST_APPID=\"${H_APPID}\""
    "KELP_HOST_TYPELIB=\"${H_TYPELIB}\""
    "KELP_HOST_TYPELIB_NAME=\"${_upper}Lib\""
    "KELP_HOST_INPROC_PROGID=\"${H_INPROC}\""
    "KELP_HOST_INTERFACE=${H_INTERFACE}"
    "KELP_HOST_INTERFACE_HEADER=\"interfaces/${H_INTERFACE}.h\""
    "KELP_HOST_OLDER_FORM=$<BOOL:${H_OLDER_FORM}>")
  set_property(GLOBAL APPEND PROPERTY KELP_COMPONENT_HOSTS ${program})
endfunction()

kelp_add_component_host(hostwatchd COCLASS SystemManager INPROC hostwatch.SystemManager INTERFACE ISystemManager
  CLSID {07423D56-CBB2-440B-B521-F73AF482E27F} APPID {37D6B2FB-65CA-4ACB-86C3-73C3808BBAAB}
  TYPELIB {4A8600AD-8B15-4E6B-AC51-283214097DEA})
kelp_add_component_host(clockkeeperd COCLASS TimeManager INPROC clockkeeper.TimeManager INTERFACE ITimeManager
  CLSID {E5173374-8DF3-418F-A640-3B97778D169D} APPID {AD1E3C94-A4F1-4381-9AD8-881EA313D336}
  TYPELIB {9BE2AC8B-CD38-4C34-89FD-D52161801662})
kelp_add_component_host(recvaultd COCLASS StorageManager INPROC recvault.StorageManager INTERFACE IStorageManager
  CLSID {88699003-BD2A-4BDC-BF12-1C598FE70929} APPID {1E4F0483-6D54-4D6D-BA99-EE901FC1FA19}
  TYPELIB {474DBD97-2B47-4894-A336-CE568551E06F})
kelp_add_component_host(probehubd COCLASS SensorManager INPROC probehub.SensorManager INTERFACE ISensorManager
  CLSID {9E0811AE-0703-4627-A6A8-9C75B8F49345} APPID {E755025D-C679-4C92-8CC7-EDDB35265BCB}
  TYPELIB {F5093AC5-647F-488D-95DA-E7CE6BC9510A} OLDER_FORM)
kelp_add_component_host(linkhubd COCLASS CommunicationServer INPROC linkhub.CommunicationServer
  INTERFACE ICommunicationServer
  CLSID {987B07EC-E32D-4554-89F8-DECA758ED42C} APPID {6350D554-39F7-4EA2-8D20-9318FB0C9770}
  TYPELIB {C64EBF34-8ABB-4D73-A322-B7F28CF9C964})
kelp_add_component_host(netcourierd COCLASS NetworkServiceManager INPROC netcourier.NetworkServiceManager
  INTERFACE INetworkServiceManager
  CLSID {6802E87A-2162-4E67-9B4B-C916C4386AA4} APPID {92556552-F902-434A-8A3D-89CBD143B0C4}
  TYPELIB {C50C3AA6-762F-4AE9-972A-B94CF8D8598A})

# The hosts of the local-server ProgIDs that the layout-manager, configuration-manager,
# group-recorder and modem-manager clients use: the same program with GUIDs of their own.
kelp_add_component_host(rigmapd COCLASS LayoutManager INPROC rigmap.LayoutManager INTERFACE ILayoutManager
  CLSID {D1F6260E-0BF2-4318-86CB-FDE7C26D23D3} APPID {70029378-C423-433F-A0B8-E79DB15EF37B}
  TYPELIB {1CB2F2E3-A592-45FB-9C6D-A0088EF74497})
kelp_add_component_host(setupkeeperd COCLASS ConfigManager INPROC setupkeeper.ConfigManager INTERFACE IConfigManager
  CLSID {5CAEE562-2D79-439D-A498-113D56E17CF3} APPID {7BF34F55-0907-40F2-8C49-B793FC601C48}
  TYPELIB {94008267-A459-4020-A3AB-0BA2996468DF})
kelp_add_component_host(cyclerund COCLASS GroupRecorder INPROC cyclerun.GroupRecorder INTERFACE IGroupRecorder
  CLSID {FAA484FF-8962-4813-89A2-557EBA9BD6E0} APPID {53C02FA5-3068-4E82-97A8-EC0292E1BA5D}
  TYPELIB {3FD3ED94-4528-4ECA-81AF-66681705673A})
kelp_add_component_host(dialcored COCLASS ModemManager INPROC dialcore.ModemManager INTERFACE IModemManager
  CLSID {FF082DC7-4957-4929-97CB-B27B154A4650} APPID {FBF00917-FD5A-41F5-9ED0-7C77D393FC84}
  TYPELIB {C298BF5D-A85D-4B89-80C0-7AC06B6A668A})

# Tests: the host programs for real, with a fake time-manager component registered under the
# time-manager host's in-process ProgID and a second client process.
kelp_add_test_suite(hosts_tests ${CMAKE_CURRENT_SOURCE_DIR}/tests kcommon kinterfaces)
if(TARGET hosts_tests)
  add_library(hoststest_timemanager SHARED ${CMAKE_CURRENT_SOURCE_DIR}/tests/fake_timemanager.cpp)
  target_link_libraries(hoststest_timemanager PRIVATE kinterfaces)
  add_executable(hoststest_client ${CMAKE_CURRENT_SOURCE_DIR}/tests/host_client.cpp)
  target_link_libraries(hoststest_client PRIVATE kinterfaces)
  get_property(_hosts GLOBAL PROPERTY KELP_COMPONENT_HOSTS)
  add_dependencies(hosts_tests hoststest_timemanager hoststest_client ${_hosts})
endif()
