// miravane-model-check MODEL
// Loads a speech model file and recognises a second of silence, so that a file which would
// bring whisper.cpp down does so here rather than in the app. Prints the file's stamp, then
// "OK" or "FAIL <reason>".
#include <cstdio>

#include "transcript/model_trial.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: miravane-model-check MODEL\n", stderr);
    return 2;
  }
  return mv::run_model_trial_child(argv[1]);
}
