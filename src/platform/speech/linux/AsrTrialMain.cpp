// The entry of the trial program wenmar-asr-trial (see createOnlineRecognizer). It is
// compiled with WENMAR_ASR_TRIAL_PROGRAM only for that program, so the library that
// globs this folder gets no main of its own.
#ifdef WENMAR_ASR_TRIAL_PROGRAM
#include "platform/speech/linux/SherpaOnlineEngine.h"

#include <cstdlib>

// The answer is the exit status alone: nothing to tidy in a process made to be thrown away.
int main(int argc, char** argv) { std::_Exit(wenmar::platform::linux_::asrTrialMain(argc, argv)); }
#endif
