// Runs a fuzz target over saved inputs without libFuzzer, so that the test build (any compiler)
// replays the committed corpora:
//   fuzz_<name> PATH...
// Each PATH is an input file or a directory whose files (one level) are inputs. Exits non-zero when
// no input was found, so that a moved corpus cannot pass unnoticed; an input that breaks an
// invariant aborts, as under libFuzzer.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <system_error>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size);

namespace {

namespace fs = std::filesystem;

bool runInput(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "cannot read %s\n", file.c_str());
    return false;
  }
  const std::vector<char> bytes{std::istreambuf_iterator<char>(in),
                                std::istreambuf_iterator<char>()};
  // A heap block of exactly the input's size, as libFuzzer passes it, so that AddressSanitizer
  // catches a read past the end.
  const auto data = std::make_unique<std::uint8_t[]>(bytes.size());
  std::copy(bytes.begin(), bytes.end(), data.get());
  std::printf("Running %s\n", file.c_str());
  std::fflush(stdout);  // the name is out before an abort
  LLVMFuzzerTestOneInput(data.get(), bytes.size());
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<fs::path> inputs;
  bool failed = false;
  for (int i = 1; i < argc; ++i) {
    const fs::path path = argv[i];
    std::error_code error;
    if (!fs::is_directory(path, error)) {
      inputs.push_back(path);
      continue;
    }
    std::vector<fs::path> files;
    for (const auto& entry : fs::directory_iterator(path, error)) {
      if (entry.is_regular_file()) files.push_back(entry.path());
    }
    if (error) {
      std::fprintf(stderr, "cannot list %s: %s\n", path.c_str(), error.message().c_str());
      failed = true;
    }
    std::sort(files.begin(), files.end());  // the same order on every run
    inputs.insert(inputs.end(), files.begin(), files.end());
  }

  std::size_t ran = 0;
  for (const auto& input : inputs) {
    if (runInput(input)) {
      ++ran;
    } else {
      failed = true;
    }
  }
  std::printf("%zu inputs ran\n", ran);
  if (ran == 0) {
    std::fprintf(stderr, "no input found in:");
    for (int i = 1; i < argc; ++i) std::fprintf(stderr, " %s", argv[i]);
    std::fprintf(stderr, "\n");
    return 1;
  }
  return failed ? 1 : 0;
}
