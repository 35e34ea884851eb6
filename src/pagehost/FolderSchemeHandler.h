#pragma once
#include "pagehost/PageTasks.h"
#include "platform/web/WebView.h"

#include <filesystem>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace wenmar::pagehost {

// Serves the page folder over the "kivo" scheme. Only the request's path counts.
class FolderSchemeHandler final : public platform::SchemeHandler,
                                  public std::enable_shared_from_this<FolderSchemeHandler> {
public:
    static std::shared_ptr<FolderSchemeHandler> make(const std::filesystem::path& root);

    void start(std::shared_ptr<platform::SchemeTask> task) override;
    void stop(const platform::SchemeTask& task) override;

    const std::filesystem::path& root() const { return root_; }
    const PageTasks& tasks() const { return tasks_; }

    static std::string mime(const std::string& extension);
    static void answer(platform::SchemeTask& task, const base::Bytes& bytes, const std::string& extension);
    static void answer(platform::SchemeTask& task, base::OpenFile file, const std::string& extension);
    // The percent-decoded path of a URL (no scheme, host, query or fragment).
    static std::string urlPath(const std::string& url);

    // The bytes a "Range" header asks for in a file of the given size: nothing for no
    // header or one not understood (the whole file then), unsatisfiable for a range
    // that starts past the end.
    struct Range {
        bool satisfiable = false;
        uint64_t start = 0;
        uint64_t length = 0;
    };
    static std::optional<Range> range(const std::optional<std::string>& header, uint64_t size);

private:
    static std::vector<std::pair<std::string, std::string>> headers(uint64_t length, const std::string& extension);
    explicit FolderSchemeHandler(std::filesystem::path root);
    std::filesystem::path root_;
    PageTasks tasks_;
};

}  // namespace wenmar::pagehost
