// Arbitrary bytes as a configuration document (loaded into a whole configuration, a single node and
// a property category) and as the archive form of a configuration, a node and a property.
// Whatever loads must write as well-formed XML that loads again, and must archive to a form that
// loads back into the same bytes.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "common/ByteBuffer.h"
#include "common/VarClass.h"
#include "platform/types/archive.h"
#include "platform/runtime/oleauto.h"
#include "xmlmodel/XmlConfig.h"
#include "xmlmodel/XmlSaxHandler.h"

namespace {

template <class T>
std::vector<BYTE> Store(T& object) {
    CArchive ar;
    object.Serialize(ar);
    return ar.Detach();
}

template <class T>
std::vector<BYTE> Reload(const std::vector<BYTE>& bytes) {
    T object;
    try {
        CArchive in(bytes.data(), bytes.size());
        object.Serialize(in);
    } catch (...) {
        __builtin_trap();  // what was stored must load
    }
    return Store(object);
}

// The archive form of what was loaded reads back and, after one round (values whose type the
// archive form does not carry come back empty), stores to the same bytes again.
template <class T>
void CheckArchive(T& object) {
    const std::vector<BYTE> second = Reload<T>(Store(object));
    if (Reload<T>(second) != second) __builtin_trap();
}

template <class T>
void ExerciseText(const uint8_t* data, size_t size) {
    T root;
    CXmlSaxHandler handler;
    handler.Parse(&root, data, size);
    CByteBuffer out;
    root.Write(out, 15 << XML_WRITE_ACCESS_SHIFT, 0);
    // (A property category with nothing readable writes nothing at all.)
    T again;
    if (out.GetLength() > 0 && !handler.Parse(&again, out.GetData(), static_cast<size_t>(out.GetLength())))
        __builtin_trap();
    CByteBuffer more;
    root.Write(more, XML_WRITE_STRUCTURE_ONLY | XML_WRITE_SHORT_ATTRIBUTES | (2 << XML_WRITE_ACCESS_SHIFT), 1);
    CheckArchive(root);
}

template <class T>
void ExerciseArchive(const uint8_t* data, size_t size) {
    if (size == 0) return;
    VARIANT packed;
    VariantInit(&packed);
    if (!varclass_detail::BytesToVariant(data, size, &packed)) return;
    T loaded;
    const BOOL ok = RetrieveVARClass(&loaded, &packed);
    VariantClear(&packed);
    CByteBuffer out;
    loaded.Write(out, 15 << XML_WRITE_ACCESS_SHIFT, 0);
    if (ok) CheckArchive(loaded);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    ExerciseText<CXmlConfig>(data, size);
    ExerciseText<CXmlNodeConfig>(data, size);
    ExerciseText<CXmlPropertyCategory>(data, size);
    ExerciseArchive<CXmlConfig>(data, size);
    ExerciseArchive<CXmlNodeConfig>(data, size);
    ExerciseArchive<CXmlProperty>(data, size);
    return 0;
}
