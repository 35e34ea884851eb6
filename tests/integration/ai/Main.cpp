// Runs the tests on a private session bus of their own, so that the secret service on
// it is whatever a test starts: the machine's or the harness' keyring is never touched.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace wenmar::aitest {
int saveKeysForever(const std::string& provider);
}

namespace {

// A session bus without service activation: nothing starts unless a test starts it.
std::string busConfig(const std::filesystem::path& dir) {
    return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=)" + dir.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

bool listing(int argc, char** argv) {
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--gtest_list_tests") == 0) return true;
    return false;
}

// Runs this program again under dbus-run-session; nothing when that cannot be done.
std::optional<int> rerunOnPrivateBus(int argc, char** argv) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "wenmar-bus-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return std::nullopt;
    std::filesystem::path dir = tmpl;
    auto config = dir / "session.conf";
    std::ofstream(config) << busConfig(dir);
    std::string configArg = "--config-file=" + config.string();
    std::error_code ec;
    std::string self = std::filesystem::read_symlink("/proc/self/exe", ec).string();
    if (ec) self = argv[0];

    std::vector<char*> args = {const_cast<char*>("dbus-run-session"), configArg.data(), const_cast<char*>("--"),
                               self.data()};
    for (int i = 1; i < argc; ++i) args.push_back(argv[i]);
    args.push_back(nullptr);
    setenv("WENMAR_AI_PRIVATE_BUS", "1", 1);
    pid_t pid = 0;
    int rc = posix_spawnp(&pid, "dbus-run-session", nullptr, nullptr, args.data(), environ);
    std::optional<int> result;
    if (rc == 0) {
        int status = 0;
        while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        result = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    } else {
        unsetenv("WENMAR_AI_PRIVATE_BUS");
    }
    std::filesystem::remove_all(dir, ec);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // A test's own app run that saves keys until it is killed (see KeyStorageTest).
    if (const char* provider = std::getenv("WENMAR_AI_SAVE_LOOP")) return wenmar::aitest::saveKeysForever(provider);
    if (!std::getenv("WENMAR_AI_PRIVATE_BUS") && !listing(argc, argv))
        if (auto status = rerunOnPrivateBus(argc, argv)) return *status;
    ::testing::InitGoogleMock(&argc, argv);
    return RUN_ALL_TESTS();
}
