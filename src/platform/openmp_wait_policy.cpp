// OpenMP's runtime reads OMP_WAIT_POLICY once, when it starts, before main. This library is
// linked after the runtime by the programs that recognise speech, and the dynamic loader starts
// the later of two unrelated libraries first: its start-up sets the passive policy (threads sleep
// while they wait) unless the user chose one, so the program does not have to run itself again.
#include <cstdlib>

namespace {

[[gnu::constructor]] void default_openmp_wait_policy() {
  ::setenv("OMP_WAIT_POLICY", "passive", 0);
}

}  // namespace
