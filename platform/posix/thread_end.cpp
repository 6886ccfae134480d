// The end of a host thread, told through a key of POSIX thread-specific
// data, whose destructor runs with the thread's value as the thread ends.
#include <pthread.h>

#include "platform/platform.h"

namespace pb::platform {

namespace {
pthread_key_t key;
bool watching = false;  // set once, before any thread sets a value
}  // namespace

bool WatchThreadEnds(ThreadEnded ended) {
  if (watching) return true;
  watching = pthread_key_create(&key, ended) == 0;
  return watching;
}

void CallAtThreadEnd(void* value) {
  if (watching) pthread_setspecific(key, value);
}

}  // namespace pb::platform
