// Arbitrary bytes as a hardware layout document and as the archive forms of the layout and of
// its parts. A document that was read writes a document that loads again; whatever loads
// archives to bytes that load back to the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/VarClass.h"
#include "platform/types/archive.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlLayout.h"
#include "xmlmodel/XmlLayoutInputParameters.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

template <class T>
std::vector<BYTE> Archive(T& object) {
    CArchive ar;
    object.Serialize(ar);
    return ar.GetBuffer();
}

// Loads an archive completely into a fresh object and returns that object's archive.
template <class T>
std::vector<BYTE> Reload(const std::vector<BYTE>& bytes) {
    T loaded;
    try {
        CArchive in(bytes.data(), bytes.size());
        loaded.Serialize(in);
        if (!in.IsAtEnd()) __builtin_trap();
    } catch (...) {
        __builtin_trap();
    }
    return Archive(loaded);
}

// The object's archive loads. Loading may drop what a list does not keep from an archive (a
// second part of the same Descr); after that one step the archive form is stable.
template <class T>
void CheckArchive(T& object) {
    const std::vector<BYTE> once = Reload<T>(Archive(object));
    if (Reload<T>(once) != once) __builtin_trap();
}

// The object's document loads again.
template <class T>
void CheckDocument(T& object) {
    CByteBuffer out;
    object.Write(out, 0, 0);
    T again;
    CXmlSaxHandler handler;
    if (!handler.Parse(&again, out.GetData(), static_cast<size_t>(out.GetLength()))) __builtin_trap();
}

template <class T>
void FromXml(const uint8_t* data, size_t size) {
    T root;
    CXmlSaxHandler handler;
    handler.Parse(&root, data, size);
    CheckDocument(root);
    CheckArchive(root);
}

template <class T>
void FromArchive(const uint8_t* data, size_t size) {
    if (size == 0) return;
    VARIANT v;
    VariantInit(&v);
    if (!varclass_detail::BytesToVariant(data, size, &v)) return;
    T object;
    const BOOL loaded = RetrieveVARClass(&object, &v);
    VariantClear(&v);
    // A partly loaded object is still usable; a fully loaded one keeps its archive form. (Its
    // document is written but not read again: an archive may name a text leaf with any name
    // the element base takes, and not every such name is one the reader takes.)
    CByteBuffer out;
    object.Write(out, 0, 0);
    if (loaded) CheckArchive(object);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    FromXml<CXmlLayout>(data, size);
    FromXml<CXmlInputParameters>(data, size);

    FromArchive<CXmlLayout>(data, size);
    FromArchive<CXmlLayoutHardware>(data, size);
    FromArchive<CXmlLayoutInstrument>(data, size);
    FromArchive<CXmlLayoutSerial>(data, size);
    FromArchive<CXmlLayoutSensorGroupDef>(data, size);
    FromArchive<CXmlLayoutCommunication>(data, size);
    FromArchive<CXmlLayoutComPorts>(data, size);
    FromArchive<CXmlLayoutInstrumentPart>(data, size);
    FromArchive<CXmlInputParameters>(data, size);
    return 0;
}
