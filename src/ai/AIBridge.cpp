#include "ai/AIBridge.h"

namespace wenmar::ai {

std::weak_ptr<AIBridge> AIBridge::shared;

AIBridge::AIBridge(const platform::Platform& platform) : platform_(platform) {}
AIBridge::~AIBridge() = default;

void AIBridge::onMessage(const base::Json&) {}

}  // namespace wenmar::ai
