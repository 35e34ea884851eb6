#pragma once
#include "pagehost/PageTasks.h"
#include "platform/web/WebView.h"

#include <filesystem>
#include <memory>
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

private:
    static std::vector<std::pair<std::string, std::string>> headers(uint64_t length, const std::string& extension);
    explicit FolderSchemeHandler(std::filesystem::path root);
    std::filesystem::path root_;
    PageTasks tasks_;
};

}  // namespace wenmar::pagehost
