// A folder of real photographs converted to WebP at quality 100, fitted into
// 568 × 792 ("proportional"), once with one worker and once with one worker
// per logical processor.
//
// The folder is the photos/ subfolder of a corpus made by
// bench/make-corpus.sh, named by --corpus=DIR or the GLIMBRA_CORPUS
// environment variable; without it the benchmark is skipped.
// Peak memory is the process's maximum resident size, so run one worker
// count per process (--benchmark_filter) to read it for that count alone.
#include <sys/resource.h>
#include <unistd.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>

#include "commands/batch_process_images_internal.hpp"
#include "commands/process_image.hpp"
#include "commands/worker_pool.hpp"

namespace {

using namespace glimbra::commands;

std::string photos_dir;

void BM_ConvertFolder(benchmark::State& state) {
  const unsigned workers = static_cast<unsigned>(state.range(0));
  WorkerPool pool(workers);
  std::string out = (std::filesystem::temp_directory_path() / "glimbra-bench-XXXXXX").string();
  if (::mkdtemp(out.data()) == nullptr) {
    state.SkipWithError("no temporary folder");
    return;
  }
  std::size_t converted = 0;
  for (auto _ : state) {
    const BatchConversionResult answer =
        internal::run_batch(pool, process_image, {568, 792, "webp", photos_dir, out, 100.0f, "proportional"});
    if (answer.error) {
      state.SkipWithError(answer.error->c_str());
      break;
    }
    converted = answer.texts.size();
  }
  std::error_code ignored;
  std::filesystem::remove_all(out, ignored);

  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  state.counters["workers"] = workers;
  state.counters["files"] = static_cast<double>(converted);
  state.counters["peak_rss_MiB"] = static_cast<double>(usage.ru_maxrss) / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string corpus;
  if (const char* from_env = std::getenv("GLIMBRA_CORPUS")) corpus = from_env;
  int kept = 1;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--corpus=")) {
      corpus = arg.substr(9);
    } else {
      argv[kept++] = argv[i];
    }
  }
  argc = kept;
  photos_dir = corpus + "/photos";
  std::error_code ignored;
  if (corpus.empty() || !std::filesystem::is_directory(photos_dir, ignored)) {
    std::printf("batch_bench: no corpus (pass --corpus=DIR or set GLIMBRA_CORPUS to a folder made by "
                "bench/make-corpus.sh); skipped\n");
    return 0;
  }

  benchmark::RegisterBenchmark("ConvertFolder/photos_webp_q100_568x792", BM_ConvertFolder)
      ->Arg(1)
      ->Arg(default_worker_count())
      ->Unit(benchmark::kSecond)
      ->UseRealTime()
      ->MeasureProcessCPUTime()
      ->Iterations(3);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
