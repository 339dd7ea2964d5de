#include "xmlmodel/XmlSaxHandler.h"

#include <expat.h>

#include <climits>
#include <cstring>
#include <memory>

namespace {

// Separates the namespace URI from the local name in the names expat reports. No XML name can
// contain it, so the local name is what follows its last occurrence.
constexpr XML_Char kNamespaceSeparator = '\n';

// The size of the pieces a long input is handed to expat in (its length argument is an int).
constexpr size_t kFeedChunk = size_t(1) << 30;

// The length of a zero-terminated text. Most names and attribute values are a few bytes long: they
// are measured in place, and only a longer text goes to the library call.
size_t TextLength(const char* text) {
    for (size_t i = 0; i < 16; ++i) {
        if (text[i] == '\0') return i;
    }
    return 16 + std::strlen(text + 16);
}

// The local name of a name expat reports, and its length. An element name of a namespace carries
// the whole namespace URI before the separator, so the separator is looked for from the end
// (strrchr reads many bytes at a time) and only the short local part is measured.
struct LocalNameView {
    const char* text;
    size_t length;
};

LocalNameView LocalName(const XML_Char* name) {
    const char* separator = std::strrchr(name, kNamespaceSeparator);
    const char* local = separator != nullptr ? separator + 1 : name;
    return {local, TextLength(local)};
}

// The same for a short name (an attribute's, which rarely has a namespace): the separator is
// looked for and the local part measured in one pass.
LocalNameView ShortLocalName(const XML_Char* name) {
    const char* local = name;
    const char* p = name;
    for (; *p != '\0'; ++p) {
        if (*p == kNamespaceSeparator) local = p + 1;
    }
    return {local, static_cast<size_t>(p - local)};
}

struct ParserDeleter {
    void operator()(XML_ParserStruct* parser) const { XML_ParserFree(parser); }
};

}  // namespace

// The reader's callbacks. Nothing may throw through expat: a failure inside the element tree
// (out of memory) stops the reader and the parse fails.
struct XmlSaxCallbacks {
    static void Stop(CXmlSaxHandler* h) {
        if (!h->m_bFailed) {
            h->m_bFailed = TRUE;
            XML_StopParser(static_cast<XML_Parser>(h->m_pParser), XML_FALSE);
        }
    }

    // The local name of the tag opened at depth, kept in that depth's slot until the tag closes: a
    // tag named as the sibling before it finds its name there already.
    static const CString& OpenTagName(CXmlSaxHandler* h, int depth, const LocalNameView& tag) {
        const size_t slotIndex = static_cast<size_t>(depth);
        if (h->m_openNames.size() <= slotIndex) h->m_openNames.resize(slotIndex + 1);
        CString& slot = h->m_openNames[slotIndex];
        std::string& text = slot.str();
        if (text.size() != tag.length || std::memcmp(text.data(), tag.text, tag.length) != 0)
            text.assign(tag.text, tag.length);
        return slot;
    }

    // The element an event goes to: from the root down, every element that would only pass the
    // event on to its active child is stepped over (see CXmlElement::m_bPassesEventsOn). *parent
    // is the last element stepped over, NULL when the root takes the event itself.
    static CXmlElement* EventTarget(CXmlSaxHandler* h, CXmlElement** parent) {
        CXmlElement* target = h->m_pRoot;
        CXmlElement* above = nullptr;
        while (target->m_bPassesEventsOn && target->m_bInside && target->m_pActiveChild != nullptr) {
            above = target;
            target = target->m_pActiveChild;
        }
        *parent = above;
        return target;
    }
    static CXmlElement* EventTarget(CXmlSaxHandler* h) {
        CXmlElement* parent = nullptr;
        return EventTarget(h, &parent);
    }

    // Hands the character data gathered since the last tag to the tree, as one text run.
    static void FlushText(CXmlSaxHandler* h) {
        if (h->m_strText.IsEmpty()) return;
        EventTarget(h)->OnCharacters(h->m_strText);
        h->m_strText.Empty();  // keeps its storage
    }

