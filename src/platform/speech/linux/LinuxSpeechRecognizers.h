#pragma once
#include "platform/speech/SpeechRecognizer.h"

#include <filesystem>
#include <memory>
#include <vector>

namespace wenmar::platform::linux_ {

// Where streaming models are looked for: one folder per language, named by its
// identifier ("zh-CN", "en-US"), under the user's "Wenmar/asr" data folder first,
// then under "asr" in the installed application's resources.
std::vector<std::filesystem::path> speechModelRoots(const std::filesystem::path& resources);

// Recognizers for every language with an installed sherpa-onnx streaming model, and
// pocketsphinx for US English where no such model is installed. A language without a
// model still gets a recognizer, one that cannot recognise on the device.
// `pocketSphinxModel` empty means Debian's installed model. Each model folder is first
// loaded by `trialProgram` (wenmar-asr-trial) in a process of its own, and a model that
// fails there counts as absent; with no program the model is loaded here untried.
std::unique_ptr<SpeechRecognizers> makeSpeechRecognizers(std::vector<std::filesystem::path> modelRoots,
                                                         std::filesystem::path pocketSphinxModel = {},
                                                         std::filesystem::path trialProgram = {});
// The trial program of this build or installation, or nothing.
std::filesystem::path asrTrialProgram();
// The same with the standard places for the given resources folder.
std::unique_ptr<SpeechRecognizers> makeSpeechRecognizers(const std::filesystem::path& resources);

}  // namespace wenmar::platform::linux_
