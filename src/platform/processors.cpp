#include "platform/processors.h"

#include <unistd.h>

namespace mv::platform {

long online_processor_count() {
  return sysconf(_SC_NPROCESSORS_ONLN);
}

}  // namespace mv::platform
