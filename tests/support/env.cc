/*
 * ScopedEnv copies any old value into a string before changing the variable, because setenv and
 * unsetenv may invalidate the pointer getenv returned; the destructor then restores that value, or
 * unsets the variable if it had none.
 */
#include "env.h"

#include <stdlib.h>

#include <cstdlib>

namespace vesk::test {

ScopedEnv::ScopedEnv(const char* name, const char* value) : name_(name) {
  if (const char* old = std::getenv(name)) {
    hadValue_ = true;
    oldValue_ = old;
  }
  if (value == nullptr) {
    unsetenv(name);
  } else {
    setenv(name, value, 1);
  }
}

ScopedEnv::~ScopedEnv() {
  if (hadValue_) {
    setenv(name_.c_str(), oldValue_.c_str(), 1);
  } else {
    unsetenv(name_.c_str());
  }
}

}  // namespace vesk::test
