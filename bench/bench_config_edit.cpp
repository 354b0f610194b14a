// One edit of a large configuration file, as the tool makes it (load the
// file, read every alias, add one, write them all back, save) and as the
// plug-in's engine does (load, set one key, save), for files of 1 000 to
// 16 000 aliases.  Both are linear in the file's size: the times grow with
// the aliases at the same rate, which the fitted complexity shows.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "config/ini_document.h"
#include "config_file.h"

namespace {

void Sizes(benchmark::internal::Benchmark* benchmark) {
  for (const long aliases : {1000, 2000, 4000, 8000, 12000, 16000}) benchmark->Arg(aliases);
  benchmark->Unit(benchmark::kMillisecond)->Complexity(benchmark::oN);
}

// A configuration file of `aliases` aliases, written where the benchmark
// edits it; removed when the benchmark ends.
class AliasFile {
 public:
  explicit AliasFile(long aliases)
      : path_(std::filesystem::temp_directory_path() /
              ("tessel-bench-edit-" + std::to_string(getpid()) + ".ini")) {
    std::ofstream file(path_, std::ios::binary | std::ios::trunc);
    file << "[ALIASES]\r\n";
    for (long i = 0; i < aliases; ++i) {
      file << "Alias" << i << " = \"'bench-" << i << "','ASRL" << i % 256 + 1 << "::INSTR'\"\r\n";
    }
    file << "NumAliases = " << aliases << "\r\n\r\n";
  }
  ~AliasFile() {
    std::filesystem::remove(path_);
    std::filesystem::remove(path_ + ".lock");
  }
  AliasFile(const AliasFile&) = delete;
  AliasFile& operator=(const AliasFile&) = delete;

  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// `tessel config alias dmm ASRL5::INSTR`.
void BM_ToolAddsOneAlias(benchmark::State& state) {
  const AliasFile file(state.range(0));
  for (auto _ : state) {
    tool::ConfigFile config(file.path(), tool::ConfigFile::Access::kEdit);
    auto aliases = config.Aliases();
    std::erase_if(aliases, [](const tool::AliasRecord& a) { return a.alias == "dmm"; });
    aliases.push_back({"dmm", "ASRL5::INSTR"});
    config.SetAliases(aliases);
    config.Save();
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_ToolAddsOneAlias)->Apply(Sizes);

void BM_EngineSetsOneKey(benchmark::State& state) {
  const AliasFile file(state.range(0));
  for (auto _ : state) {
    IniDocument document;
    IniLoad(document, file.path().c_str());
    IniSet(document, "ALIASES", "NumAliases", std::to_string(state.range(0)));
    IniSave(document, file.path().c_str());
  }
  state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_EngineSetsOneKey)->Apply(Sizes);

}  // namespace

BENCHMARK_MAIN();
