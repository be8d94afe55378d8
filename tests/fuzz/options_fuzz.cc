// Feeds arbitrary argument vectors to the option parser, with the program's
// own options registered. The input is split into arguments at NUL bytes,
// the one byte no argument can hold.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "flags.h"
#include "fuzz_check.h"
#include "options.h"

using vesk::fuzz::Violated;

namespace {

std::vector<std::string_view> SplitAtNul(std::string_view input) {
  std::vector<std::string_view> args;
  size_t start = 0;
  while (true) {
    const size_t nul = input.find('\0', start);
    if (nul == std::string_view::npos) {
      args.push_back(input.substr(start));
      return args;
    }
    args.push_back(input.substr(start, nul - start));
    start = nul + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  const std::vector<std::string_view> args = SplitAtNul(input);

  vesk::FlagSet flags("vesk");
  vesk::Options options;
  vesk::RegisterOptions(flags, options);
  auto parsed = flags.Parse(args);

  // The listing follows every parser error and answers every help request;
  // whatever the arguments were, it must be there in full.
  const std::string usage = flags.Usage();
  if (!usage.starts_with("Usage of vesk:\n") || usage.size() <= 15) {
    Violated("the usage listing is empty or has no heading", input);
  }

  if (!parsed) {
    if (parsed.error().Message().empty()) {
      Violated("a parser error has an empty message", input);
    }
  }

  // An integer the parser accepts, written in plain decimal, must read back
  // as the same number.
  for (std::string_view arg : args) {
    auto number = vesk::ParseInt64(arg);
    if (!number) continue;
    auto again = vesk::ParseInt64(std::to_string(*number));
    if (!again || *again != *number) {
      Violated("an integer does not read back from its decimal form", input);
    }
  }
  return 0;
}
