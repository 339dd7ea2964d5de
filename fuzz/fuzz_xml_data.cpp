// Arbitrary bytes as the data, sensor-information and version documents: parsed into every root
// that reads documents, and loaded as an archive into every root of these documents. Whatever
// loads is written under the writer flags (the text must be well-formed XML) and archived again
// (the archive must load again).
#include <cstddef>
#include <cstdint>
#include <exception>

#include "common/ByteBuffer.h"
#include "platform/types/archive.h"
#include "xmlmodel/XmlData.h"
#include "xmlmodel/XmlDataParameters.h"
#include "xmlmodel/XmlSaxHandler.h"
#include "xmlmodel/XmlSensorInformation.h"
#include "xmlmodel/XmlVersion.h"
#include "fuzz/FuzzXmlChecks.h"

namespace {

using fuzzxml::WriteChecked;

template <class T>
void ArchiveAgain(T& root) {
    CArchive ar;
    root.Serialize(ar);
    T again;
    try {
        CArchive in(ar.GetData(), ar.GetLength());
        again.Serialize(in);
    } catch (const std::exception&) {
        __builtin_trap();  // what was stored must load
    }
}

template <class T>
void ParseInto(const uint8_t* data, size_t size) {
    T root;
    CXmlSaxHandler handler;
    handler.Parse(&root, data, size);
    WriteChecked(root);
    ArchiveAgain(root);
}

template <class T>
void LoadInto(const uint8_t* data, size_t size) {
    T root;
    try {
        CArchive in(data, size);
        root.Serialize(in);
    } catch (const std::exception&) {
        return;  // refused; the partly loaded object is destroyed here
    }
    WriteChecked(root);
    ArchiveAgain(root);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ParseInto<CXmlParameters>(data, size);
    ParseInto<CXmlSensorInfo>(data, size);
    ParseInto<CXmlVersionInformation>(data, size);
    ParseInto<CXmlSensorInformation>(data, size);
    ParseInto<CXmlData>(data, size);
    ParseInto<CXmlDevice>(data, size);

    LoadInto<CXmlData>(data, size);
    LoadInto<CXmlSensorInformation>(data, size);
    LoadInto<CXmlSensorInfo>(data, size);
    LoadInto<CXmlParameters>(data, size);
    LoadInto<CXmlVersionInformation>(data, size);
    LoadInto<CXmlDevice>(data, size);
    LoadInto<CXmlProfile>(data, size);
    return 0;
}
