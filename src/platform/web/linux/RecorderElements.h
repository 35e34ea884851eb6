#pragma once

namespace wenmar::platform::linux_ {

// Puts the stand-in GStreamer elements that WebKit's MediaRecorder needs on the plugin
// path of the web processes made from now on; only where the installed GStreamer lacks
// them. Call before the first web view (its web process inherits the environment), and
// best before other threads start, as it sets an environment variable. Main thread; once
// per run, later calls do nothing.
void addRecorderElements();

}  // namespace wenmar::platform::linux_
