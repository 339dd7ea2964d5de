// CXmlSaxHandler: loads an XML text into an element tree.
//
// The caller constructs the root element of the expected class and hands it with the text to
// Parse. Parse clears the root, runs one namespace-aware reader (expat) over the text and forwards
// every start tag to the root's OnStartElement(local name, attributes), every end tag to
// OnEndElement(local name) and the character data between two tags as one OnCharacters(text)
// call; the elements dispatch further down themselves. Elements that would only pass an event on
// to their active child are stepped over (CXmlElement::m_bPassesEventsOn): the event goes straight
// to the element that takes it, with the same outcome. What the elements answer does not stop the
// reader: an unknown tag or attribute is simply skipped.
//
// Names are local names: namespace URIs and prefixes play no part, and namespace declarations
// ("xmlns" attributes) are not delivered. Text is UTF-8 in and out.
//
// Parse is TRUE only when the whole text is well-formed XML and its document element is the
// root's own tag. Documents nested deeper than XML_MAX_PARSE_DEPTH elements are refused (FALSE),
// so a hostile document cannot exhaust the stack of the element dispatch. After a FALSE the root
// holds what was built up to the error; it is always safe to use, write or destroy.
//
// Documents that come from outside (a PC program over a channel) are parsed with
// SetRefuseDocumentType(TRUE): a document that declares a document type (DTD) is then refused as
// a whole, before any of its declarations is taken, so no entity of the sender's is ever expanded.
//
// A handler is constructed empty, may be kept on the stack and reused for several Parse calls; it
// is not shared between threads.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "platform/types/cstring.h"
#include "platform/types/wintypes.h"
#include "xmlmodel/XmlElement.h"

// Deepest element nesting a document may have.
enum : int { XML_MAX_PARSE_DEPTH = 256 };

class CXmlSaxHandler {
public:
    CXmlSaxHandler();
    ~CXmlSaxHandler();
    CXmlSaxHandler(const CXmlSaxHandler&) = delete;
    CXmlSaxHandler& operator=(const CXmlSaxHandler&) = delete;

    // Parses a text (UTF-8; an encoding declaration in it is not looked at). FALSE at once for a
    // NULL root.
    BOOL Parse(CXmlElement* root, const CString& xmlText);
    // Parses the bytes of a document (for example a file read whole): the encoding comes from
    // its byte order mark or declaration, UTF-8 when it has none.
    BOOL Parse(CXmlElement* root, const void* data, size_t length);

    // With TRUE every later Parse fails (FALSE) on a document type declaration. Default FALSE.
    void SetRefuseDocumentType(BOOL refuse) { m_bRefuseDocumentType = refuse ? TRUE : FALSE; }

private:
    friend struct XmlSaxCallbacks;  // the reader's callbacks
    BOOL Run(CXmlElement* root, const char* data, size_t length, const char* encoding);

    CXmlElement* m_pRoot = nullptr;
    // Buffers reused from event to event and from parse to parse.
    // The local names of the open tags, one per depth (index 1 is the document element). A start
    // tag usually has the name of the sibling before it, which is still in its depth's slot, so
    // the name is compared rather than copied; an end tag takes its name from its start tag's slot
    // (the reader has checked that the two match).
    std::vector<CString> m_openNames;
    // The namespace part (URI and separator) of the latest namespaced tag name: the tags of a
    // document share it, so the local name is found after it without searching the whole name.
    std::string m_namespacePrefix;
    CString m_strText;        // character data since the last tag
    CXmlAttributes m_attributes;
    CString m_strDocumentElement;  // local name of the document element
    int m_nDepth = 0;
    BOOL m_bFailed = FALSE;   // stopped by the handler (too deep, out of memory, a refused DTD)
    BOOL m_bRefuseDocumentType = FALSE;
    void* m_pParser = nullptr;
};
