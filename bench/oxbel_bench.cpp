// The Oxbel message layer's hot path: encoding a request with its value and decoding a reply of
// ten typed values (a bulk read's or a measurement's size), as every exchange with a CAN node does.
#include <benchmark/benchmark.h>

#include <vector>

#include "sensors/busprobe/OxbelServiceBase.h"

namespace {

std::vector<BYTE> TenValueReply() {
    std::vector<BYTE> reply = {cmdInvoke, 255, 0, 0, 1, 0};
    for (int i = 0; i < 10; ++i) {
        CComVariant v;
        switch (i % 4) {
        case 0: v = CComVariant(LONG(1000 + i)); break;
        case 1: v = CComVariant(2.5f * static_cast<float>(i)); break;
        case 2: v = CComVariant(0.125 * i); break;
        default: v = CComVariant(SHORT(i)); break;
        }
        COxbelServiceBase::EncodeValue(&v, reply);
    }
    return reply;
}

void BM_OxbelRequestAndTenValueReply(benchmark::State& state) {
    const std::vector<BYTE> reply = TenValueReply();
    const CComVariant argument(LONG(1000));
    std::vector<BYTE> request;
    request.reserve(64);
    VARIANT values[10];
    for (VARIANT& v : values) VariantInit(&v);
    for (auto _ : state) {
        COxbelServiceBase::EncodeRequest(cmdInvoke, COxbelAddress::Function(1), &argument, request);
        BYTE command = 0;
        COxbelAddress address;
        const BYTE* payload = nullptr;
        size_t size = 0;
        COxbelServiceBase::DecodeReplyHeader(reply.data(), reply.size(), &command, &address, &payload, &size);
        size_t pos = 0;
        for (VARIANT& v : values) COxbelServiceBase::DecodeValue(payload, size, &pos, &v);
        benchmark::DoNotOptimize(request.data());
        benchmark::DoNotOptimize(values);
    }
    for (VARIANT& v : values) VariantClear(&v);
}
BENCHMARK(BM_OxbelRequestAndTenValueReply);

}  // namespace

BENCHMARK_MAIN();
