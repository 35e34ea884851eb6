// The entry of the trial program wenmar-voice-trial (see TtsTrial). It is compiled
// with WENMAR_VOICE_TRIAL_PROGRAM only for that program, so the voice library that
// globs this folder gets no main of its own.
#ifdef WENMAR_VOICE_TRIAL_PROGRAM
#include "voice/sherpa/TtsTrial.h"

int main(int argc, char** argv) { return wenmar::voice::sherpa::TtsTrial::programMain(argc, argv); }
#endif
