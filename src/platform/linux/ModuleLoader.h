#pragma once
#include <string>

namespace wenmar::platform::linux_ {

// Opens a service module of the app ("audio" is wenmar-audio.so, entry
// wenmar_audio_module) beside the program in its build tree, or in lib/wenmar once
// installed, the first time it is asked for; every later call answers the same table,
// from any thread. A module that cannot be opened is reported once on standard error
// and answers null for the rest of the run.
class ModuleLoader {
public:
    template <class Api>
    static const Api* load(const char* name) {
        return static_cast<const Api*>(open(name, Api{}.abi));
    }

private:
    static const void* open(const std::string& name, int abi);
};

}  // namespace wenmar::platform::linux_
