// The entry of the trial program wenmar-voice-trial (see TtsTrial). It is compiled
// with WENMAR_VOICE_TRIAL_PROGRAM only for that program, so the voice library that
// globs this folder gets no main of its own.
#ifdef WENMAR_VOICE_TRIAL_PROGRAM
#include "voice/sherpa/TtsTrial.h"

#include <cstdlib>

// The answer is the exit status alone: nothing to tidy in a process made to be thrown
// away (and onnxruntime's one-time allocations would read as leaks to a sanitizer).
int main(int argc, char** argv) { std::_Exit(wenmar::voice::sherpa::TtsTrial::programMain(argc, argv)); }
#endif
