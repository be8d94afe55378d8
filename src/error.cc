#include "error.h"

namespace vesk {

Error Error::Wrap(std::string_view context, Error cause) {
  std::string text(context);
  text += ": ";
  text += cause.message();
  Error wrapped(std::move(text));
  wrapped.cause_ = std::make_shared<const Error>(std::move(cause));
  return wrapped;
}

}  // namespace vesk
