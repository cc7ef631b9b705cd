/*
 * Sets thread names through pthreads, cut to the 15 characters Linux allows; ScopedThreadName
 * saves the old name in a 16-byte buffer and restores it on destruction.
 */
#include "support/thread_name.h"

#include <pthread.h>

#include <string>

namespace orvalith {

void nameThisThread(const char* name) {
  const std::string shortened = std::string(name).substr(0, 15);
  pthread_setname_np(pthread_self(), shortened.c_str());
}

ScopedThreadName::ScopedThreadName(const char* name) {
  pthread_getname_np(pthread_self(), previous_, sizeof previous_);
  nameThisThread(name);
}

ScopedThreadName::~ScopedThreadName() { pthread_setname_np(pthread_self(), previous_); }

}  // namespace orvalith
