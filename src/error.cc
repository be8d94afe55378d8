/*
 * Builds error texts: a capped list of names, and a cause's message prefixed with context.
 */
#include "error.h"

namespace vesk {

std::string FirstNames(const std::vector<std::string>& names) {
  std::string list;
  for (size_t i = 0; i < names.size() && i < 5; ++i) {
    list += (i ? ", " : "") + names[i];
  }
  // With six or more names, five are shown, then an ellipsis.
  if (names.size() > 5) list += ", ...";
  return list;
}

Error Error::Wrap(std::string_view context, const Error& cause) {
  std::string text(context);
  text += ": ";
  text += cause.Message();
  return Error(std::move(text));
}

}  // namespace vesk
