// The libFuzzer entry of one target; KESTRUNE_FUZZ_TARGET names its
// function in tests/fuzz/targets.h. A broken rule ends the run like a crash,
// so that libFuzzer keeps the input.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#include "tests/fuzz/targets.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string failure = kestrune::fuzz::KESTRUNE_FUZZ_TARGET(
      std::string_view(reinterpret_cast<const char*>(data), size));
  if (!failure.empty()) {
    std::fprintf(stderr, "fuzz target: %s\n", failure.c_str());
    std::abort();
  }
  return 0;
}
