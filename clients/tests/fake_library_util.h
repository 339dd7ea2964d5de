// What the wrapper tests share about their fake component libraries: the script object a library
// exports (found in the copy of the library that the component runtime loads), the object bytes a
// fake hands out, and bytes no value object loads from.
#pragma once

#include <dlfcn.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "common/VarClass.h"
#include "platform/runtime/comserver.h"
#include "platform/runtime/oleauto.h"

namespace fake_library {

// The script that the library's exported function `symbol` returns; throws when the library or the
// function cannot be found (every test of the suite depends on it).
template <class Script>
Script* LoadScript(const char* library, const char* symbol) {
    const std::string path = platform::ResolveComponentLibrary(library);
    void* lib = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (lib == nullptr) throw std::runtime_error(std::string("cannot load ") + library);
    using Fn = Script* (*)();
    auto fn = reinterpret_cast<Fn>(::dlsym(lib, symbol));
    Script* script = fn != nullptr ? fn() : nullptr;
    if (script == nullptr) throw std::runtime_error(std::string(library) + " has no " + symbol);
    return script;
}

// The object's VARClass bytes, as a component hands them out in a VARIANT (empty when it cannot
// be stored).
inline std::vector<BYTE> Packed(auto& object) {
    VARIANT v;
    VariantInit(&v);
    std::vector<BYTE> bytes;
    if (StoreVARClass(&object, &v)) {
        const BYTE* data = nullptr;
        size_t size = 0;
        if (varclass_detail::LockVariantBytes(&v, &data, &size)) {
            bytes.assign(data, data + size);
            varclass_detail::UnlockVariantBytes(&v);
        }
    }
    VariantClear(&v);
    return bytes;
}

// Bytes that no value object loads from: a count far beyond the data.
inline std::vector<BYTE> Garbage() { return {0x01, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0x7F, 0x01}; }

}  // namespace fake_library
