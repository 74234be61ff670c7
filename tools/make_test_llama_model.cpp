// Writes the tiny GGUF model the translation tests load into a real llama-server.
#include <cstdio>

#include "support/llama_test_model.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: make-test-llama-model OUT\n");
    return 2;
  }
  auto written = mv::test::write_test_llama_model(argv[1]);
  if (!written) {
    std::fprintf(stderr, "make-test-llama-model: %s\n", written.error().c_str());
    return 1;
  }
  return 0;
}
