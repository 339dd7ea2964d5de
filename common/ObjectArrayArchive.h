// Archive forms of owned object arrays: LONG count, then each object's form in array order.
#pragma once

#include <memory>
#include <vector>

#include "platform/types/archive.h"
#include "platform/types/wintypes.h"

// Stores the count and each object; an absent (NULL) object is stored as a freshly constructed
// one, so that the count and the positions of the others stay right.
template <class T>
void StoreObjectArray(CArchive& ar, const std::vector<std::unique_ptr<T>>& items)
{
    ar << static_cast<LONG>(items.size());
    for (const auto& item : items) {
        if (item) {
            item->Serialize(ar);
        } else {
            T fresh;
            fresh.Serialize(ar);
        }
    }
}

// Empties items, then reads the count and creates, loads and appends each object. minItemBytes is
// the smallest form of one object: a count that cannot fit in the rest of the archive is refused
// before anything is created.
template <class T>
void LoadObjectArray(CArchive& ar, std::vector<std::unique_ptr<T>>& items, size_t minItemBytes)
{
    items.clear();
    LONG count = 0;
    ar >> count;
    ar.CheckCount(count, minItemBytes);
    for (LONG i = 0; i < count; ++i) {
        auto item = std::make_unique<T>();
        item->Serialize(ar);
        items.push_back(std::move(item));
    }
}

// The form of a list object: a version word 1 (read and ignored on loading), then the array.
template <class T>
void SerializeVersionedObjectArray(CArchive& ar, std::vector<std::unique_ptr<T>>& items, size_t minItemBytes)
{
    if (ar.IsStoring()) {
        ar << static_cast<LONG>(1);
        StoreObjectArray(ar, items);
    } else {
        LONG version = 0;
        ar >> version;
        LoadObjectArray(ar, items, minItemBytes);
    }
}
