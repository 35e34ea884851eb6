#pragma once
#include "voice/LocalVoice.h"

#include <filesystem>
#include <string>

namespace wenmar::voice::tiny {

namespace fs = std::filesystem;

// The parts made by tests/fixtures/make_voices.py ("matcha/", "supertonic/"), made
// once per build tree and again when the script changes.
const fs::path& tinyVoices();

// Writes "voice.json" unless json is kNoDescription.
inline constexpr const char* kNoDescription = "\x01";

// A Matcha voice folder from the parts: the acoustic model and vocoder named (none
// when empty), tokens and lexicon, and the rule FSTs listed.
fs::path matchaFolder(const fs::path& dir, const std::string& json, const std::string& model = "model.onnx",
                      const std::string& vocoder = "vocoder.onnx", const std::vector<std::string>& fsts = {});
// A Supertonic voice folder with its seven files (style as "voice.bin"), less skip.
fs::path supertonicFolder(const fs::path& dir, const std::string& json, const std::string& style = "voice.bin",
                          const std::string& skip = "");

// Looks only in resources, with the trial program of this build.
LocalVoice::Setup setupIn(const fs::path& resources);

// The level of a run of constant samples (the tiny models' speaker mark).
float level(const std::vector<float>& samples);

}  // namespace wenmar::voice::tiny
