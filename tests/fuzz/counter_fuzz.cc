// Feeds arbitrary bytes to the counter reader. A number it accepts, written
// the way the counter file is written (plain decimal), must read back as the
// same number: the next command reads what this one wrote.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "store/json.h"

using vesk::fuzz::Violated;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto counter = vesk::store::DecodeCounter(input);
  if (!counter) {
    if (counter.error().Message().empty()) {
      Violated("a rejected counter has an empty error message", input);
    }
    return 0;
  }
  const std::string written = std::to_string(*counter);
  auto again = vesk::store::DecodeCounter(written);
  if (!again || *again != *counter) {
    Violated("the written counter does not read as the same number", input);
  }
  return 0;
}
