// Reading every entry of a 200 MB archive through OpenDataFile against reading the same
// bytes from loose files. The data are generated in a temporary folder and removed after.
// Prints both throughputs and their ratio (archive / loose).
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "io/data_file.h"
#include "io/package_table.h"
#include "io/package_writer.h"
#include "io/scramble.h"
#include "platform/files/file.h"

namespace {

namespace fs = std::filesystem;

// Writes one set of pseudo-random files both loose and into a keyed archive, then times the same
// read routine over each. The two benchmarks differ only in whether the archive is registered in
// the package table. The data must exist before any benchmark runs, so main generates them first;
// a reporter then collects the throughputs, from which main prints the ratio before deleting the
// folder.
constexpr uint64_t kTotalBytes = 200ull * 1024 * 1024;

struct Fixture {
  fs::path root;
  std::vector<std::string> names;  // engine names, '\' separated
  uint64_t totalBytes = 0;
};

Fixture& Data() {
  static Fixture fixture;
  return fixture;
}

// Files of mixed sizes (4 KB to 4 MB) under a few folders, written loose and packed.
void MakeData() {
  Fixture& f = Data();
  std::string pattern = (fs::temp_directory_path() / "kn-io-bench-XXXXXX").string();
  // mkdtemp replaces the X characters in place, which is why the pattern is a modifiable string.
  f.root = ::mkdtemp(pattern.data());
  platform::SetGameFolder(f.root.string());
  InitExeDirectory(nullptr, nullptr);
  // The fixed seed gives the same contents on each run.
  std::mt19937_64 random(7);
  const uint64_t sizes[] = {4096, 65536, 300000, 1u << 20, 4u << 20};
  std::vector<PackageEntrySpec> specs;
  std::vector<std::vector<uint8_t>> contents;
  // The total may pass the target, since whole files are added: the five sizes sum to 5,612,512
  // bytes, and the loop stops after 38 rounds with 190 files and 213,275,456 bytes.
  while (f.totalBytes < kTotalBytes) {
    size_t i = f.names.size();
    uint64_t size = sizes[i % 5];
    std::string name = "data\\folder" + std::to_string(i % 8) + "\\file" + std::to_string(i) + ".bin";
    std::vector<uint8_t> bytes(size);
    // All five sizes are multiples of 8, so this fills the files completely; another size would
    // leave zero bytes at its tail.
    for (size_t j = 0; j + 8 <= size; j += 8) {
      uint64_t v = random();
      std::memcpy(bytes.data() + j, &v, 8);
    }
    fs::path loose = f.root / ("data/folder" + std::to_string(i % 8)) / ("file" + std::to_string(i) + ".bin");
    fs::create_directories(loose.parent_path());
    std::ofstream(loose, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(size));
    specs.push_back(PackageEntrySpec{name, size});
    contents.push_back(std::move(bytes));
    f.names.push_back(name);
    f.totalBytes += size;
  }
  std::vector<uint8_t> header;
  std::vector<uint32_t> offsets;
  std::string error;
  MakePackageHeader(specs, header, offsets, error);
  std::ofstream archive(f.root / "kn00.dat", std::ios::binary);
  archive.write(reinterpret_cast<const char*>(header.data()), static_cast<std::streamsize>(header.size()));
  for (size_t i = 0; i < contents.size(); ++i) {
    // The key comes from the entry's offset, so the header has to be laid out first. The bytes are
    // changed in place, which is harmless to the loose copies already written above.
    scramble::ApplyEntryKey(scramble::EntryKey(offsets[i]), contents[i].data(), contents[i].size());
    archive.write(reinterpret_cast<const char*>(contents[i].data()), static_cast<std::streamsize>(contents[i].size()));
  }
}

// What a loader does: open, size, one read of the whole file into its own buffer.
void ReadEverything(benchmark::State& state) {
  Fixture& f = Data();
  std::vector<uint8_t> buffer;
  for (auto _ : state) {
    uint64_t read = 0;
    for (const std::string& name : f.names) {
      CFileReaderPtr reader;
      if (!OpenDataFile(name, reader, true)) {
        state.SkipWithError("open failed");
        return;
      }
      // The buffer outlives the iterations and keeps its capacity when shrunk, so it stops
      // reallocating once the largest file has been seen. Growing again zero-fills the added
      // bytes, a cost both benchmarks bear.
      buffer.resize(reader->GetSize());
      reader->Read(buffer.data(), static_cast<uint32_t>(buffer.size()));
      read += reader->GetTransferred();
      benchmark::DoNotOptimize(buffer.data());
    }
    // Comparing totals keeps a run with incomplete reads from reporting a throughput.
    if (read != f.totalBytes) {
      state.SkipWithError("short read");
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * f.totalBytes));
}

void BM_ArchiveEntries(benchmark::State& state) {
  // The library may call this function several times while it settles the iteration count, so each
  // call starts from an empty table.
  CPackageTable::Instance().Clear();
  CPackageTable::Instance().Register("kn00.dat");
  ReadEverything(state);
}

void BM_LooseFiles(benchmark::State& state) {
  CPackageTable::Instance().Clear();
  ReadEverything(state);
}

BENCHMARK(BM_ArchiveEntries)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_LooseFiles)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// Keeps each run's throughput for the ratio at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      auto found = run.counters.find("bytes_per_second");
      if (found == run.counters.end()) continue;
      const std::string name = run.benchmark_name();
      // The library appends settings such as the minimum time after a slash; cutting there leaves
      // the plain function name that main looks up. A later run of the same name overwrites the
      // earlier rate.
      rates[name.substr(0, name.find('/'))] = found->second.value;
    }
    ConsoleReporter::ReportRuns(runs);
  }
  std::map<std::string, double> rates;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  MakeData();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  double archive = reporter.rates["BM_ArchiveEntries"];
  double loose = reporter.rates["BM_LooseFiles"];
  // A benchmark that was filtered out or failed has no stored rate, so the lookup yields 0 and no
  // ratio is printed.
  if (archive > 0 && loose > 0) {
    std::printf("archive %.1f MB/s, loose %.1f MB/s, ratio %.3f\n", archive / 1e6, loose / 1e6, archive / loose);
  }
  CPackageTable::Instance().Clear();
  std::error_code ec;
  // The error_code overload reports a failed removal without throwing, so the program still ends
  // normally.
  fs::remove_all(Data().root, ec);
  benchmark::Shutdown();
  return 0;
}
