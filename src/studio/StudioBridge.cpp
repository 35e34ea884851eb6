#include "studio/StudioBridge.h"

namespace wenmar::studio {

StudioBridge::StudioBridge(const platform::Platform& platform) : platform_(platform) {}
StudioBridge::~StudioBridge() = default;

void StudioBridge::onMessage(const base::Json&) {}

}  // namespace wenmar::studio
