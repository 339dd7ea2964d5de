// The floor the XML benchmarks compare against: expat parsing a document with handlers that do
// nothing, the least any reader built on it can cost.
#pragma once

#include <benchmark/benchmark.h>
#include <expat.h>

#include <cstdint>
#include <string>

namespace expat_baseline {

inline void XMLCALL NoStart(void*, const XML_Char*, const XML_Char**) {}
inline void XMLCALL NoEnd(void*, const XML_Char*) {}
inline void XMLCALL NoText(void*, const XML_Char*, int) {}

// One whole parse of the document, namespace-aware as the element reader's.
inline XML_Status ParseOnce(const std::string& doc) {
    XML_Parser parser = XML_ParserCreateNS("UTF-8", '\n');
    XML_SetElementHandler(parser, NoStart, NoEnd);
    XML_SetCharacterDataHandler(parser, NoText);
    const XML_Status status = XML_Parse(parser, doc.data(), static_cast<int>(doc.size()), XML_TRUE);
    XML_ParserFree(parser);
    return status;
}

// One whole parse of the document per iteration.
inline void ParseRaw(benchmark::State& state, const std::string& doc) {
    for (auto _ : state) benchmark::DoNotOptimize(ParseOnce(doc));
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(doc.size()));
}

}  // namespace expat_baseline
