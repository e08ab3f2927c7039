// Throughput of the record JSON code and the frame codec on a ~4 MiB list
// result, the largest answer a frame can carry.
#include <benchmark/benchmark.h>

#include <sys/socket.h>

#include <thread>

#include "base/io.h"
#include "payload.h"
#include "protocol/framing.h"

using namespace vestrane;

namespace {

const protocol::ListSecretsResultMessage& listResult() {
    static const auto r = bench::makeListResult(protocol::kMaxFrameSize);
    return r;
}

const std::string& payload() {
    static const std::string p = json::encode(listResult());
    return p;
}

void setBytes(benchmark::State& state, std::size_t perIteration) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(perIteration));
    state.counters["payload_bytes"] = static_cast<double>(perIteration);
}

void BM_ParseBare(benchmark::State& state) {
    const auto& p = payload();
    for (auto _ : state) {
        auto v = json::parseJson(p);
        if (!v.ok()) state.SkipWithError(v.error().text().c_str());
        benchmark::DoNotOptimize(v);
    }
    setBytes(state, p.size());
}

void BM_Decode(benchmark::State& state) {
    const auto& p = payload();
    for (auto _ : state) {
        auto r = json::decode<protocol::ListSecretsResultMessage>(p);
        if (!r.ok()) state.SkipWithError(r.error().text().c_str());
        benchmark::DoNotOptimize(r);
    }
    setBytes(state, p.size());
}

void BM_EncodeCompact(benchmark::State& state) {
    const auto& r = listResult();
    std::size_t n = 0;
    for (auto _ : state) {
        auto s = json::encode(r);
        n = s.size();
        benchmark::DoNotOptimize(s);
    }
    setBytes(state, n);
}

void BM_EncodeIndented(benchmark::State& state) {
    const auto& r = listResult();
    std::size_t n = 0;
    for (auto _ : state) {
        auto s = json::encode(r, json::Style::Indented);
        n = s.size();
        benchmark::DoNotOptimize(s);
    }
    setBytes(state, n);
}

void BM_FrameRoundTrip(benchmark::State& state) {
    const auto& p = payload();
    int fds[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, fds) != 0) {
        state.SkipWithError("socketpair failed");
        return;
    }
    base::Fd rd(fds[0]);
    base::Fd wr(fds[1]);
    for (auto _ : state) {
        base::Status written;
        std::thread writer([&] { written = protocol::writeFramePayload(wr.get(), p); });
        auto got = protocol::ReadFrame(rd.get());
        writer.join();
        if (!got.ok() || !written.ok() || got->size() != p.size()) state.SkipWithError("frame round trip failed");
        benchmark::DoNotOptimize(got);
    }
    setBytes(state, p.size() + 4);
}

}  // namespace

BENCHMARK(BM_ParseBare)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Decode)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeCompact)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncodeIndented)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_FrameRoundTrip)->Unit(benchmark::kMillisecond)->UseRealTime();

BENCHMARK_MAIN();
