// A second client process for the marshalling tests. It works in the device folder named by
// $KELPSTREAM_DEVICE, reads one command per line on its standard input and answers each with one
// line on its standard output:
//
//   create [CLSID] creates the test host's object (by its ProgID), or that of the class CLSID
//                 ("{...}"), as a local server -> "hr <hex>"
//   set TEXT      SetState(TEXT) -> "hr <hex>"
//   get           GetState -> "state TEXT" (or "hr <hex>" on failure)
//   pid           GetProcessId -> "pid N" (or "hr <hex>")
//   meet N        Rendezvous(N) -> "meet <result>" (or "hr <hex>")
//   release       releases the object -> "released"
// It ends at the end of its input (releasing what it holds, as any program ending does).
#include <cstdio>
#include <cstring>
#include <iostream>
#include <string>

#include "interfaces/ITestComponent.h"

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

std::string Hex(HRESULT hr) {
    char buf[16];
    std::snprintf(buf, sizeof(buf), "%08X", static_cast<unsigned>(hr));
    return buf;
}

}  // namespace

int main() {
    CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    CComPtr<ITestComponent> object;
    std::string line;
    while (std::getline(std::cin, line)) {
        const std::string command = line.substr(0, line.find(' '));
        const std::string arg = line.size() > command.size() ? line.substr(command.size() + 1) : "";
        if (command == "create") {
            object.Release();
            CLSID clsid = CLSID_NULL;
            HRESULT hr = arg.empty() ? CLSIDFromProgID(kTestComponentHostProgId, &clsid)
                                     : (platform::GuidFromString(arg.c_str(), &clsid) ? S_OK : CO_E_CLASSSTRING);
            if (FAILED(hr)) {
                Say("hr " + Hex(hr));
                continue;
            }
            Say("hr " + Hex(object.CoCreateInstance(clsid, nullptr, CLSCTX_LOCAL_SERVER)));
        } else if (command == "release") {
            object.Release();
            Say("released");
        } else if (!object) {
            Say("hr " + Hex(E_POINTER));
        } else if (command == "set") {
            CComBSTR text(arg.c_str());
            Say("hr " + Hex(object->SetState(text)));
        } else if (command == "get") {
            CComBSTR text;
            HRESULT hr = object->GetState(&text);
            Say(SUCCEEDED(hr) ? "state " + std::string(text.ToCString().GetString()) : "hr " + Hex(hr));
        } else if (command == "pid") {
            LONG pid = 0;
            HRESULT hr = object->GetProcessId(&pid);
            Say(SUCCEEDED(hr) ? "pid " + std::to_string(pid) : "hr " + Hex(hr));
        } else if (command == "meet") {
            LONG result = -2;
            HRESULT hr = object->Rendezvous(std::stol(arg), &result);
            Say(SUCCEEDED(hr) ? "meet " + std::to_string(result) : "hr " + Hex(hr));
        } else {
            Say("unknown");
        }
    }
    object.Release();
    CoUninitialize();
    return 0;
}
