// Reading one command message as the bridge and the harness read it, for
// messages of many keys: a process_image message with N extra keys
// ("k0":0, "k1":1, ...), about 15 bytes a key, so 100,000 keys is a 1.5 MB
// line. The time should grow with the line's length, not with its square.
//
//   build/bench/json_text_bench --benchmark_filter=ReadMessage
#include <benchmark/benchmark.h>

#include <string>

#include "protocol/json_text.hpp"

namespace {

std::string message_of_keys(std::int64_t keys, bool repeated) {
  std::string text = R"({"cmd":"process_image")";
  for (std::int64_t i = 0; i < keys; ++i) {
    // With `repeated`, every key stands twice: the second half names the first half's keys again.
    const std::int64_t name = repeated ? i % (keys / 2 + 1) : i;
    text += ",\"k" + std::to_string(name) + "\":" + std::to_string(i);
  }
  text += R"(,"width":568,"height":792,"format":"webp","inputPath":"/in/a.jpg","outputPath":"/out",)"
          R"("quality":100,"resizeMode":"proportional"})";
  return text;
}

void read_message(benchmark::State& state, bool repeated) {
  const std::string text = message_of_keys(state.range(0), repeated);
  for (auto _ : state) {
    auto read = glimbra::protocol::read_json_text(text);
    benchmark::DoNotOptimize(read);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
  state.counters["bytes"] = static_cast<double>(text.size());
}

void BM_ReadMessage(benchmark::State& state) { read_message(state, false); }
void BM_ReadMessageWithRepeatedKeys(benchmark::State& state) { read_message(state, true); }

BENCHMARK(BM_ReadMessage)->Arg(10)->Arg(10000)->Arg(100000)->Arg(800000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ReadMessageWithRepeatedKeys)->Arg(100000)->Arg(800000)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