    static void XMLCALL StartElement(void* userData, const XML_Char* name, const XML_Char** atts) {
        CXmlSaxHandler* h = static_cast<CXmlSaxHandler*>(userData);
        if (h->m_bFailed) return;
        try {
            FlushText(h);
            const int depth = ++h->m_nDepth;
            if (depth > XML_MAX_PARSE_DEPTH) {
                Stop(h);
                return;
            }
            const CString& tag = OpenTagName(h, depth, LocalName(name));
            if (depth == 1) h->m_strDocumentElement = tag;
            // The attributes are entered by reference to expat's buffers, which hold until this
            // handler returns: the list is emptied again before that.
            h->m_attributes.Reset();
            for (int i = 0; atts[i] != nullptr; i += 2) {
                const LocalNameView attribute = ShortLocalName(atts[i]);
                const char* value = atts[i + 1];
                h->m_attributes.AddReference(attribute.text, attribute.length, value, TextLength(value));
            }
            EventTarget(h)->OnStartElement(tag, h->m_attributes);
            h->m_attributes.Reset();
        } catch (...) {
            Stop(h);
        }
    }

    // The reader reports an end tag only when it matches the open tag, so the name is the one the
    // start tag left in its depth's slot.
    static void XMLCALL EndElement(void* userData, const XML_Char*) {
        CXmlSaxHandler* h = static_cast<CXmlSaxHandler*>(userData);
        if (h->m_bFailed) return;
        try {
            FlushText(h);
            const size_t depth = static_cast<size_t>(h->m_nDepth--);
            if (depth == 0 || depth >= h->m_openNames.size()) {
                Stop(h);
                return;
            }
            // The parent of the innermost active element lets go of it when the tag is its own;
            // the elements above only pass the tag on.
            CXmlElement* parent = nullptr;
            CXmlElement* target = EventTarget(h, &parent);
            (parent != nullptr ? parent : target)->OnEndElement(h->m_openNames[depth]);
        } catch (...) {
            Stop(h);
        }
    }

    // Called at "<!DOCTYPE", before any declaration inside it is read.
    static void XMLCALL StartDoctype(void* userData, const XML_Char*, const XML_Char*, const XML_Char*, int) {
        Stop(static_cast<CXmlSaxHandler*>(userData));
    }

    static void XMLCALL CharacterData(void* userData, const XML_Char* s, int len) {
        CXmlSaxHandler* h = static_cast<CXmlSaxHandler*>(userData);
        if (h->m_bFailed || len <= 0) return;
        try {
            h->m_strText.str().append(s, static_cast<size_t>(len));
        } catch (...) {
            Stop(h);
        }
    }
};

CXmlSaxHandler::CXmlSaxHandler() = default;

CXmlSaxHandler::~CXmlSaxHandler() = default;

BOOL CXmlSaxHandler::Parse(CXmlElement* root, const CString& xmlText) {
    return Run(root, xmlText.GetString(), static_cast<size_t>(xmlText.GetLength()), "UTF-8");
}

BOOL CXmlSaxHandler::Parse(CXmlElement* root, const void* data, size_t length) {
    if (data == nullptr && length > 0) return FALSE;
    return Run(root, static_cast<const char*>(data), length, nullptr);
}

BOOL CXmlSaxHandler::Run(CXmlElement* root, const char* data, size_t length, const char* encoding) {
    if (root == nullptr) return FALSE;
    m_pRoot = root;
    m_nDepth = 0;
    m_bFailed = FALSE;
    m_strText.Empty();
    m_strDocumentElement.Empty();
    root->Clear();

    std::unique_ptr<XML_ParserStruct, ParserDeleter> parser(XML_ParserCreateNS(encoding, kNamespaceSeparator));
    if (!parser) {
        m_pRoot = nullptr;
        return FALSE;
    }
    m_pParser = parser.get();
    XML_SetUserData(parser.get(), this);
    XML_SetElementHandler(parser.get(), XmlSaxCallbacks::StartElement, XmlSaxCallbacks::EndElement);
    XML_SetCharacterDataHandler(parser.get(), XmlSaxCallbacks::CharacterData);
    if (m_bRefuseDocumentType) XML_SetStartDoctypeDeclHandler(parser.get(), XmlSaxCallbacks::StartDoctype);

    const char* empty = "";
    const char* p = data != nullptr ? data : empty;
    size_t left = length;
    XML_Status status = XML_STATUS_OK;
    do {
        const size_t chunk = left < kFeedChunk ? left : kFeedChunk;
        left -= chunk;
        status = XML_Parse(parser.get(), p, static_cast<int>(chunk), left == 0 ? XML_TRUE : XML_FALSE);
        p += chunk;
    } while (status == XML_STATUS_OK && left > 0);

    BOOL ok = status == XML_STATUS_OK && !m_bFailed ? TRUE : FALSE;
    // A well-formed document of another kind (its document element is not the root's tag) has
    // not been loaded.
    if (ok && m_strDocumentElement != root->GetName()) ok = FALSE;

    parser.reset();
    m_pParser = nullptr;
    m_pRoot = nullptr;
    m_strText.Empty();
    return ok;
}
